// nqGraphFile: its states (empty, load failed, loaded), forwarding to the loader, the
// root directory, and the warning when an object is deleted while still referenced.
// Images are real TGA files written into a temporary directory.
#include "image/graph_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/debug_report.h"
#include "diagnostics/report.h"
#include "fileio/nq_file.h"
#include "image/surface.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/guarded_surface.h"
#include "support/report_capture.h"
#include "support/test_registry.h"
#include "support/test_support.h"
#include "support/tga_builder.h"

namespace {

using nqtest::GuardedSurface;

// An uncompressed 24-bit TGA of width x height, bottom row first. Pixel (x, y), y from
// the top of the picture, has blue x, green y and red `red`.
std::vector<uint8_t> Tga24(int width, int height, uint8_t red) {
  // Rows go out from the last to the first, because the file stores the bottom row first. For a 3
  // x 2 image the first triple is pixel (0, 1): blue 0, green 1, then red.
  std::vector<uint8_t> pixels;
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      pixels.insert(pixels.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), red});
    }
  }
  nqtest::TgaFields f;
  f.width = static_cast<uint16_t>(width);
  f.height = static_cast<uint16_t>(height);
  return nqtest::BuildTga(f, pixels);
}

class GraphFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root directory is shared by the whole process, so it is cleared before and after each
    // test to keep one test from changing how another finds its files.
    SetRootDirectory(nullptr);
    red_ = dir_.File("red.tga");
    blue_ = dir_.File("blue.tga");
    // The two images differ in size, 3 x 2 and 5 x 4, so a width of 3 or 5 is enough to show which
    // one is loaded.
    ASSERT_TRUE(nqtest::WriteWholeFile(red_, Tga24(3, 2, 200)));
    ASSERT_TRUE(nqtest::WriteWholeFile(blue_, Tga24(5, 4, 10)));
    g_ = static_cast<IGraphFile*>(CreateGraphFile(nullptr));
    ASSERT_NE(g_, nullptr);
  }
  void TearDown() override {
    if (g_ != nullptr) {
      // The count has to reach 0 here, so a test that takes extra references must give them back.
      // A test that drops the last one itself sets g_ to null.
      EXPECT_EQ(g_->Release(), 0);
    }
    SetRootDirectory(nullptr);
    RunReportExitCleanups();
  }
  nqtest::TempDir dir_;
  nqtest::ReportCapture reports_;
  std::string red_, blue_;
  IGraphFile* g_ = nullptr;
};

TEST_F(GraphFileTest, ANewObjectHasNoImage) {
  EXPECT_EQ(g_->GetRefCount(), 1);
  EXPECT_EQ(g_->GetVersion(), 1);
  // 11 and 12 are marker values: finding them again proves that the calls did not write to the
  // variables.
  int32_t w = 11, h = 12;
  GuardedSurface s(3, 2, 9);
  EXPECT_EQ(g_->GetImage(nullptr, &w, &h), 0);
  EXPECT_EQ(g_->GetImage(s.desc(), &w, &h), 0);
  EXPECT_EQ(g_->GetAlpha(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 12);
  // Close is allowed with nothing loaded, and more than once.
  g_->Close();
  g_->Close();
}

// A null surface asks for the size, and a real one asks for the pixels. The decode sets both
// variables to 0, so a caller must keep the size from the first call if it needs it later.
TEST_F(GraphFileTest, LoadThenDecodeThroughTheLoader) {
  ASSERT_EQ(g_->Load(red_.c_str(), 0), 1);
  int32_t w = -1, h = -1;
  ASSERT_EQ(g_->GetImage(nullptr, &w, &h), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // A row takes 9 bytes: 3 pixels of 3 bytes. The alpha surface below needs only 3, one byte for
  // each pixel.
  GuardedSurface s(3, 2, 9);
  ASSERT_EQ(g_->GetImage(s.desc(), &w, &h), 1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  const nqtest::RowSet rows = s.Rows();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(rows[y][x * 3], x);  // blue, green, red; row 0 the top
      EXPECT_EQ(rows[y][x * 3 + 1], y);
      EXPECT_EQ(rows[y][x * 3 + 2], 200);
    }
  }
  GuardedSurface alpha(3, 2, 3);
  ASSERT_EQ(g_->GetAlpha(alpha.desc(), &w, &h), 1);
  // A 24-bit file carries no alpha, so each pixel comes out opaque: 2 rows of 3 bytes, all 255.
  EXPECT_EQ(alpha.Rows(), nqtest::RowSet(2, nqtest::Bytes(3, 255)));

  // A second Load replaces the image.
  ASSERT_EQ(g_->Load(blue_.c_str(), 0), 1);
  ASSERT_EQ(g_->GetImage(nullptr, &w, &h), 1);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 4);
}

