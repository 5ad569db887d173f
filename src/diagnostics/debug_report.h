// nqDebugReport: the one process-wide sink of diagnostic text, behind IDebugReport, and
// the functions through which the module's two report exports (module/exports.cpp) and
// tests of the base library drive it.
//
// The object does not exist until SetDebugReportFilename creates it; it then lives
// in g_debugReport (diagnostics/report.h) until the clean-up at process exit releases
// it. Each line that passes the flags and the threshold goes to the log file as
// "<text>\r\n" and/or to standard output as "<text>\n". Slots 5 to 9 run entirely under
// the object's re-entrant lock, so lines from different threads never interleave; the
// log file's own lock is taken inside it (report lock, then file lock).
#pragma once

#include <cstdint>

#include "component/interfaces.h"
#include "diagnostics/report.h"
#include "fileio/nq_file.h"
#include "platform/alloc.h"
#include "platform/lock.h"

// Output switches of the flags value: 1 writes each line to the log file, 2 to standard
// output; 4 selects no output of its own (the initial value); 0 turns everything off.
// SetDebugReportFilename sets 5.
enum : uint32_t {
  kReportToLog = 1,
  kReportToConsole = 2,
  kReportQuiet = 4,
  kReportFlagsOnOpen = kReportToLog | kReportQuiet,
};

// The width of Report's own format buffer: at most 1023 characters and a terminator.
constexpr int kDebugReportBuffer = 1024;

class nqDebugReport final : public nqRefCounted<nqDebugReport, IDebugReport>,
                            public nq::platform::HeapAllocated {
 public:
  // Threshold 1, flags 4 (nothing is written), log closed, count 1.
  nqDebugReport();

  // Stores `flags` and (re)creates the log file under `path` (mode 2: read-write,
  // shared for reading, truncated; the root directory is tried as usual). Returns 1
  // when the log is open. Otherwise 0 with every output turned off (flags 0), also for
  // a null or empty path; the log that was open before is closed either way.
  int32_t SetReportFilename(const char* path, uint32_t flags) override;
  // Store the value under the lock; neither opens nor closes the log.
  void SetReportFlags(uint32_t flags) override;
  void SetReportLevel(int32_t level) override;
  // Writes `text` unchanged (it is not a format) when the flags are not 0 and `level`
  // is at least the threshold. Write failures are ignored.
  void ReportString(int32_t level, const char* text) override;
  // Formats into the object's own buffer (cut to 1023 characters) and writes that as
  // ReportString does, without a severity word. Nothing for a null format.
  NQ_PRINTF_FORMAT(3, 4) void Report(int32_t level, const char* format, ...) override;

  // For tests: the current threshold and flags, read under the lock.
  int32_t Threshold();
  uint32_t Flags();

 private:
  friend class nqRefCounted<nqDebugReport, IDebugReport>;
  // The log file closes (flushing first) with its object; when the file's lock cannot be
  // taken, it closes without it (fileio/nq_file.h).
  ~nqDebugReport() = default;

  // Writes one line to the outputs that the flags select. The lock is held.
  void WriteLine(const char* text);

  int32_t threshold_ = 1;
  uint32_t flags_ = kReportQuiet;
  nqFile log_;
  nq::platform::CriticalSection lock_;
  char buffer_[kDebugReportBuffer] = {};
};

// Creates the process-wide debug report object if there is none yet (nothing happens
// when that fails), then opens the log under `path` with flags 5: log file only, the
// console off. A second call starts a new, empty log (also under the same name); a null
// or empty name, or one that cannot be created, closes the log and turns all output off.
// Any thread may call it, also while others report: the object is created once, and
// each opening runs under the object's lock.
// Behind the export Graphfile_SetReportFilename.
void SetDebugReportFilename(const char* path);
// Sets the threshold of the existing object; nothing (and nothing remembered) without one.
// Behind the export Graphfile_SetReportLevel.
void SetDebugReportLevel(int32_t level);
// Sets the flags of the existing object; nothing without one.
void SetDebugReportFlags(uint32_t flags);
