// nqDebugReport and the functions that drive it: the log file, the console, flags and
// threshold, re-opening, and whole lines under concurrent reporting.
#include "diagnostics/debug_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/report.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/test_registry.h"
#include "support/test_support.h"

namespace {

// Drives the process-wide g_debugReport through its free functions and compares the log file's
// text and the captured stdout with exact strings. SetDebugReportFilename creates the object and
// opens the log, so nearly every test calls it before setting flags or a level or reporting. The
// object outlives a single test, so RunReportExitCleanups runs on both sides of each one to bring
// the pointer back to null.
class DebugReportTest : public ::testing::Test {
 protected:
  void SetUp() override { RunReportExitCleanups(); }
  // Runs before the fixture's members are destroyed, so the log is closed before dir_ goes away.
  void TearDown() override { RunReportExitCleanups(); }

  // Threshold() and Flags() are reached through the concrete class, hence the downcast. The result
  // is null until a log name has been set, so open the log before dereferencing it.
  nqDebugReport* Report() { return static_cast<nqDebugReport*>(g_debugReport.load()); }
  std::string Log() { return nqtest::ReadWholeText(log_); }

  nqtest::TempDir dir_;
  // The initialiser uses dir_, so dir_ must stay declared above it.
  std::string log_ = dir_.File("debug.log");
};

TEST_F(DebugReportTest, TheLevelIsNotRememberedBeforeTheObjectExists) {
  // With no object to hold them, both settings are dropped: after the open below the threshold is
  // 1, not 100, and the flags are 5, not 3.
  SetDebugReportLevel(100);
  SetDebugReportFlags(3);
  EXPECT_EQ(g_debugReport, nullptr);
  SetDebugReportFilename(log_.c_str());
  ASSERT_NE(g_debugReport, nullptr);
  EXPECT_EQ(Report()->Threshold(), 1);
  EXPECT_EQ(Report()->Flags(), 5u);
  EXPECT_EQ(g_debugReport.load()->GetRefCount(), 1);
  EXPECT_EQ(g_debugReport.load()->GetVersion(), 1);
}

TEST_F(DebugReportTest, AWarningBecomesOneLogLineAndNothingOnTheConsole) {
  SetDebugReportFilename(log_.c_str());
  EXPECT_TRUE(nqtest::FileExists(log_));
  EXPECT_EQ(Log(), "");
  testing::internal::CaptureStdout();
  // The default flags are 5, which lack the console bit 2, so stdout stays empty while the log
  // gets the line.
  ReportMessage(kReportWarning, "nqArchive::OpenArchive(%s):Open file failed!", "a.pak");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Log(), "Warning: nqArchive::OpenArchive(a.pak):Open file failed!\r\n");
}

TEST_F(DebugReportTest, TheThresholdDecidesWhichLevelsAreWritten) {
  struct Case {
    int32_t threshold;
    const char* want;
  };
  // A level is written when it is at or above the threshold: 50 passes a threshold of 50, and 100
  // fails one of 101. The last row shows that negative levels are compared as signed numbers and
  // still get the word Information.
  const Case cases[] = {
      {1, "Information: at 1\r\nWarning: at 50\r\nError: at 100\r\n"},
      {50, "Warning: at 50\r\nError: at 100\r\n"},
      {100, "Error: at 100\r\n"},
      {101, ""},
      {-10, "Information: at -5\r\nInformation: at 1\r\nWarning: at 50\r\nError: at 100\r\n"},
  };
  for (const Case& c : cases) {
    // Re-opening empties the log, so each case compares only its own lines. It also has to come
    // before the level, which needs an existing object in the first round.
    SetDebugReportFilename(log_.c_str());
    SetDebugReportLevel(c.threshold);
    for (int32_t level : {-5, 1, 50, 100}) ReportMessage(level, "at %d", level);
    EXPECT_EQ(Log(), c.want) << "threshold " << c.threshold;
  }
}

TEST_F(DebugReportTest, ReopeningStartsAnEmptyLog) {
  SetDebugReportFilename(log_.c_str());
  ReportMessage(kReportError, "old");
  IDebugReport* first = g_debugReport;
  SetDebugReportFilename(log_.c_str());
  EXPECT_EQ(g_debugReport, first);  // one object per process
  ReportMessage(kReportError, "new");
  EXPECT_EQ(Log(), "Error: new\r\n");

  // A second name: the first log is closed, as it was, and the second one is written.
  const std::string other = dir_.File("other.log");
  SetDebugReportFilename(other.c_str());
  ReportMessage(kReportError, "moved");
  EXPECT_EQ(Log(), "Error: new\r\n");
  EXPECT_EQ(nqtest::ReadWholeText(other), "Error: moved\r\n");
  // Where the system refuses to delete an open file, success here also shows that switching names
  // released the first log.
  EXPECT_EQ(std::remove(log_.c_str()), 0);
}

