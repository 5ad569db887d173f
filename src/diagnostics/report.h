// ReportMessage: the one function through which every diagnostic of the system goes,
// and the process-wide list of report listeners.
//
// Until the host opens a log (the export Graphfile_SetReportFilename, which calls
// SetDebugReportFilename), no debug report object exists and ReportMessage does nothing
// at all. Afterwards each message is built as "<severity word><text>" in a 1025-byte
// stack buffer (at most 1024 characters), given to every listener in registration
// order, then to the debug report object.
#pragma once

#include <atomic>
#include <cstdint>

class IDebugReport;

// The system's two levels.
constexpr int32_t kReportWarning = 50;
constexpr int32_t kReportError = 100;

// The longest message text, severity word included.
constexpr int kReportMaxText = 1024;

#if defined(__GNUC__)
#define NQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define NQ_PRINTF_FORMAT(f, a)
#endif

// Formats and hands on one message. Takes no lock of its own; callable from any thread.
void ReportMessage(int32_t level, const char* format, ...) NQ_PRINTF_FORMAT(2, 3);

// "Information: " below 50, "Warning: " from 50 to 99, "Error: " from 100.
const char* SeverityWord(int32_t level);

// A listener receives (user data, level, text); the text lives only during the call.
typedef void (*ReportListener)(uint32_t userData, int32_t level, const char* text);

// The listener list may change from any thread, also while other threads report and
// from inside a listener's own call: a report calls the entries that were registered
// when it began, and a change takes effect from the next report on. Listeners are
// called on the reporting thread with no lock held.
//
// Appends a listener; 1 on success, 0 for a null callback or when no memory is left.
int32_t AddReportListener(ReportListener callback, uint32_t userData);
// Removes the first entry with this callback; 1 when one was removed, else 0. While
// another thread's report is calling the entries, the removal needs memory for a new
// list; when there is none, nothing is removed and the result is 0.
int32_t RemoveReportListener(ReportListener callback);

// The process-wide debug report object: null until SetDebugReportFilename creates it;
// released and cleared at process exit, before the listeners are freed. Atomic, so that
// threads may report while another opens the log; the exit clean-up must not run while
// other threads still report.
extern std::atomic<IDebugReport*> g_debugReport;

// The two clean-ups that run at process exit (module unload), in their order: releases
// the debug report object and clears its pointer (closing the log), then frees the
// listener registry. Afterwards ReportMessage does nothing. Running them again is
// harmless. Called by the library at exit; tests call it to reach that state.
void RunReportExitCleanups();
