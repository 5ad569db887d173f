// The real mount: nqFile and the TGA loader read members of a mounted nqArchive exactly
// as they read the same files from disk.
#include "module/archive_mount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "fileio/nq_file.h"
#include "image/tga_loader.h"
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "support/tga_builder.h"

namespace {

using nqtest::Bytes;

// A 32-bit TGA of width x height, type 2 or (with rle) type 10, bottom row first.
Bytes MakeTga(int width, int height, bool rle, uint32_t seed) {
  Bytes pixels;
  const Bytes noise = nqtest::Noise(static_cast<size_t>(width) * height, seed);
  for (int i = 0; i < width * height; ++i) {
    // Stripes with noise in them: both run and raw packets in the encoded form.
    const uint8_t v = (i / 37) % 3 == 0 ? noise[i] : static_cast<uint8_t>(i / width);
    pixels.insert(pixels.end(),
                  {v, static_cast<uint8_t>(v * 3), static_cast<uint8_t>(255 - v), 200});
  }
  nqtest::TgaFields fields;
  fields.type = rle ? kTgaTypeTrueColourRle : kTgaTypeTrueColour;
  fields.depth = 32;
  fields.width = static_cast<uint16_t>(width);
  fields.height = static_cast<uint16_t>(height);
  fields.descriptor = 8;  // eight alpha bits, bottom row first
  return nqtest::BuildTga(fields, rle ? nqtest::EncodeTgaRle(pixels, 4) : pixels);
}

struct Decoded {
  int32_t result, width, height;
  Bytes colour, alpha;
};

Decoded Decode(const std::string& name) {
  nqTgaLoader loader;
  Decoded d{};
  d.result = loader.LoadFile(name.c_str());
  if (d.result != 1) return d;
  loader.GetImage(nullptr, &d.width, &d.height);
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t pixel = pass == 0 ? 3 : 1;
    Bytes& out = pass == 0 ? d.colour : d.alpha;
    out.assign(static_cast<size_t>(d.width) * pixel * d.height, 0);
    std::vector<uint8_t*> rows(d.height);
    for (int32_t r = 0; r < d.height; ++r) rows[r] = &out[static_cast<size_t>(r) * d.width * pixel];
    SurfaceDesc surface{d.width, d.height, d.width * pixel, rows.data()};
    int32_t w = 0, h = 0;
    const int32_t ok =
        pass == 0 ? loader.GetImage(&surface, &w, &h) : loader.GetAlpha(&surface, &w, &h);
    EXPECT_EQ(ok, 1) << name << " pass " << pass;
  }
  return d;
}

TEST(ArchiveMountTest, ImagesReadThroughTheArchiveMatchTheDisk) {
  nqtest::TempDir dir;
  std::vector<std::pair<std::string, Bytes>> images;
  images.emplace_back("sample.tga", nqtest::ReadWholeFile(nqtest::DataDir() + "/sample.tga"));
  for (const auto& entry : std::filesystem::directory_iterator(nqtest::DataDir() + "/tga")) {
    if (entry.path().extension() != ".tga") continue;
    images.emplace_back(entry.path().filename().string(),
                        nqtest::ReadWholeFile(entry.path().string()));
  }
  images.emplace_back("big-raw.tga", MakeTga(300, 211, false, 1));  // 4 blocks
  images.emplace_back("big-rle.tga", MakeTga(513, 260, true, 2));
  ASSERT_GE(images.size(), 4u);

  nqtest::ArchiveBuilder builder(static_cast<uint32_t>(images.size()) + 1);
  for (const auto& [name, bytes] : images) {
    ASSERT_FALSE(bytes.empty()) << name;
    ASSERT_TRUE(nqtest::WriteWholeFile(dir.File(name), bytes));
    builder.Add("images\\" + name, bytes);
  }
  const std::string path = dir.File("images.arc");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, builder.Build()));
  nqArchive archive;
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  MountArchive(&archive);

  for (const auto& [name, bytes] : images) {
    SCOPED_TRACE(name);
    const std::string member = "images\\" + name;  // no such directory on disk
    // The file's bytes, whole and in a seek-and-read pattern.
    nqFile f;
    ASSERT_TRUE(f.OpenRead(member.c_str()));
    EXPECT_EQ(f.GetSize(), bytes.size());
    Bytes read(bytes.size());
    ASSERT_TRUE(f.Read(read.data(), static_cast<int32_t>(read.size())));
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(f.IsEOF());
    ASSERT_TRUE(f.Seek(18, 0));
    uint8_t pixel[4];
    ASSERT_TRUE(f.Read(pixel, 4));
    EXPECT_TRUE(std::equal(pixel, pixel + 4, bytes.begin() + 18));
    f.Close();

    const Decoded fromDisk = Decode(dir.File(name));
    const Decoded fromArchive = Decode(member);
    ASSERT_EQ(fromDisk.result, 1);
    EXPECT_EQ(fromArchive.result, 1);
    EXPECT_EQ(fromArchive.width, fromDisk.width);
    EXPECT_EQ(fromArchive.height, fromDisk.height);
    EXPECT_EQ(fromArchive.colour, fromDisk.colour);
    EXPECT_EQ(fromArchive.alpha, fromDisk.alpha);
  }
  EXPECT_EQ(archive.GetOpenMemberCount(), 0);
  UnmountArchive();
}

}  // namespace

