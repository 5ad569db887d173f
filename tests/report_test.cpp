// ReportMessage: severity words, the 1024-character cut, the listeners, and the state
// after the process-exit clean-ups. Messages are captured with listeners while a real
// debug report object writes to a log in a temporary directory.
#include "diagnostics/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/debug_report.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace {

struct Heard {
  uint32_t userData;
  int32_t level;
  std::string text;
};
std::vector<Heard> g_heard;

void Listen(uint32_t userData, int32_t level, const char* text) {
  g_heard.push_back({userData, level, text});
}
void ListenToo(uint32_t userData, int32_t level, const char* text) {
  g_heard.push_back({userData + 1000, level, text});
}

// Each test starts with no report object and no listeners, as at load.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunReportExitCleanups();
    g_heard.clear();
  }
  void TearDown() override {
    RunReportExitCleanups();
    g_heard.clear();
  }
  void OpenLog() {
    SetDebugReportFilename(log_.c_str());
    ASSERT_NE(g_debugReport, nullptr);
  }
  nqtest::TempDir dir_;
  std::string log_ = dir_.File("report.log");
};

TEST_F(ReportTest, SeverityWordsFollowTheLevelBands) {
  OpenLog();
  ASSERT_EQ(AddReportListener(&Listen, 7), 1);
  const std::pair<int32_t, const char*> cases[] = {
      {INT_MIN, "Information: "}, {-5, "Information: "}, {0, "Information: "},
      {49, "Information: "},      {50, "Warning: "},     {99, "Warning: "},
      {100, "Error: "},           {INT_MAX, "Error: "},
  };
  for (const auto& [level, word] : cases) {
    g_heard.clear();
    ReportMessage(level, "m%d", 1);
    ASSERT_EQ(g_heard.size(), 1u) << level;
    EXPECT_EQ(g_heard[0].text, std::string(word) + "m1") << level;
    EXPECT_EQ(g_heard[0].level, level);
    EXPECT_EQ(g_heard[0].userData, 7u);
  }
}

TEST_F(ReportTest, NothingHappensWithoutAReportObject) {
  ASSERT_EQ(AddReportListener(&Listen, 1), 1);
  ReportMessage(kReportError, "dropped %s", "quietly");
  EXPECT_TRUE(g_heard.empty());
  // Opening the log, even one that fails to open, lets messages through to listeners.
  SetDebugReportFilename("");
  ReportMessage(kReportError, "heard");
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].text, "Error: heard");
}

TEST_F(ReportTest, TextIsCutAt1024CharactersSeverityWordIncluded) {
  OpenLog();
  ASSERT_EQ(AddReportListener(&Listen, 0), 1);
  struct Case {
    int32_t level;
    size_t body;
  };
  // Bodies just below, at and above what fits behind each word, and far beyond.
  const Case cases[] = {{1, 1010},  {1, 1011},   {1, 1012},   {50, 1015},
                        {50, 1016}, {100, 1017}, {100, 1018}, {100, 2000}};
  for (const Case& c : cases) {
    g_heard.clear();
    const std::string body(c.body, 'x');
    ReportMessage(c.level, "%s", body.c_str());
    ASSERT_EQ(g_heard.size(), 1u);
    const std::string word = SeverityWord(c.level);
    const size_t want = std::min<size_t>(word.size() + c.body, kReportMaxText);
    EXPECT_EQ(g_heard[0].text.size(), want) << c.body;
    EXPECT_EQ(g_heard[0].text.compare(0, word.size(), word), 0);
  }
  // The log holds the cut text as one line.
  const std::string logged = nqtest::ReadWholeText(log_);
  const std::string last = "Error: " + std::string(kReportMaxText - 7, 'x') + "\r\n";
  ASSERT_GE(logged.size(), last.size());
  EXPECT_EQ(logged.substr(logged.size() - last.size()), last);
}

