/*
 * Gives the verbs their shared parts: messages, progress, member selection and default counts.
 * Messages and the progress line share the terminal, so both go through g_messages, and g_bar
 * holds the line to take off before a message and put back after it. ReadFileList yields names
 * from an archive, and Select narrows such a list down by the operands. WhyNotOpened scans a file
 * on its own to find the reason why an archive did not open.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "archive_scan.h"
#include "pack_tool.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/file.h"

namespace pf = nq::platform;

namespace nqpack {
namespace {

std::mutex g_messages;  // one line at a time from the extraction workers
std::string g_bar;      // the progress line on the terminal now, or empty (g_messages)

// Under g_messages: takes the progress line off the terminal, so that a message starts
// on a clean line; Redraw puts it back below the message.
void ClearBar() {
  if (g_bar.empty()) return;
  // Overwrites the line with as many blanks as it has characters; g_bar keeps its text for
  // RedrawBar.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(g_bar.size()), "");
  std::fflush(stderr);
}
void RedrawBar() {
  if (g_bar.empty()) return;
  std::fprintf(stderr, "\r%s", g_bar.c_str());
  std::fflush(stderr);
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '/' ? '\\' : Fold(a[i]);
    char y = b[i] == '/' ? '\\' : Fold(b[i]);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void Fail(const std::string& subject, const std::string& reason) {
  std::lock_guard<std::mutex> hold(g_messages);
  ClearBar();
  std::fprintf(stderr, "graphfile-pack: %s: %s\n", subject.c_str(), reason.c_str());
  RedrawBar();
}

void Warn(const std::string& subject, const std::string& reason) {
  std::lock_guard<std::mutex> hold(g_messages);
  ClearBar();
  std::fprintf(stderr, "graphfile-pack: warning: %s: %s\n", subject.c_str(), reason.c_str());
  RedrawBar();
}

void Print(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_messages);
  ClearBar();
  std::printf("%s\n", line.c_str());
  // The line has to be out before the bar is drawn again, since the two go through different
  // streams.
  std::fflush(stdout);
  RedrawBar();
}

std::string ErrorText(uint32_t error) {
  switch (error) {
    case pf::kErrorFileNotFound:
      return "no such file";
    case pf::kErrorPathNotFound:
      return "no such folder";
    case pf::kErrorAccessDenied:
      return "access denied";
    case pf::kErrorSharingViolation:
      return "another program holds it open";
    case pf::kErrorFileExists:
    case pf::kErrorAlreadyExists:
      return "it exists already";
    case pf::kErrorDiskFull:
      return "the disk is full (a write failed)";
    case pf::kErrorFileReadOnly:
      return "the archive is open for reading only";
    case pf::kErrorFileInvalid:
      return "the data is damaged";
    case pf::kErrorHandleEof:
      return "it ended early";
    case pf::kErrorNotEnoughMemory:
    case pf::kErrorOutOfMemory:
      return "out of memory";
    case pf::kErrorInvalidName:
      return "the name is not valid";
    case pf::kErrorFilenameTooLong:
      return "the name is too long";
    default:
      return "error " + std::to_string(error);
  }
}

// Narrows the cause in steps: the file does not open, no header is found even leniently, the
// header's size is wrong, or none of these. The strict scan failing while the lenient one succeeds
// is what points to the size.
std::string WhyNotOpened(const std::string& path) {
  pf::FileHandle f = pf::FileOpen(path.c_str(), pf::kGenericRead,
                                  pf::kFileShareRead | pf::kFileShareWrite, pf::kOpenExisting);
  if (f == nullptr) return "cannot open it: " + ErrorText(pf::GetThreadError());
  pf::FileClose(f);
  ArchiveScan scan;
  std::string error;
  if (!ScanArchive(path, 0, false, &scan, &error)) {
    ArchiveScan lenient;
    if (!ScanArchive(path, 0, true, &lenient, &error)) return "not an archive (no valid header)";
    const std::string sizes = "its header's size (" + std::to_string(lenient.header.archiveSize) +
                              " bytes) does not match the file (" +
                              std::to_string(lenient.fileSize) + " bytes)";
    const ScannedSlot* list = lenient.Find(nq::archive::kFileListName);
    for (const ScannedSlot& s : lenient.used) {
      // The file list's own slot is passed over, since repair can restore the list; `list` is null
      // when there is no such slot, and then nothing is skipped on its account.
      if (&s == list || (s.indexValid && s.chainComplete)) continue;
      return sizes +
             ", and members' blocks lie outside the file: it was cut short or is "
             "damaged";
    }
    return sizes + ": an edit was cut short ('graphfile-pack repair' sets it right)";
  }
  return "the archive cannot be opened (damaged tables, or out of memory)";
}

unsigned Jobs(const Options& o) {
  if (o.jobs != 0) return o.jobs;
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

bool ReadFileList(nqArchive& archive, std::vector<std::string>* names) {
  names->clear();
  void* h = archive.OpenMember(nq::archive::kFileListName, nullptr);
  if (h == nullptr) return false;
  // The bytes grow as they arrive, so a size in a damaged entry allocates nothing.
  std::vector<char> bytes;
  std::vector<char> piece(nq::archive::kBlockSize);
  bool ok = true;
  for (;;) {
    // `count` goes in as the room in `piece` and comes back as the bytes read; 0 with success is
    // the end.
    uint32_t count = static_cast<uint32_t>(piece.size());
    ok = archive.ReadMember(h, piece.data(), &count);
    if (!ok || count == 0) break;
    bytes.insert(bytes.end(), piece.data(), piece.data() + count);
  }
  archive.CloseMember(h);
  if (!ok) return false;
  const size_t record = nq::archive::kFileListRecordSize;
  // An incomplete record at the end is dropped: two and a half records give two names.
  for (size_t at = 0; at + record <= bytes.size(); at += record) {
    // The length stops at record - 1, so a record without a NUL cannot run into the next.
    names->emplace_back(bytes.data() + at, strnlen(bytes.data() + at, record - 1));
  }
  return true;
}

std::vector<std::string> Select(const std::vector<std::string>& names,
                                const std::vector<std::string>& operands,
                                std::vector<std::string>* unmatched) {
  if (operands.empty()) return names;
  std::vector<bool> hit(operands.size(), false);
  std::vector<std::string> chosen;
  for (const std::string& n : names) {
    bool take = false;
    // The loop runs on after a match so that hit[] is set for each operand: for a.tga, the
    // operands "*.tga" and "a.tga" both count as matched, and the name is taken once.
    for (size_t i = 0; i < operands.size(); ++i) {
      const bool m = IsGlob(operands[i]) ? GlobMatch(operands[i], n) : SameName(operands[i], n);
      if (m) {
        hit[i] = true;
        take = true;
      }
    }
    if (take) chosen.push_back(n);
  }
  for (size_t i = 0; i < operands.size(); ++i) {
    if (!hit[i]) unmatched->push_back(operands[i]);
  }
  return chosen;
}

std::string FormatTime(const nqFileTime& t) {
  char s[40];
  std::snprintf(s, sizeof(s), "%04u-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return s;
}

Progress::Progress(const char* what, uint64_t total)
    : what_(what), total_(total), shown_(pf::IsTerminal(pf::StdStream::kError)), last_(-1) {}

Progress::~Progress() { Done(); }

// last_ is used without the lock, so calls on one Progress must not overlap. The bar is redrawn
// only when the percentage changes; 450 of 1000 gives 45 percent and 18 of the 40 marks.
void Progress::Update(uint64_t done) {
  if (!shown_ || total_ == 0) return;
  const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total_));
  if (percent == last_) return;
  last_ = percent;
  char bar[41];
  const int filled = percent * 40 / 100;
  std::memset(bar, '#', filled);
  std::memset(bar + filled, '.', 40 - filled);
  bar[40] = '\0';
  char line[80];
  std::snprintf(line, sizeof(line), "%-10s [%s] %3d%%", what_, bar, percent);
  std::lock_guard<std::mutex> hold(g_messages);
  g_bar = line;
  RedrawBar();
}

// Does nothing before the first drawn bar or on a second call, so the destructor adds no extra
// newline after an explicit Done. Updates after a Done that ended a bar draw nothing.
void Progress::Done() {
  if (!shown_ || last_ < 0) return;
  std::lock_guard<std::mutex> hold(g_messages);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  g_bar.clear();
  last_ = -1;
  shown_ = false;
}

// For 10 members this gives 10 + 1 + 16 = 27 slots, and for 1000 it gives 1000 + 1 + 250 = 1251.
uint32_t DefaultSlots(size_t members) {
  const uint64_t room = std::max<uint64_t>(16, members / 4);
  return static_cast<uint32_t>(std::min<uint64_t>(members + 1 + room, 0x3FFFFFF));
}

}  // namespace nqpack
