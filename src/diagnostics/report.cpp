#include "diagnostics/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "component/interfaces.h"

IDebugReport* g_debugReport = nullptr;

namespace {

struct ListenerEntry {
  uint32_t userData;
  ReportListener callback;
};

// The listener registry: null until the first successful AddReportListener.
struct ListenerRegistry {
  ListenerEntry* entries;
  int count;
  int capacity;
};
ListenerRegistry* g_listeners = nullptr;

// Registered at load: its destructor runs the two clean-ups at process exit, or when
// the module is unloaded.
struct ExitCleanup {
  ~ExitCleanup() { RunReportExitCleanups(); }
} g_exitCleanup;

}  // namespace

void RunReportExitCleanups() {
  if (g_debugReport != nullptr) {
    IDebugReport* report = g_debugReport;
    g_debugReport = nullptr;
    report->Release();
  }
  if (g_listeners != nullptr) {
    std::free(g_listeners->entries);
    std::free(g_listeners);
    g_listeners = nullptr;
  }
}

const char* SeverityWord(int32_t level) {
  if (level < kReportWarning) return "Information: ";
  if (level < kReportError) return "Warning: ";
  return "Error: ";
}

void ReportMessage(int32_t level, const char* format, ...) {
  if (g_debugReport == nullptr) return;
  char text[kReportMaxText + 1];
  std::memset(text, 0, sizeof text);
  const char* word = SeverityWord(level);
  const size_t wordLength = std::strlen(word);
  std::memcpy(text, word, wordLength);
  if (format != nullptr) {
    // vsnprintf writes at most (limit - 1) characters and a terminator, so the text
    // never exceeds 1024 characters and its terminator lands at index 1024 at the latest.
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + wordLength, kReportMaxText + 1 - wordLength, format, args);
    va_end(args);
  }
  if (g_listeners != nullptr) {
    for (int i = 0; i < g_listeners->count; ++i) {
      g_listeners->entries[i].callback(g_listeners->entries[i].userData, level, text);
    }
  }
  // A listener may not release the report object, but the exit clean-up may have run.
  if (g_debugReport != nullptr) g_debugReport->ReportString(level, text);
}

int32_t AddReportListener(ReportListener callback, uint32_t userData) {
  if (callback == nullptr) return 0;
  if (g_listeners == nullptr) {
    g_listeners = static_cast<ListenerRegistry*>(std::calloc(1, sizeof(ListenerRegistry)));
    if (g_listeners == nullptr) return 0;
  }
  ListenerRegistry& r = *g_listeners;
  if (r.count == r.capacity) {
    const int capacity = r.capacity == 0 ? 4 : r.capacity * 2;
    void* grown = std::realloc(r.entries, sizeof(ListenerEntry) * static_cast<size_t>(capacity));
    if (grown == nullptr) return 0;  // the entries stay as they were
    r.entries = static_cast<ListenerEntry*>(grown);
    r.capacity = capacity;
  }
  r.entries[r.count++] = ListenerEntry{userData, callback};
  return 1;
}

int32_t RemoveReportListener(ReportListener callback) {
  if (g_listeners == nullptr) return 0;
  ListenerRegistry& r = *g_listeners;
  for (int i = 0; i < r.count; ++i) {
    if (r.entries[i].callback == callback) {
      std::memmove(&r.entries[i], &r.entries[i + 1],
                   sizeof(ListenerEntry) * static_cast<size_t>(r.count - i - 1));
      --r.count;
      return 1;
    }
  }
  return 0;
}
