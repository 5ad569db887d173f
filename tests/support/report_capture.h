// What ReportMessage hands to its listeners, captured for a test: a ReportCapture adds
// a listener when it is made and removes it when it goes, and keeps every message it
// heard in between. A fixture owns one, so that no test leaves a listener behind.
//
// Messages reach listeners only while a debug report object exists (a log was opened);
// the capture made with a log path opens one for its lifetime.
// One capture at a time: the listener is a plain function, and a listener's 32-bit user
// data cannot carry a pointer. Messages from several threads are kept whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/debug_report.h"
#include "diagnostics/report.h"

namespace nqtest {

class ReportCapture {
 public:
  struct Message {
    int32_t level;
    std::string text;  // severity word included
    bool operator==(const Message& o) const { return level == o.level && text == o.text; }
    friend std::ostream& operator<<(std::ostream& out, const Message& m) {
      return out << m.level << " \"" << m.text << "\"";
    }
  };

  // The list of listeners is changed without holding the capture's own lock, which the
  // listener takes: a list that waits for listeners in flight cannot wait for us.
  ReportCapture() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      if (Current() != nullptr) return;
      Current() = this;
    }
    listening_ = AddReportListener(&Listen, 0) == 1;
    if (!listening_) {
      std::lock_guard<std::mutex> lock(Mutex());
      Current() = nullptr;
    }
  }
  // Opens the log `logPath` too, and closes it again when the capture goes.
  explicit ReportCapture(const std::string& logPath) : ReportCapture() {
    SetDebugReportFilename(logPath.c_str());
    ownsLog_ = true;
  }
  ~ReportCapture() {
    if (ownsLog_) SetDebugReportFilename(nullptr);
    if (!listening_) return;
    RemoveReportListener(&Listen);  // 0 after the exit clean-ups freed the list: harmless
    std::lock_guard<std::mutex> lock(Mutex());
    Current() = nullptr;
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // False when the listener could not be added (another capture is alive, or no memory).
  bool listening() const { return listening_; }

  // The messages heard since the last Take, oldest first.
  std::vector<Message> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<Message> taken;
    taken.swap(heard_);
    return taken;
  }
  // Each as "level text", without the severity word ("100 nqArchive::...").
  std::vector<std::string> TakeLevelled() {
    std::vector<std::string> out;
    for (Message& m : Take()) {
      const std::string word = SeverityWord(m.level);
      if (m.text.compare(0, word.size(), word) == 0) m.text.erase(0, word.size());
      out.push_back(std::to_string(m.level) + " " + m.text);
    }
    return out;
  }
  // Their texts alone.
  std::vector<std::string> TakeTexts() {
    std::vector<std::string> texts;
    for (Message& m : Take()) texts.push_back(std::move(m.text));
    return texts;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static ReportCapture*& Current() {
    static ReportCapture* current = nullptr;
    return current;
  }
  static void Listen(uint32_t /*userData*/, int32_t level, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    if (Current() != nullptr) Current()->heard_.push_back({level, text});
  }

  bool listening_ = false;
  bool ownsLog_ = false;
  std::vector<Message> heard_;
};

}  // namespace nqtest