// The name is checked before the old loader is dropped, so a refused name costs nothing. The
// decode at the end shows that the pixels are still readable, not just the size.
TEST_F(GraphFileTest, ANullOrEmptyNameKeepsTheImage) {
  ASSERT_EQ(g_->Load(red_.c_str(), 0), 1);
  EXPECT_EQ(g_->Load(nullptr, 0), 0);
  EXPECT_EQ(g_->Load("", 0), 0);
  int32_t w = 0, h = 0;
  EXPECT_EQ(g_->GetImage(nullptr, &w, &h), 1);
  EXPECT_EQ(w, 3);
  GuardedSurface s(3, 2, 9);
  EXPECT_EQ(g_->GetImage(s.desc(), &w, &h), 1);
}

TEST_F(GraphFileTest, ANonZeroFlagDropsTheImageAndLoadsNothing) {
  ASSERT_EQ(g_->Load(red_.c_str(), 0), 1);
  EXPECT_EQ(g_->Load(blue_.c_str(), 1), 0);
  int32_t w = 11, h = 12;
  EXPECT_EQ(g_->GetImage(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 11);  // no loader: untouched
  EXPECT_EQ(h, 12);
  // On Win32 a file that is still held open normally can't be removed, so success here shows that
  // the handle is closed.
  EXPECT_EQ(std::remove(red_.c_str()), 0);  // the file was given back
}

// A failed load differs from an empty object: the loader stays and writes 0 to the size variables,
// whereas an empty object leaves them alone. The return value is 0 in both states.
TEST_F(GraphFileTest, AFailedLoadLeavesALoaderThatAnswersZeroByZero) {
  ASSERT_EQ(g_->Load(red_.c_str(), 0), 1);
  EXPECT_EQ(g_->Load(dir_.File("missing.tga").c_str(), 0), 0);
  int32_t w = 11, h = 12;
  EXPECT_EQ(g_->GetImage(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  w = h = 7;
  EXPECT_EQ(g_->GetAlpha(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 0);
  // Close drops the loader: back to untouched variables.
  g_->Close();
  w = h = 7;
  EXPECT_EQ(g_->GetImage(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 7);
}

TEST_F(GraphFileTest, AFileThatIsNoTgaLoadsAndIsRejectedLater) {
  const std::string text = dir_.File("notes.tga");
  ASSERT_TRUE(nqtest::WriteWholeFile(text, std::string("not an image at all, really")));
  // Load succeeds on any readable content here, and the format is judged only when an image is
  // asked for. A caller can't take a 1 from Load as proof of a valid picture.
  ASSERT_EQ(g_->Load(text.c_str(), 0), 1);
  GuardedSurface s(1, 1, 3);
  int32_t w, h;
  EXPECT_EQ(g_->GetImage(s.desc(), &w, &h), 0);
}

TEST_F(GraphFileTest, NamesAreAlsoLookedForUnderTheRootDirectory) {
  // Without a root the bare name is not found, which shows that the later success comes from the
  // root directory.
  EXPECT_EQ(g_->Load("red.tga", 0), 0);
  g_->SetRootDirectory(dir_.Path().c_str());
  char root[kRootDirectorySize];
  ASSERT_TRUE(CopyRootDirectory(root));
  // The root is stored with a backslash added, so a name can be appended directly.
  EXPECT_EQ(std::string(root), dir_.Path() + "\\");
  ASSERT_EQ(g_->Load("red.tga", 0), 1);
  int32_t w = 0, h = 0;
  ASSERT_EQ(g_->GetImage(nullptr, &w, &h), 1);
  EXPECT_EQ(w, 3);
  g_->SetRootDirectory("");
  // With no root set the copy returns false but still writes an empty string, so the buffer is
  // usable either way.
  EXPECT_FALSE(CopyRootDirectory(root));
  EXPECT_STREQ(root, "");
}

TEST_F(GraphFileTest, NoMemoryFailsTheLoadAndTheNextOneWorks) {
  namespace pf = nq::platform;
  ASSERT_EQ(g_->Load(red_.c_str(), 0), 1);
  for (int nth : {1, 2}) {  // the loader, then the file's block
    {
      // The fault lives only in this inner block, so the GetImage check below runs with allocation
      // working again.
      pf::ScopedFault fault(pf::Call::kAlloc, nth, pf::kErrorNotEnoughMemory);
      EXPECT_EQ(g_->Load(blue_.c_str(), 0), 0) << nth;
    }
    // Null size pointers are accepted too. The first round is the one that starts with the red
    // image loaded.
    EXPECT_EQ(g_->GetImage(nullptr, nullptr, nullptr), 0) << nth;  // the old image is gone too
  }
  {
    pf::ScopedFault fault(pf::Call::kAlloc, 1, pf::kErrorNotEnoughMemory);
    // When the object itself can't be allocated, the factory returns null instead of throwing.
    EXPECT_EQ(CreateGraphFile(nullptr), nullptr);
  }
  ASSERT_EQ(g_->Load(blue_.c_str(), 0), 1);
  int32_t w = 0, h = 0;
  ASSERT_EQ(g_->GetImage(nullptr, &w, &h), 1);
  EXPECT_EQ(w, 5);
}

TEST_F(GraphFileTest, CloseAndTheLastReleaseGiveTheFileBack) {
  ASSERT_EQ(g_->Load(red_.c_str(), 0), 1);
  g_->Close();
  g_->Close();
  EXPECT_EQ(std::remove(red_.c_str()), 0);

  ASSERT_EQ(g_->Load(blue_.c_str(), 0), 1);
  // AddRef and Release return the new count, so the object is destroyed on the second Release,
  // which must also close the file.
  EXPECT_EQ(g_->AddRef(), 2);
  EXPECT_EQ(g_->Release(), 1);
  EXPECT_EQ(g_->Release(), 0);
  // The object is gone, and TearDown would otherwise release it again.
  g_ = nullptr;
  EXPECT_EQ(std::remove(blue_.c_str()), 0);
}

TEST_F(GraphFileTest, DeletingAReferencedObjectWarnsAndReleasingDoesNot) {
  const std::string log = dir_.File("graph.log");
  SetDebugReportFilename(log.c_str());
  ASSERT_TRUE(reports_.listening());

  EXPECT_EQ(g_->Release(), 0);  // the last reference: no warning
  g_ = nullptr;
  EXPECT_TRUE(reports_.Take().empty());

  for (int extra = 0; extra < 2; ++extra) {
    // A new object already holds one reference, so a direct delete warns even with extra at 0.
    // With extra at 1 the count is 2, yet there is still one warning for each object, not one for
    // each reference.
    nqGraphFile* direct = new nqGraphFile();
    ASSERT_EQ(direct->Load(red_.c_str(), 0), 1);
    for (int i = 0; i < extra; ++i) direct->AddRef();
    delete direct;  // still referenced
  }
  const nqtest::ReportCapture::Message warning{
      kReportWarning, "Warning: nqGraphFile:Delete object before Release!"};
  EXPECT_EQ(reports_.Take(), std::vector<nqtest::ReportCapture::Message>(2, warning));
  // The log receives the same text as the capture, with a CR LF added after each message.
  EXPECT_EQ(nqtest::ReadWholeText(log),
            "Warning: nqGraphFile:Delete object before Release!\r\n"
            "Warning: nqGraphFile:Delete object before Release!\r\n");
  EXPECT_EQ(std::remove(red_.c_str()), 0);  // the deleted objects gave the file back
}

TEST_F(GraphFileTest, QueryInterfaceAnswersOnlyIGraphFileVersion1) {
  nqtest::TestRegistry registry([](const std::string& name) {
    return name == "IGraphFile" ? static_cast<InterfaceId>(0x8225B677) : 17;
  });
  // Interface ids are cached after the first lookup, so the caches are emptied for this registry
  // to be asked at all.
  ResetInterfaceIdCaches();
  g_registry = &registry;
  const InterfaceId own = static_cast<InterfaceId>(0x8225B677);
  EXPECT_EQ(g_->QueryInterface(own, 1), g_);
  EXPECT_EQ(g_->QueryInterface(own, 2), nullptr);
  EXPECT_EQ(g_->QueryInterface(17, 1), nullptr);
  // Only the successful query added a reference, taking the count from 1 to 2; the two refused
  // ones added none. The Release below restores the balance that TearDown expects.
  EXPECT_EQ(g_->GetRefCount(), 2);
  EXPECT_EQ(g_->Release(), 1);
  // Three queries led to one lookup, because the later ones used the cached id.
  EXPECT_EQ(registry.asked, 1);
  // The registry is a local object, so the global pointer must be cleared before it goes out of
  // scope. The caches are reset as well, so that its ids do not reach later tests.
  g_registry = nullptr;
  ResetInterfaceIdCaches();
}

}  // namespace
