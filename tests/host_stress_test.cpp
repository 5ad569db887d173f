// The module used as a host uses it, from several threads at once: threads create
// graph-file objects through the class table, load images (through a root directory that
// another thread keeps changing), decode them and close them; threads share one nqFile;
// threads report while another reopens the log, changes the level and the listeners;
// threads decode images out of a mounted archive while others read the same archive
// object directly and one thread mounts and unmounts it. Every loop runs a bounded
// number of times. The checks here hold on every build; the
// ThreadSanitizer build (the tsan preset) also proves that nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/memory_file.h"
#include "component/interfaces.h"
#include "diagnostics/debug_report.h"
#include "diagnostics/report.h"
#include "fileio/nq_file.h"
#include "image/surface.h"
#include "module/archive_mount.h"
#include "module/class_table.h"
#include "support/archive_builder.h"
#include "support/test_registry.h"
#include "support/test_support.h"

namespace {

constexpr InterfaceId kGraphFileId = 4242;

// Real TGA files, each in two places: the second root holds them under rotated names,
// so that a load through the root decodes as the picture of one root or the other.
const char* const kPictures[] = {"im_rgb_raw",  "im_rgb_rle",      "im_rgba_raw",
                                 "pil_rgb_rle", "im_rgba_rle_top", "pil_rgb_id_top"};
constexpr int kPictureCount = sizeof kPictures / sizeof kPictures[0];

// The picture's pixels in a 3-byte surface and its alpha plane, as one byte string.
std::string Decode(IGraphFile* g) {
  int32_t w = 0, h = 0;
  if (g->GetImage(nullptr, &w, &h) != 1 || w <= 0 || h <= 0) return "no header";
  std::vector<uint8_t> colour(size_t(w) * h * 3), alpha(size_t(w) * h);
  std::vector<uint8_t*> colourRows(h), alphaRows(h);
  for (int y = 0; y < h; ++y) {
    colourRows[y] = &colour[size_t(y) * w * 3];
    alphaRows[y] = &alpha[size_t(y) * w];
  }
  SurfaceDesc c{w, h, w * 3, colourRows.data()};
  SurfaceDesc a{w, h, w, alphaRows.data()};
  if (g->GetImage(&c, nullptr, nullptr) != 1) return "no image";
  g->GetAlpha(&a, nullptr, nullptr);  // 0 for pictures without alpha; the bytes still count
  return std::string(colour.begin(), colour.end()) + std::string(alpha.begin(), alpha.end());
}

IGraphFile* NewGraphFile(const ClassInfo* table) {
  IInterface* made = table[0].factory(nullptr);
  if (made == nullptr) return nullptr;
  IInterface* answer = made->QueryInterface(kGraphFileId, 1);
  if (answer == nullptr) return nullptr;  // the test fails; the object is left behind
  IGraphFile* g = static_cast<IGraphFile*>(answer);
  g->Release();  // the factory's reference; the query's stays
  return g;
}

// Returns once another load has begun since the call. The loaders go on loading until
// the thread that calls this is done, so it always returns.
void WaitForAnotherLoad(const std::atomic<int>& attempts) {
  const int seen = attempts.load();
  while (attempts.load() == seen) std::this_thread::yield();
}

std::atomic<int> g_heard{0};
void Hear(uint32_t, int32_t, const char*) { g_heard.fetch_add(1); }
void HearToo(uint32_t, int32_t, const char*) {}

class HostStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunReportExitCleanups();
    ResetInterfaceIdCaches();
    g_registry = nullptr;
    for (int root = 0; root < 2; ++root) {
      roots_[root] = dir_.File(root == 0 ? "first" : "second");
      std::filesystem::create_directory(roots_[root]);
      for (int i = 0; i < kPictureCount; ++i) {
        const int source = (i + root) % kPictureCount;
        const auto bytes =
            nqtest::ReadWholeFile(nqtest::DataDir() + "/tga/" + kPictures[source] + ".tga");
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(
            nqtest::WriteWholeFile(roots_[root] + "/p" + std::to_string(i) + ".tga", bytes));
      }
    }
  }
  void TearDown() override {
    SetRootDirectory(nullptr);
    RunReportExitCleanups();
    g_registry = nullptr;
    ResetInterfaceIdCaches();
  }

  // What each picture decodes to, read from the first root on this thread.
  std::vector<std::string> ExpectedPictures(const ClassInfo* table) {
    std::vector<std::string> expected(kPictureCount);
    IGraphFile* g = NewGraphFile(table);
    if (g == nullptr) return expected;
    for (int i = 0; i < kPictureCount; ++i) {
      const std::string path = roots_[0] + "/p" + std::to_string(i) + ".tga";
      if (g->Load(path.c_str(), 0) == 1) expected[i] = Decode(g);
    }
    g->Release();
    return expected;
  }

  // An archive file of the pictures of one root as "pics\p<i>.tga", with "big.bin"
  // (several blocks, compressed and plain) beside them.
  std::string BuildArchive(int root, const std::string& name) {
    nqtest::ArchiveBuilder builder(kPictureCount + 2);
    for (int i = 0; i < kPictureCount; ++i) {
      builder.Add(MemberName(i),
                  nqtest::ReadWholeFile(roots_[root] + "/p" + std::to_string(i) + ".tga"));
    }
    builder.Add("big.bin", BigMember());
    const std::string path = dir_.File(name);
    EXPECT_TRUE(nqtest::WriteWholeFile(path, builder.Build()));
    return path;
  }
  static std::string MemberName(int i) { return "pics\\p" + std::to_string(i) + ".tga"; }
  static nqtest::Bytes BigMember() {
    nqtest::Bytes big(3 * 65536 + 4321);
    for (size_t i = 0; i < 2 * 65536; ++i) big[i] = static_cast<uint8_t>(i * 7 / 5);
    const nqtest::Bytes noise = nqtest::Noise(big.size() - 2 * 65536, 9);
    std::copy(noise.begin(), noise.end(), big.begin() + 2 * 65536);
    return big;
  }

  // Reads the archive object directly, `rounds` times: seeks and reads of "big.bin"
  // through one handle, a picture whole into a MemoryFile, and a verification. Returns
  // the number of results that were wrong.
  int ReadDirectly(nqArchive* archive, const std::string& path, int t, int rounds) {
    const nqtest::Bytes big = BigMember();
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
      uint32_t stored = 0;
      void* member = archive->OpenMember("big.bin", &stored);
      if (member == nullptr || stored == 0) {
        ++wrong;
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        const uint32_t at =
            static_cast<uint32_t>((round * 7919 + k * 40009 + t * 131) % (big.size() - 300));
        uint8_t chunk[300];
        uint32_t count = sizeof chunk;
        if (!archive->SeekMember(member, static_cast<int32_t>(at), 0) ||
            !archive->ReadMember(member, chunk, &count) || count != sizeof chunk ||
            !std::equal(chunk, chunk + count, big.begin() + at) ||
            archive->GetMemberPosition(member) != at + count) {
          ++wrong;
        }
      }
      archive->CloseMember(member);
      MemoryFile picture;
      const int i = (round + t) % kPictureCount;
      if (!picture.LoadFromArchive(archive, MemberName(i).c_str()) ||
          nqtest::Bytes(picture.GetData(), picture.GetData() + picture.GetSize()) !=
              nqtest::ReadWholeFile(roots_[0] + "/p" + std::to_string(i) + ".tga")) {
        ++wrong;
      }
      if (!archive->VerifyMember(path.c_str(), round % 2 ? "big.bin" : MemberName(i).c_str())) {
        ++wrong;
      }
    }
    return wrong;
  }

  nqtest::TempDir dir_;
  std::string roots_[2];
  nqtest::TestRegistry host_{std::map<std::string, InterfaceId>{{"IGraphFile", kGraphFileId}}};
};

