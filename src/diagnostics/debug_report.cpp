/*
 * Turns diagnostic text into lines in a log file, on standard output, or both. A message is tested
 * against the flags and the threshold and then reaches WriteLine, which picks the outputs, all
 * under one lock that also covers the shared format buffer. The free functions at the end reach
 * the process's object through g_debugReport. Opening a log must come first, since a level or
 * flags set before the object exists are dropped.
 */
#include "diagnostics/debug_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/autolock.h"

nqDebugReport::nqDebugReport() = default;

int32_t nqDebugReport::SetReportFilename(const char* path, uint32_t flags) {
  nqAutoLock guard(&lock_);
  flags_ = flags;
  // Open closes the previous log first, so a failed open leaves no log behind.
  if (!log_.Open(path, kOpenModeCreate)) {
    // With flags 0 both report methods return at their first test, so nothing is sent to the
    // closed log.
    flags_ = 0;
    return 0;
  }
  return 1;
}

void nqDebugReport::SetReportFlags(uint32_t flags) {
  nqAutoLock guard(&lock_);
  flags_ = flags;
}

void nqDebugReport::SetReportLevel(int32_t level) {
  nqAutoLock guard(&lock_);
  threshold_ = level;
}

void nqDebugReport::ReportString(int32_t level, const char* text) {
  nqAutoLock guard(&lock_);
  if (flags_ == 0 || level < threshold_ || text == nullptr) return;
  WriteLine(text);
}

void nqDebugReport::Report(int32_t level, const char* format, ...) {
  nqAutoLock guard(&lock_);
  if (flags_ == 0 || format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer_, sizeof buffer_, format, args);
  va_end(args);
  buffer_[sizeof buffer_ - 1] = '\0';
  // The level is compared only after formatting, so a message below the threshold still costs the
  // formatting and overwrites the buffer.
  if (level >= threshold_) WriteLine(buffer_);
}

int32_t nqDebugReport::Threshold() {
  nqAutoLock guard(&lock_);
  return threshold_;
}

uint32_t nqDebugReport::Flags() {
  nqAutoLock guard(&lock_);
  return flags_;
}

// Flags 4 passes the callers' test for zero yet matches neither branch here, so nothing is
// written; flags 3 writes to both outputs.
void nqDebugReport::WriteLine(const char* text) {
  if (flags_ & kReportToConsole) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
  }
  if (flags_ & kReportToLog) {
    // Two writes per line, results ignored: a failed line does not stop the next one.
    log_.Write(text, static_cast<int32_t>(std::strlen(text)));
    log_.Write("\r\n", 2);
  }
}

namespace {

// Serialises the creation of the process's one report object.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void SetDebugReportFilename(const char* path) {
  IDebugReport* report = g_debugReport.load(std::memory_order_acquire);
  if (report == nullptr) {
    std::lock_guard<std::mutex> guard(CreationLock());
    report = g_debugReport.load(std::memory_order_acquire);
    if (report == nullptr) {
      report = new (std::nothrow) nqDebugReport();
      if (report == nullptr) return;
      g_debugReport.store(report, std::memory_order_release);
    }
  }
  report->SetReportFilename(path, kReportFlagsOnOpen);
}

void SetDebugReportLevel(int32_t level) {
  if (IDebugReport* report = g_debugReport.load(std::memory_order_acquire)) {
    report->SetReportLevel(level);
  }
}

void SetDebugReportFlags(uint32_t flags) {
  if (IDebugReport* report = g_debugReport.load(std::memory_order_acquire)) {
    report->SetReportFlags(flags);
  }
}