// A handle kept past CloseAllArchives reads nothing, also once another archive has been
// opened in the same object under the same number: neither directly nor through an
// nqFile of the mounted object does it deliver the other archive's bytes.
TEST(ArchiveMountTest, AHandleKeptPastCloseAllArchivesReadsNothingOfALaterArchive) {
  nqtest::TempDir dir;
  const Bytes first(70000, 'a'), second(70000, 'b');
  const std::string paths[2] = {dir.File("first.arc"), dir.File("second.arc")};
  ASSERT_TRUE(nqtest::WriteWholeFile(paths[0], nqtest::ArchiveBuilder(4).Add("m", first).Build()));
  ASSERT_TRUE(nqtest::WriteWholeFile(paths[1], nqtest::ArchiveBuilder(4).Add("m", second).Build()));
  nqArchive archive;
  ASSERT_TRUE(archive.OpenArchive(paths[0].c_str(), 0));
  MountArchive(&archive);
  void* direct = archive.OpenMember("m", nullptr);
  ASSERT_NE(direct, nullptr);
  nqFile f;
  ASSERT_TRUE(f.OpenRead("m"));
  uint8_t byte = 0;
  ASSERT_TRUE(f.Read(&byte, 1));
  EXPECT_EQ(byte, 'a');

  archive.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(paths[1].c_str(), 0));
  Bytes out(100, 0);
  uint32_t count = 100;
  EXPECT_FALSE(archive.ReadMember(direct, out.data(), &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(archive.SeekMember(direct, 65536, 0));
  EXPECT_FALSE(f.Read(out.data(), 100));
  EXPECT_EQ(out, Bytes(100, 0));
  EXPECT_FALSE(f.Seek(0, 0));
  archive.CloseMember(direct);
  f.Close();

  // A member opened now reads the new archive.
  ASSERT_TRUE(f.OpenRead("m"));
  ASSERT_TRUE(f.Read(&byte, 1));
  EXPECT_EQ(byte, 'b');
  f.Close();
  EXPECT_EQ(archive.GetOpenMemberCount(), 0);
  UnmountArchive();
}

// The module's mount: each mount serves its own file, a file that is no archive leaves
// the mount as it was, and an unmounted archive object serves a later mount again
// unless a file kept a handle of it; mounting over and over piles nothing up.
TEST(ArchiveMountTest, TheModuleMountUsesAnUnmountedObjectAgainOnceNoHandleIsOut) {
  nqtest::TempDir dir;
  const std::string paths[2] = {dir.File("first.arc"), dir.File("second.arc")};
  ASSERT_TRUE(
      nqtest::WriteWholeFile(paths[0], nqtest::ArchiveBuilder(4).Add("m", "first").Build()));
  ASSERT_TRUE(
      nqtest::WriteWholeFile(paths[1], nqtest::ArchiveBuilder(4).Add("m", "second").Build()));
  auto readM = [] {
    nqFile f;
    char text[8] = {};
    if (!f.OpenRead("m")) return std::string("none");
    const int32_t size = static_cast<int32_t>(f.GetSize());
    return size < 8 && f.Read(text, size) ? std::string(text) : std::string("fail");
  };

  ASSERT_TRUE(nq::module::MountArchiveFile(paths[0].c_str()));
  nqArchiveMembers* const first = GetMountedArchive();
  EXPECT_EQ(readM(), "first");
  for (int i = 0; i < 20; ++i) {
    nq::module::UnmountArchiveFile();
    EXPECT_EQ(readM(), "none");
    ASSERT_TRUE(nq::module::MountArchiveFile(paths[(i + 1) % 2].c_str()));
    EXPECT_EQ(GetMountedArchive(), first);  // the same object, over and over
    EXPECT_EQ(readM(), i % 2 == 0 ? "second" : "first");
  }
  EXPECT_FALSE(nq::module::MountArchiveFile(dir.File("first.arc-missing").c_str()));
  EXPECT_EQ(GetMountedArchive(), first);
  EXPECT_EQ(readM(), "first");

  // A file open on a member while its archive is unmounted keeps that object out of
  // use: it fails its reads, forgets its handle, and the next mount takes another one.
  nqFile kept;
  ASSERT_TRUE(kept.OpenRead("m"));
  nq::module::UnmountArchiveFile();
  char byte = 0;
  EXPECT_FALSE(kept.Read(&byte, 1));
  kept.Close();
  ASSERT_TRUE(nq::module::MountArchiveFile(paths[1].c_str()));
  nqArchiveMembers* const second = GetMountedArchive();
  EXPECT_NE(second, first);
  EXPECT_EQ(readM(), "second");
  nq::module::UnmountArchiveFile();
  ASSERT_TRUE(nq::module::MountArchiveFile(paths[0].c_str()));
  EXPECT_EQ(GetMountedArchive(), second);
  EXPECT_EQ(readM(), "first");
  nq::module::UnmountArchiveFile();
  EXPECT_EQ(GetMountedArchive(), nullptr);
}