TEST_F(DebugReportTest, AnEmptyOrUncreatableNameClosesTheLogAndSilencesEverything) {
  // The cast gives all three elements the type const char*; a bare nullptr would stop the list's
  // type from being deduced.
  for (const char* bad : {"", static_cast<const char*>(nullptr), "no-such-dir/x/y.log"}) {
    SetDebugReportFilename(log_.c_str());
    // Turns on both outputs first, so the zero flags and the silence below can only come from the
    // bad name.
    SetDebugReportFlags(3);
    ReportMessage(kReportError, "kept");
    SetDebugReportFilename(bad);
    EXPECT_EQ(Report()->Flags(), 0u);
    testing::internal::CaptureStdout();
    // The three calls cover the separate ways in: the free function, the ready-made string and the
    // formatted report.
    ReportMessage(kReportError, "lost");
    g_debugReport.load()->ReportString(kReportError, "lost too");
    g_debugReport.load()->Report(kReportError, "lost %s", "as well");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Log(), "Error: kept\r\n");
    EXPECT_EQ(std::remove(log_.c_str()), 0);  // closed
  }
  // The method returns its outcome, 0 for a name that opens nothing and 1 for an opened log.
  EXPECT_EQ(g_debugReport.load()->SetReportFilename("", 5), 0);
  EXPECT_EQ(g_debugReport.load()->SetReportFilename(log_.c_str(), 5), 1);
}

TEST_F(DebugReportTest, FlagsSelectTheOutputs) {
  struct Case {
    uint32_t flags;
    const char* log;
    const char* console;
  };
  // Bit 1 selects the log and bit 2 the console. Bit 4 adds no output: 4 alone writes nothing and
  // 7 gives the same as 3. The log ends its lines with \r\n, the console with \n.
  const Case cases[] = {
      {1, "Error: x\r\n", ""},           {2, "", "Error: x\n"},
      {3, "Error: x\r\n", "Error: x\n"}, {4, "", ""},
      {7, "Error: x\r\n", "Error: x\n"}, {0, "", ""},
  };
  for (const Case& c : cases) {
    SetDebugReportFilename(log_.c_str());
    // Flags follow the open because the first round has no object to take them before it.
    SetDebugReportFlags(c.flags);
    testing::internal::CaptureStdout();
    ReportMessage(kReportError, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.flags;
    EXPECT_EQ(Log(), c.log) << c.flags;
  }
  // Flags that ask for the log while none is open write nothing, and nothing breaks.
  SetDebugReportFilename("");
  SetDebugReportFlags(1);
  ReportMessage(kReportError, "nowhere");
}

TEST_F(DebugReportTest, PercentSignsAreWrittenUnchanged) {
  SetDebugReportFilename(log_.c_str());
  SetDebugReportFlags(3);
  testing::internal::CaptureStdout();
  // The message is formatted once, and the result must not serve as a format again: a second pass
  // would read the file name's %s and %n as conversions with no arguments behind them.
  ReportMessage(kReportError, "open(%s) failed", "%s%n%d.tga");
  // ReportString puts no severity word in front, unlike ReportMessage.
  g_debugReport.load()->ReportString(kReportError, "100% %s %n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: open(%s%n%d.tga) failed\n100% %s %n\n");
  EXPECT_EQ(Log(), "Error: open(%s%n%d.tga) failed\r\n100% %s %n\r\n");
}

TEST_F(DebugReportTest, ReportFormatsWithoutASeverityWordAndCutsAt1023) {
  SetDebugReportFilename(log_.c_str());
  IDebugReport* r = g_debugReport;
  r->Report(kReportWarning, "count=%u name=%s", 3u, "a");
  // A null format writes nothing, not even a line end; the expected log has no trace of it.
  r->Report(kReportWarning, nullptr);
  const std::string big(3000, 'y');
  // The 3000 characters are cut to kDebugReportBuffer - 1, and the line end is still added after
  // the cut.
  r->Report(kReportWarning, "%s", big.c_str());
  // The threshold holds for direct Report calls too, so the warning below is dropped.
  r->SetReportLevel(60);
  r->Report(kReportWarning, "below the threshold");
  EXPECT_EQ(Log(), "count=3 name=a\r\n" + std::string(kDebugReportBuffer - 1, 'y') + "\r\n");
}

TEST_F(DebugReportTest, QueryInterfaceAnswersOnlyIDebugReportVersion1) {
  // A host registry that answers every name with its length.
  nqtest::TestRegistry registry(
      [](const std::string& name) { return static_cast<InterfaceId>(name.size()); });
  // Drops ids cached earlier, so that the id of IDebugReport is asked from this registry.
  ResetInterfaceIdCaches();
  g_registry = &registry;
  SetDebugReportFilename(log_.c_str());
  IDebugReport* r = g_debugReport;
  // The name has 12 characters, so its id is 12 here and own + 1 is an id that does not match.
  const InterfaceId own = static_cast<InterfaceId>(std::string("IDebugReport").size());
  EXPECT_EQ(r->QueryInterface(own, 1), r);
  // A successful query hands out a reference, taking the count from 1 to 2; the two refused ones
  // leave it at 2.
  EXPECT_EQ(r->GetRefCount(), 2);
  EXPECT_EQ(r->QueryInterface(own, 2), nullptr);
  EXPECT_EQ(r->QueryInterface(own + 1, 1), nullptr);
  EXPECT_EQ(r->GetRefCount(), 2);
  // Three queries led to one lookup, so the id is cached after the first.
  EXPECT_EQ(registry.asked, 1);
  EXPECT_EQ(r->Release(), 1);
  // The registry is a local object, so the global pointer and the ids taken from it must be
  // cleared before it goes out of scope.
  g_registry = nullptr;
  ResetInterfaceIdCaches();
}

TEST_F(DebugReportTest, AFailedWriteLosesOnlyItsOwnBytes) {
  SetDebugReportFilename(log_.c_str());
  {
    // The text of the first line fails to be written; its line end and the next line
    // still are.
    nq::platform::ScopedFault fault(nq::platform::Call::kWriteFile, 1, 112);
    ReportMessage(kReportError, "lost");
    ReportMessage(kReportError, "kept");
  }
  EXPECT_EQ(Log(), "\r\nError: kept\r\n");
}

// A line's text and its line end are written separately, so only a lock held across both keeps
// another thread from getting in between.
TEST_F(DebugReportTest, LinesFromManyThreadsNeverInterleave) {
  SetDebugReportFilename(log_.c_str());
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        ReportMessage(kReportError, "thread %d line %d of a line long enough to be split", t, i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string log = Log();
  std::set<std::string> lines;
  size_t start = 0;
  // Each pass takes the text up to the next \r\n and moves start past it. At the end start equals
  // the log's size only if the log finishes with a complete line.
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.insert(log.substr(start, end - start));
  }
  EXPECT_EQ(start, log.size());
  // The set drops duplicates, so 4 * 200 = 800 entries means 800 different lines.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; i += 37) {
      const std::string want = "Error: thread " + std::to_string(t) + " line " + std::to_string(i) +
                               " of a line long enough to be split";
      EXPECT_EQ(lines.count(want), 1u) << want;
    }
  }
}