TEST_F(HostStressTest, ThreadsLoadDecodeAndCloseWhileTheRootChanges) {
  const std::string log = dir_.File("host.log");
  SetDebugReportFilename(log.c_str());
  const ClassInfo* table = nq::component::AttachRegistry(&host_);

  // What each picture decodes to, read once on this thread.
  std::vector<std::string> expected(kPictureCount);
  {
    IGraphFile* g = NewGraphFile(table);
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < kPictureCount; ++i) {
      const std::string path = dir_.File("first") + "/p" + std::to_string(i) + ".tga";
      ASSERT_EQ(g->Load(path.c_str(), 0), 1);
      expected[i] = Decode(g);
    }
    EXPECT_EQ(g->Release(), 0);
  }
  ResetInterfaceIdCaches();  // the threads race for the first lookup again
  host_.asked = 0;
  host_.askedByName.clear();

  SetRootDirectory(roots_[0].c_str());
  constexpr int kLoaders = 4;
  constexpr int kRounds = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoaders; ++t) {
    threads.emplace_back([&, t] {
      // A host may hand its registry over again from any thread.
      const ClassInfo* mine = nq::component::AttachRegistry(&host_);
      for (int round = 0; round < kRounds; ++round) {
        IGraphFile* g = NewGraphFile(mine);
        if (g == nullptr) {
          wrong.fetch_add(1);
          continue;
        }
        const int i = (round + t) % kPictureCount;
        const std::string name = "p" + std::to_string(i) + ".tga";
        if (g->Load(name.c_str(), 0) != 1) {
          wrong.fetch_add(1);
        } else {
          // Under the first root p<i> is picture i; under the second, picture i + 1.
          const std::string got = Decode(g);
          if (got != expected[i] && got != expected[(i + 1) % kPictureCount]) wrong.fetch_add(1);
        }
        if (round % 3 == 0) g->Close();
        if (g->Release() != 0) wrong.fetch_add(1);
      }
    });
  }
  // The host's own thread keeps moving the root between the two directories.
  for (int i = 0; i < kLoaders * kRounds; ++i) {
    char root[kRootDirectorySize];
    IGraphFile* g = NewGraphFile(table);
    ASSERT_NE(g, nullptr);
    g->SetRootDirectory(roots_[i % 2].c_str());
    EXPECT_TRUE(CopyRootDirectory(root));
    g->Release();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(host_.askedByName["IGraphFile"], 1);  // once per process, whatever the threads
  EXPECT_EQ(nqtest::ReadWholeText(log), "");      // nothing went wrong worth telling
}