TEST_F(ReportTest, ListenersAreCalledInRegistrationOrderWithTheirOwnData) {
  OpenLog();
  ASSERT_EQ(AddReportListener(&Listen, 1), 1);
  ASSERT_EQ(AddReportListener(&ListenToo, 2), 1);
  ReportMessage(kReportWarning, "first");
  ReportMessage(kReportError, "second");
  ASSERT_EQ(g_heard.size(), 4u);
  EXPECT_EQ(g_heard[0].userData, 1u);
  EXPECT_EQ(g_heard[1].userData, 1002u);
  EXPECT_EQ(g_heard[1].text, "Warning: first");
  EXPECT_EQ(g_heard[2].userData, 1u);
  EXPECT_EQ(g_heard[3].userData, 1002u);
  EXPECT_EQ(g_heard[3].text, "Error: second");
}

TEST_F(ReportTest, RemovingTakesTheFirstEntryOfACallbackOnly) {
  OpenLog();
  EXPECT_EQ(AddReportListener(nullptr, 9), 0);
  EXPECT_EQ(RemoveReportListener(&Listen), 0);
  ASSERT_EQ(AddReportListener(&Listen, 1), 1);
  ASSERT_EQ(AddReportListener(&ListenToo, 5), 1);
  ASSERT_EQ(AddReportListener(&Listen, 2), 1);
  ReportMessage(1, "a");
  ASSERT_EQ(g_heard.size(), 3u);

  EXPECT_EQ(RemoveReportListener(&Listen), 1);
  g_heard.clear();
  ReportMessage(1, "b");
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[0].userData, 1005u);  // order kept
  EXPECT_EQ(g_heard[1].userData, 2u);     // the later entry of the same callback stays

  EXPECT_EQ(RemoveReportListener(&Listen), 1);
  EXPECT_EQ(RemoveReportListener(&Listen), 0);
  EXPECT_EQ(RemoveReportListener(&ListenToo), 1);
  g_heard.clear();
  ReportMessage(1, "c");  // an empty registry stays usable
  EXPECT_TRUE(g_heard.empty());
  EXPECT_EQ(AddReportListener(&Listen, 3), 1);
}

// Distinct callbacks, which hear as Listen does.
template <size_t I>
void Tagged(uint32_t userData, int32_t level, const char* text) {
  Listen(userData, level, text);
}
template <size_t... I>
std::vector<ReportListener> TaggedListeners(std::index_sequence<I...>) {
  return {&Tagged<I>...};
}

// Whatever the registry's capacity, one of the counts from 1 to 17 fills it exactly: the
// first, a middle and the last entry are removed from every such list, and one is added
// again after that.
TEST_F(ReportTest, RemovingFromAListThatMayBeExactlyFull) {
  const std::vector<ReportListener> tagged = TaggedListeners(std::make_index_sequence<17>());
  for (uint32_t count = 1; count <= tagged.size(); ++count) {
    for (uint32_t removed : {0u, count / 2, count - 1}) {
      SCOPED_TRACE(testing::Message() << count << " listeners, removing " << removed);
      RunReportExitCleanups();  // a new registry for every list
      OpenLog();
      std::vector<uint32_t> want;
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(AddReportListener(tagged[i], i), 1);
        if (i != removed) want.push_back(i);
      }
      EXPECT_EQ(RemoveReportListener(tagged[removed]), 1);
      ASSERT_EQ(AddReportListener(tagged[removed], 100), 1);
      want.push_back(100);
      g_heard.clear();
      ReportMessage(1, "m");
      std::vector<uint32_t> heard;
      for (const Heard& h : g_heard) heard.push_back(h.userData);
      EXPECT_EQ(heard, want);
    }
  }
}

