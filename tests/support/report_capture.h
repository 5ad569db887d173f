// Captures every message reported while a test runs: opens a log in the test's own
// directory (until a log is open, ReportMessage says nothing) and registers a listener.
// Each captured text is prefixed with its level ("100 nqArchive::...").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/debug_report.h"
#include "diagnostics/report.h"

namespace nqtest {

class ReportCapture {
 public:
  explicit ReportCapture(const std::string& logPath) {
    SetDebugReportFilename(logPath.c_str());
    AddReportListener(&ReportCapture::Listen, 0);
  }
  ~ReportCapture() {
    RemoveReportListener(&ReportCapture::Listen);
    SetDebugReportFilename(nullptr);
    Take();
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // The messages since the last call, without the severity word.
  static std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<std::string> taken;
    taken.swap(Texts());
    return taken;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> t;
    return t;
  }
  static void Listen(uint32_t, int32_t level, const char* text) {
    std::string s = text;
    const std::string word = SeverityWord(level);
    if (s.compare(0, word.size(), word) == 0) s.erase(0, word.size());
    std::lock_guard<std::mutex> lock(Mutex());
    Texts().push_back(std::to_string(level) + " " + s);
  }
};

}  // namespace nqtest