// Threads share one open nqFile: every read is whole (the bytes of one place in the
// file), whatever the other threads do with the position meanwhile.
TEST_F(HostStressTest, ThreadsShareOneFile) {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::string path = dir_.File("shared.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, bytes));
  nqFile shared;
  ASSERT_TRUE(shared.OpenRead(path.c_str()));

  constexpr int kThreads = 4;
  constexpr int kReads = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char name[300];
      for (int i = 0; i < kReads; ++i) {
        uint8_t chunk[16];
        shared.Seek((i * 97 + t * 13) % 4000, 0);
        if (shared.Read(chunk, sizeof chunk)) {
          // One read sees 16 consecutive bytes of the file.
          for (int k = 1; k < 16; ++k) {
            if (chunk[k] != static_cast<uint8_t>(chunk[0] + k)) wrong.fetch_add(1);
          }
        }
        if (shared.Tell() > 4096 || shared.GetSize() != 4096u) wrong.fetch_add(1);
        shared.IsEOF();
        if (!shared.GetName(name, sizeof name) || path != name) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  shared.Close();
}

// Threads report while another reopens the log, changes the level, and adds and
// removes listeners. A listener present all along hears every message; the log holds
// only whole lines.
TEST_F(HostStressTest, ThreadsReportWhileTheLogLevelAndListenersChange) {
  const std::string logs[2] = {dir_.File("a.log"), dir_.File("b.log")};
  SetDebugReportFilename(logs[0].c_str());
  g_heard = 0;
  ASSERT_EQ(AddReportListener(&Hear, 0), 1);

  constexpr int kReporters = 4;
  constexpr int kMessages = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kReporters; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i) {
        ReportMessage(i % 2 ? kReportError : kReportWarning, "thread %d message %d", t, i);
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    SetDebugReportFilename(logs[i % 2].c_str());
    SetDebugReportLevel(i % 3 == 0 ? kReportError : 1);
    SetDebugReportFlags(i % 5 == 0 ? kReportToLog : kReportFlagsOnOpen);
    ASSERT_EQ(AddReportListener(&HearToo, uint32_t(i)), 1);
    if (i % 2 == 1) {
      ASSERT_EQ(RemoveReportListener(&HearToo), 1);
      ASSERT_EQ(RemoveReportListener(&HearToo), 1);
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_heard.load(), kReporters * kMessages);
  for (const std::string& log : logs) {
    const std::string text = nqtest::ReadWholeText(log);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text.substr(start, end - start);
      EXPECT_TRUE(line.rfind("Warning: thread ", 0) == 0 || line.rfind("Error: thread ", 0) == 0)
          << line;
    }
    EXPECT_EQ(start, text.size()) << "a line was cut";
  }
}

// Threads load and decode images through a mounted archive object while two threads
// read members of the same object directly, and one thread unmounts and mounts it again
// and again. A load either fails (the archive was not mounted when it needed it) or
// decodes exactly the picture; once the last mount is in place, every load succeeds.
TEST_F(HostStressTest, ThreadsDecodeFromAMountedArchiveThatOthersReadDirectly) {
  const ClassInfo* table = nq::component::AttachRegistry(&host_);
  const std::vector<std::string> expected = ExpectedPictures(table);
  const std::string path = BuildArchive(0, "pictures.arc");
  nqArchive archive;
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  MountArchive(&archive);

  constexpr int kLoaders = 3;
  constexpr int kReaders = 2;
  constexpr int kRounds = 30;
  constexpr int kToggles = 60;
  std::atomic<bool> settled{false};  // the toggling is over and the archive mounted
  std::atomic<int> wrong{0};
  std::atomic<int> decoded{0};
  std::atomic<int> attempts{0};  // loads begun, so that each toggle falls among loads
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoaders; ++t) {
    threads.emplace_back([&, t] {
      // At least kRounds loads, then on until the toggling is over (it is bounded).
      for (int round = 0; round < kRounds || !settled.load(); ++round) {
        const bool mustLoad = settled.load();
        attempts.fetch_add(1);
        IGraphFile* g = NewGraphFile(table);
        if (g == nullptr) {
          wrong.fetch_add(1);
          continue;
        }
        const int i = (round + t) % kPictureCount;
        if (g->Load(MemberName(i).c_str(), 0) == 1) {
          if (Decode(g) == expected[i]) {
            decoded.fetch_add(1);
          } else {
            wrong.fetch_add(1);
          }
        } else if (mustLoad) {
          wrong.fetch_add(1);
        }
        if (g->Release() != 0) wrong.fetch_add(1);
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] { wrong.fetch_add(ReadDirectly(&archive, path, t, kRounds)); });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kToggles; ++i) {
      WaitForAnotherLoad(attempts);
      UnmountArchive();
      if (GetMountedArchive() != nullptr) wrong.fetch_add(1);
      WaitForAnotherLoad(attempts);
      MountArchive(&archive);
    }
    settled.store(true);
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(decoded.load(), kLoaders);  // at least the loads after the toggling
  UnmountArchive();
}

// The module's own mount (Graphfile_MountArchive): one thread mounts one archive file,
// then another holding the pictures under rotated names, then unmounts, over and over;
// threads decode through whichever is mounted, and two threads read the first file
// through an archive object of their own. Each decoded picture is that of the one
// archive or the other; after the last mount (the first file) every load gives its own.
TEST_F(HostStressTest, ThreadsDecodeWhileTheModuleMountsAndUnmountsArchiveFiles) {
  const ClassInfo* table = nq::component::AttachRegistry(&host_);
  const std::vector<std::string> expected = ExpectedPictures(table);
  const std::string paths[2] = {BuildArchive(0, "first.arc"), BuildArchive(1, "second.arc")};
  nqArchive own;
  ASSERT_TRUE(own.OpenArchive(paths[0].c_str(), 0));

  constexpr int kLoaders = 3;
  constexpr int kReaders = 2;
  constexpr int kRounds = 30;
  constexpr int kMounts = 20;
  std::atomic<bool> settled{false};
  std::atomic<int> wrong{0};
  std::atomic<int> attempts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoaders; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds || !settled.load(); ++round) {
        const bool mustBeFirst = settled.load();
        attempts.fetch_add(1);
        IGraphFile* g = NewGraphFile(table);
        if (g == nullptr) {
          wrong.fetch_add(1);
          continue;
        }
        const int i = (round + t) % kPictureCount;
        if (g->Load(MemberName(i).c_str(), 0) == 1) {
          const std::string got = Decode(g);
          if (mustBeFirst ? got != expected[i]
                          : got != expected[i] && got != expected[(i + 1) % kPictureCount]) {
            wrong.fetch_add(1);
          }
        } else if (mustBeFirst) {
          wrong.fetch_add(1);
        }
        if (g->Release() != 0) wrong.fetch_add(1);
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] { wrong.fetch_add(ReadDirectly(&own, paths[0], t, kRounds)); });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kMounts; ++i) {
      WaitForAnotherLoad(attempts);
      if (!nq::module::MountArchiveFile(paths[i % 2].c_str())) wrong.fetch_add(1);
      if (i % 3 == 2) nq::module::UnmountArchiveFile();
    }
    // A file that is no archive leaves the mount as it was.
    if (nq::module::MountArchiveFile(roots_[0].c_str())) wrong.fetch_add(1);
    if (!nq::module::MountArchiveFile(paths[0].c_str())) wrong.fetch_add(1);
    settled.store(true);
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  nq::module::UnmountArchiveFile();
  EXPECT_EQ(GetMountedArchive(), nullptr);
}

}  // namespace