TEST_F(DebugReportTest, NoMemoryForTheObjectLeavesDiagnosticsDropped) {
  {
    // Fails the first allocation in this block only; the fault ends with the scope, so the later
    // attempt can succeed.
    nq::platform::ScopedFault fault(nq::platform::Call::kAlloc, 1,
                                    nq::platform::kErrorNotEnoughMemory);
    SetDebugReportFilename(log_.c_str());
  }
  EXPECT_EQ(g_debugReport, nullptr);
  // The object is made before the file is opened, so a failed allocation leaves no empty log
  // behind.
  EXPECT_FALSE(nqtest::FileExists(log_));
  SetDebugReportFilename(log_.c_str());  // the next call tries again
  EXPECT_NE(g_debugReport, nullptr);
}

// Several threads open the log first at the same moment: one object is made, and
// each opening runs whole under its lock (the last one leaves an open, empty log).
TEST_F(DebugReportTest, FirstOpeningsFromManyThreadsMakeOneObject) {
  constexpr int kThreads = 6;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread writes only its own element, so no lock is needed.
  std::vector<IDebugReport*> seen(kThreads, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread counts itself in and then spins until all six have arrived, so that the first
      // openings really compete.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      SetDebugReportFilename(log_.c_str());
      seen[t] = g_debugReport.load();
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(g_debugReport, nullptr);
  for (IDebugReport* r : seen) EXPECT_EQ(r, g_debugReport.load());
  EXPECT_EQ(Report()->Flags(), 5u);
  // Whichever opening came last left the log empty, so this line must be its whole content.
  ReportMessage(kReportError, "one");
  EXPECT_EQ(Log(), "Error: one\r\n");
}

}  // namespace
