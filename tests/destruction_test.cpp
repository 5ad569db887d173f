// Destruction when a lock cannot be taken.
//
// A destructor must not throw: an exception leaving one ends the process. So every owner
// of a critical section that is destroyed while its lock cannot be entered goes on
// without the lock (destruction is the object's last use) and reports nothing about it:
// the file is flushed and closed, the pool's memory is released, the image is given
// back. Each owner is tried with its first lock failing, with its second failing (where
// a destructor takes two, the report object's and the file's), and with every lock
// failing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/debug_report.h"
#include "diagnostics/report.h"
#include "fileio/nq_file.h"
#include "image/graph_file.h"
#include "memory/vram_mem.h"
#include "memory/vrom_mem.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace {

namespace pf = nq::platform;

// A small uncompressed 24-bit TGA: 2 x 1 pixels.
const std::vector<uint8_t> kTga = {0, 0, 2, 0, 0,  0, 0, 0, 0, 0, 0, 0,
                                   2, 0, 1, 0, 24, 0, 1, 2, 3, 4, 5, 6};

struct Failure {
  const char* name;
  int nth;      // the Enter that fails, counting from when the destruction begins
  bool sticky;  // every later Enter fails too
};
const Failure kFailures[] = {
    {"the first lock", 1, false}, {"the second lock", 2, false}, {"every lock", 1, true}};

class DestructionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunReportExitCleanups();
    ASSERT_TRUE(nqtest::WriteWholeFile(image_, kTga));
  }
  void TearDown() override {
    pf::ClearFaults();
    RunReportExitCleanups();
  }
  static void FailLocks(const Failure& f) {
    pf::InjectFault(pf::Call::kEnterCriticalSection, f.nth, pf::kErrorNotEnoughMemory, f.sticky);
  }
  // True when nothing holds the file open any more (an open handle refuses the delete).
  static bool Deletable(const std::string& path) { return pf::FileDelete(path.c_str()); }

  nqtest::TempDir dir_;
  std::string image_ = dir_.File("image.tga");
};

TEST_F(DestructionTest, DeletingAnOpenFileClosesItAndKeepsWhatWasWritten) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    const std::string path = dir_.File(std::string("written-") + f.name);
    nqFile* file = new nqFile();
    ASSERT_TRUE(file->Open(path.c_str(), kOpenModeCreate));
    ASSERT_TRUE(file->Write("kept", 4));
    FailLocks(f);
    delete file;
    pf::ClearFaults();
    EXPECT_EQ(nqtest::ReadWholeText(path), "kept");
    EXPECT_TRUE(Deletable(path));
  }
}

TEST_F(DestructionTest, TheLastReleaseOfAGraphFileGivesItsFileBack) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(nqtest::WriteWholeFile(image_, kTga));
    IGraphFile* g = static_cast<IGraphFile*>(CreateGraphFile(nullptr));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Load(image_.c_str(), 0), 1);
    FailLocks(f);
    EXPECT_EQ(g->Release(), 0);
    pf::ClearFaults();
    EXPECT_TRUE(Deletable(image_));
  }
}

// The warning for an object deleted while referenced needs the report object's lock;
// when that fails too, the warning is lost and the destruction goes on.
std::vector<std::string> g_heard;
void Listen(uint32_t, int32_t, const char* text) { g_heard.push_back(text); }

TEST_F(DestructionTest, DeletingAReferencedGraphFileLosesOnlyTheWarning) {
  const std::string log = dir_.File("warn.log");
  SetDebugReportFilename(log.c_str());
  ASSERT_EQ(AddReportListener(&Listen, 0), 1);
  // The destruction enters the report object's lock, then the log file's (once for the
  // text, once for the line end), then the loader's file's (closing it).
  struct Case {
    Failure failure;
    bool logged;
  };
  const Case cases[] = {{{"the report's lock", 1, false}, false},
                        {{"the log's lock", 2, false}, false},
                        {{"the loader's lock", 4, false}, true},
                        {{"every lock", 1, true}, false}};
  std::string want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.name);
    g_heard.clear();
    ASSERT_TRUE(nqtest::WriteWholeFile(image_, kTga));
    nqGraphFile* g = new nqGraphFile();
    ASSERT_EQ(g->Load(image_.c_str(), 0), 1);
    FailLocks(c.failure);
    delete g;  // count 1: the warning is due
    pf::ClearFaults();
    EXPECT_EQ(g_heard.size(), 1u);  // listeners need no lock
    EXPECT_TRUE(Deletable(image_));
    if (c.logged) want += "Warning: nqGraphFile:Delete object before Release!\r\n";
    EXPECT_EQ(nqtest::ReadWholeText(log), want);
  }
}

TEST_F(DestructionTest, TheExitCleanupClosesTheLog) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    const std::string log = dir_.File(std::string("exit-") + f.name);
    SetDebugReportFilename(log.c_str());
    ReportMessage(kReportError, "written");
    FailLocks(f);
    RunReportExitCleanups();
    pf::ClearFaults();
    EXPECT_EQ(g_debugReport, nullptr);
    EXPECT_EQ(nqtest::ReadWholeText(log), "Error: written\r\n");
    EXPECT_TRUE(Deletable(log));
  }
}

TEST_F(DestructionTest, PoolsReleaseTheirMemory) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    // The sanitizer build's leak check sees a heap block or heap that stays behind.
    nqVRamMem* heapPool = new nqVRamMem();
    ASSERT_TRUE(heapPool->Init(1 << 20));
    ASSERT_NE(heapPool->AllocM(1000), nullptr);
    ASSERT_NE(heapPool->NewArray(4, 4, 4), nullptr);
    nqVRomMem* regionPool = new nqVRomMem();
    ASSERT_TRUE(regionPool->Init(1 << 16));
    ASSERT_NE(regionPool->AllocM(100), nullptr);
    FailLocks(f);
    delete heapPool;
    FailLocks(f);
    delete regionPool;
    pf::ClearFaults();
  }
}

}  // namespace