TEST_F(ReportTest, ManyListenersGrowTheRegistry) {
  OpenLog();
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(AddReportListener(&Listen, i), 1);
  ReportMessage(1, "n");
  ASSERT_EQ(g_heard.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(g_heard[i].userData, i);
}

TEST_F(ReportTest, ExitCleanupsCloseTheLogAndFreeTheListeners) {
  OpenLog();
  ASSERT_EQ(AddReportListener(&Listen, 1), 1);
  ReportMessage(kReportWarning, "before");
  RunReportExitCleanups();
  EXPECT_EQ(g_debugReport, nullptr);
  EXPECT_EQ(RemoveReportListener(&Listen), 0);  // the registry is gone
  g_heard.clear();
  ReportMessage(kReportWarning, "after");
  EXPECT_TRUE(g_heard.empty());
  EXPECT_EQ(nqtest::ReadWholeText(log_), "Warning: before\r\n");
  // The log was closed: it can be deleted (Windows refuses that while it is open).
  EXPECT_EQ(std::remove(log_.c_str()), 0);
  RunReportExitCleanups();  // again: harmless
}

// A listener may change the list from inside its own call: the message being reported
// still reaches exactly the entries registered when it began; the change counts from
// the next message on.
void ReplaceMyself(uint32_t userData, int32_t level, const char* text) {
  Listen(userData, level, text);
  EXPECT_EQ(RemoveReportListener(&ReplaceMyself), 1);
  EXPECT_EQ(AddReportListener(&ListenToo, userData), 1);
}

TEST_F(ReportTest, AListenerMayChangeTheListFromItsOwnCall) {
  OpenLog();
  ASSERT_EQ(AddReportListener(&ReplaceMyself, 1), 1);
  ASSERT_EQ(AddReportListener(&Listen, 2), 1);
  ReportMessage(1, "a");
  ReportMessage(1, "b");
  std::vector<uint32_t> heard;
  for (const Heard& h : g_heard) heard.push_back(h.userData);
  EXPECT_EQ(heard, (std::vector<uint32_t>{1, 2, 2, 1001}));
}

TEST_F(ReportTest, NoMemoryLeavesTheListAsItWas) {
  namespace pf = nq::platform;
  OpenLog();
  {
    pf::ScopedFault fault(pf::Call::kAlloc, 1, pf::kErrorNotEnoughMemory);
    EXPECT_EQ(AddReportListener(&Listen, 1), 0);  // the registry cannot be created
  }
  EXPECT_EQ(RemoveReportListener(&Listen), 0);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(AddReportListener(&Listen, i), 1);
  {
    pf::ScopedFault fault(pf::Call::kAlloc, 1, pf::kErrorNotEnoughMemory, /*sticky=*/true);
    EXPECT_EQ(AddReportListener(&ListenToo, 9), 0);  // full, and it cannot grow
    EXPECT_EQ(RemoveReportListener(&Listen), 1);     // removing needs no memory
  }
  ReportMessage(1, "kept");
  std::vector<uint32_t> heard;
  for (const Heard& h : g_heard) heard.push_back(h.userData);
  EXPECT_EQ(heard, (std::vector<uint32_t>{1, 2, 3}));
}

// Threads report while another adds and removes listeners. A listener that stays all
// along hears every message once; the ones that come and go are never called after
// their last removal has returned.
std::atomic<int> g_steady{0};
std::atomic<int> g_passing{0};
void CountSteady(uint32_t, int32_t, const char*) { g_steady.fetch_add(1); }
void CountPassing(uint32_t, int32_t, const char*) { g_passing.fetch_add(1); }

TEST_F(ReportTest, TheListMayChangeWhileOtherThreadsReport) {
  OpenLog();
  SetDebugReportFlags(0);  // listeners only: no log to fill
  g_steady = 0;
  g_passing = 0;
  ASSERT_EQ(AddReportListener(&CountSteady, 0), 1);
  constexpr int kReporters = 4;
  constexpr int kMessages = 2000;
  std::vector<std::thread> reporters;
  for (int t = 0; t < kReporters; ++t) {
    reporters.emplace_back([] {
      for (int i = 0; i < kMessages; ++i) ReportMessage(kReportWarning, "m%d", i);
    });
  }
  for (int round = 0; round < 500; ++round) {
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(AddReportListener(&CountPassing, i), 1);
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(RemoveReportListener(&CountPassing), 1);
  }
  for (std::thread& t : reporters) t.join();
  EXPECT_EQ(g_steady.load(), kReporters * kMessages);
  const int passing = g_passing.load();
  ReportMessage(kReportWarning, "after");
  EXPECT_EQ(g_passing.load(), passing);
  EXPECT_EQ(RemoveReportListener(&CountSteady), 1);
}

}  // namespace
