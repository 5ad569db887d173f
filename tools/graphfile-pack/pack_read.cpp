// The verbs that read: list, extract, cat, verify and info.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "archive/archive.h"
#include "archive_scan.h"
#include "pack_tool.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/file.h"
#include "safe_path.h"

namespace pf = nq::platform;
namespace na = nq::archive;

namespace nqpack {
namespace {

// Opens `path` for reading in `archive`, or says why not.
bool OpenForReading(nqArchive& archive, const std::string& path) {
  if (archive.OpenArchive(path.c_str(), 0)) return true;
  Fail(path, WhyNotOpened(path));
  return false;
}

// Why the archive's members cannot be named.
std::string NoNames(nqArchive& archive) {
  // Reached once ReadFileList has failed. If the list's own member still opens, the list exists
  // and its contents are at fault; if not, there is no list to read.
  if (void* h = archive.OpenMember(na::kFileListName, nullptr)) {
    archive.CloseMember(h);
    return "its file list is damaged (it does not read back whole), so its members "
           "cannot be named";
  }
  return "the archive has no file list, so its members cannot be named (after an "
         "interrupted edit, 'graphfile-pack repair' restores it)";
}

// Needs an archive that is already open. It reports the failure itself, so List and Extract only
// have to return their exit code.
bool Names(nqArchive& archive, const std::string& path, std::vector<std::string>* names) {
  if (ReadFileList(archive, names)) return true;
  Fail(path, NoNames(archive));
  return false;
}

// High half first, two lower-case digits a byte: 0x0A gives "0a", and a 16-byte digest gives 32
// characters.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t v = 0;
    // n becomes the number of bytes that follow the lead byte, and v starts with the lead's own
    // payload bits. 0xC0 and 0xC1 could only start overlong forms and 0xF5 and above would pass
    // U+10FFFF, so they are rejected along with stray continuation bytes.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, v = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Six bits come from each following byte: C3 A9 starts with v = 3 and ends as 3 << 6 | 0x29
      // = 0xE9.
      v = (v << 6) | (d & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to the
    // surrogate 0xD800 and F4 90 80 80 to 0x110000. Two-byte forms need no test, as their lead
    // range already excludes overlong ones.
    if ((n == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
        (n == 3 && (v < 0x10000 || v > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// A JSON string. A name in UTF-8 goes out as it is; in any other name, bytes of 0x80
// and above are taken as Latin-1 characters, so that every line is valid JSON.
std::string Json(const std::string& s) {
  // Decided once for the whole string, so a single malformed sequence makes all bytes of 0x80 and
  // above go out escaped.
  const bool utf8 = IsUtf8(s);
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      char e[8];
      std::snprintf(e, sizeof(e), "\\u%04x", c);
      out += e;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Every member and its bytes through ReadMember; true when it delivered its whole size
// and every block inflated to its stated size.
bool ReadsWhole(nqArchive& archive, void* member, std::vector<uint8_t>& buffer,
                const std::function<bool(const uint8_t*, uint32_t)>& sink) {
  const uint32_t size = archive.GetMemberSize(member);
  uint32_t total = 0;
  for (;;) {
    // count goes in as the room in the buffer and comes back as the bytes delivered, so it has to
    // be set again on each pass.
    uint32_t count = static_cast<uint32_t>(buffer.size());
    if (!archive.ReadMember(member, buffer.data(), &count)) return false;
    if (count == 0) break;
    total += count;
    // The size test comes before the sink, so a block that would pass the member's size is never
    // handed on. An empty sink means the bytes are only counted.
    if (total > size || (sink && !sink(buffer.data(), count))) return false;
  }
  return total == size;
}

// The arguments from index `first` on: {archive, a, b} with 1 gives {a, b}. `first` must not
// exceed the number of arguments.
std::vector<std::string> Operands(const Options& o, size_t first) {
  return std::vector<std::string>(o.args.begin() + static_cast<long>(first), o.args.end());
}

}  // namespace

// Names come from the file list and sizes from opening each member; only the digest needs the
// scan, which is therefore run just for the long and JSON forms. A failed scan does not fail the
// listing: the digests are shown as dashes.
int List(const Options& o) {
  const std::string path = o.args[0];
  nqArchive archive;
  std::vector<std::string> names;
  if (!OpenForReading(archive, path) || !Names(archive, path, &names)) return kExitFailure;
  std::vector<std::string> unmatched;
  const std::vector<std::string> chosen = Select(names, Operands(o, 1), &unmatched);
  int code = kExitOk;
  ArchiveScan scan;
  std::string error;
  const bool scanned = (o.longList || o.json) && ScanArchive(path, 0, false, &scan, &error);
  for (const std::string& name : chosen) {
    uint32_t stored = 0;
    void* h = archive.OpenMember(name.c_str(), &stored);
    // One member that does not open is reported and the rest are still listed; only the exit code
    // remembers it.
    if (h == nullptr) {
      Fail(path, "member '" + name + "' is listed but cannot be opened by its name");
      code = kExitFailure;
      continue;
    }
    const uint32_t size = archive.GetMemberSize(h);
    nqFileTime t = {};
    archive.GetMemberTime(h, &t);
    archive.CloseMember(h);
    if (!o.longList && !o.json) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    const ScannedSlot* s = scanned ? scan.Find(name) : nullptr;
    const std::string md5 = s && s->indexValid ? Hex(s->index.digest, 16) : std::string(32, '-');
    // An empty member would divide by zero. 250 bytes stored for a size of 1000 give 25.0 here,
    // which the JSON form turns into the fraction 0.2500.
    const double ratio = size == 0 ? 0.0 : 100.0 * stored / size;
    if (o.json) {
      // One object a line, not an array. Json adds the quotes around the name itself, so the
      // format has none there.
      std::printf(
          "{\"name\":%s,\"size\":%u,\"stored\":%u,\"ratio\":%.4f,\"time\":\"%s\",\"md5\":\"%s\"}\n",
          Json(name).c_str(), size, stored, ratio / 100.0, FormatTime(t).c_str(), md5.c_str());
    } else {
      std::printf("%12u %12u %6.1f%%  %s  %s  %s\n", size, stored, ratio, FormatTime(t).c_str(),
                  md5.c_str(), name.c_str());
    }
  }
  for (const std::string& u : unmatched) {
    Fail(path, "no member matches '" + u + "'");
    code = kExitFailure;
  }
  return code;
}

// Sends one member to standard output. Unlike the other verbs that name members, it goes on when
// the file list cannot be read and then looks the name up as typed.
int Cat(const Options& o) {
  const std::string path = o.args[0];
  std::string name = o.args[1];
  nqArchive archive;
  if (!OpenForReading(archive, path)) return kExitFailure;
  // The name as the file list has it ('/' for '\', letters in either case), as the
  // other verbs take it; straight to the lookup when the list does not name it.
  std::vector<std::string> names, unmatched;
  // A pattern is not expanded: it skips the matching and is looked up literally. Of several hits
  // only the first is used.
  if (!IsGlob(name) && ReadFileList(archive, &names)) {
    const std::vector<std::string> hit = Select(names, {name}, &unmatched);
    if (!hit.empty()) name = hit.front();
  }
  void* h = archive.OpenMember(name.c_str(), nullptr);
  if (h == nullptr) {
    Fail(path, "no member '" + name + "'");
    return kExitFailure;
  }
  // Has to come before the first write, since a stream in text mode can alter newline bytes of the
  // member.
  pf::SetBinaryOutput();
  std::vector<uint8_t> buffer(na::kBlockSize);
  const bool ok = ReadsWhole(archive, h, buffer, [](const uint8_t* p, uint32_t n) {
    return std::fwrite(p, 1, n, stdout) == n;
  });
  archive.CloseMember(h);
  // The flush is tested first so that it runs even after a failed read, and so that an error on
  // bytes still buffered is noticed.
  if (std::fflush(stdout) != 0 || !ok) {
    Fail(path, "member '" + name + "': " +
                   (ok ? "cannot write standard output"
                       : "it cannot be read whole: " + ErrorText(pf::GetThreadError())));
    return kExitFailure;
  }
  return kExitOk;
}

// Each member gets two separate tests: its blocks are inflated and counted, and its digest is
// checked against the stored blocks. One can fail without the other, so both run and both can
// appear in the same line.
int Verify(const Options& o) {
  const std::string path = o.args[0];
  nqArchive archive;
  std::vector<std::string> names;
  if (!OpenForReading(archive, path)) return kExitFailure;
  if (!ReadFileList(archive, &names)) {
    Fail(path, NoNames(archive) + "; none was checked");
    return kExitFailure;
  }
  const std::vector<std::string> operands = Operands(o, 1);
  // A run without operands checks the file list itself too. Adding it to names also marks its slot
  // as named in the slot pass below.
  if (operands.empty()) names.push_back(na::kFileListName);
  std::vector<std::string> unmatched;
  const std::vector<std::string> chosen = Select(names, operands, &unmatched);
  size_t checked = 0, passed = 0, failed = 0, unchecked = 0;
  // The bar counts every member's bytes twice: once as they inflate, once as their
  // digest is taken.
  uint64_t total = 0, done = 0;
  for (const std::string& name : chosen) {
    // A first pass sums the sizes, so a member of 1000 bytes adds 2000. One that does not open
    // adds nothing, and the main loop does not advance the bar for it either.
    if (void* h = archive.OpenMember(name.c_str(), nullptr)) {
      total += 2 * uint64_t{archive.GetMemberSize(h)};
      archive.CloseMember(h);
    }
  }
  Progress progress("verifying", total);
  std::vector<uint8_t> buffer(na::kBlockSize);
  for (const std::string& name : chosen) {
    ++checked;
    void* h = archive.OpenMember(name.c_str(), nullptr);
    std::string problem;
    if (h == nullptr) {
      problem = "listed, but it cannot be opened by its name";
    } else {
      const uint64_t size = archive.GetMemberSize(h);
      const uint64_t start = done;
      const bool whole = ReadsWhole(archive, h, buffer, [&](const uint8_t*, uint32_t n) {
        progress.Update(done += n);
        return true;
      });
      archive.CloseMember(h);
      // Set from the start, not from what was read, so a member that fails early still takes its
      // full share of the bar: failing at 300 of 1000 bytes, it jumps to start + 1000 before the
      // digest adds the second 1000.
      done = start + size;
      const bool digest = archive.VerifyMember(path.c_str(), name.c_str());
      progress.Update(done += size);
      if (!digest) problem = "its MD5 digest does not match its stored blocks";
      if (!whole) {
        if (!problem.empty()) problem += "; ";
        problem += "its blocks do not inflate to the member's size";
      }
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      Print("FAILED  " + name + ": " + problem);
    }
  }
  progress.Done();
  // An operand without a match counts as failed but not as checked, so passed and failed can add
  // up to more than checked.
  for (const std::string& u : unmatched) {
    ++failed;
    std::printf("FAILED  %s: no such member\n", u.c_str());
  }
  if (operands.empty()) {
    // Members the file list does not name cannot be checked by name: say so.
    ArchiveScan scan;
    std::string error;
    if (ScanArchive(path, 0, false, &scan, &error)) {
      std::vector<bool> named(scan.used.size(), false);
      for (const std::string& n : names) {
        // Find returns a pointer into scan.used, so the difference is the slot's index there.
        // scan.used must not change while this holds.
        if (const ScannedSlot* s = scan.Find(n)) named[s - scan.used.data()] = true;
      }
      for (size_t i = 0; i < scan.used.size(); ++i) {
        if (named[i]) continue;
        ++unchecked;
        std::printf("NOT CHECKED  slot %u: no name for it in the file list\n", scan.used[i].slot);
      }
    } else {
      // A failed scan counts as one unchecked item, which keeps the run from ending in success
      // with the slots unexamined.
      ++unchecked;
      std::printf("NOT CHECKED  the slots: %s\n", error.c_str());
    }
  }
  std::printf("%s: %zu checked, %zu passed, %zu failed, %zu not checked\n", path.c_str(), checked,
              passed, failed, unchecked);
  return (failed == 0 && unchecked == 0) ? kExitOk : kExitFailure;
}

int Info(const Options& o) {
  const std::string path = o.args[0];
  ArchiveScan scan;
  std::string error;
  if (!ScanArchive(path, 0, false, &scan, &error)) {
    Fail(path, WhyNotOpened(path));
    return kExitFailure;
  }
  nqArchive archive;
  const uint32_t flag = archive.GetArchiveFlag(path.c_str(), 0);
  const uint32_t slots = archive.GetArchiveHashTableSize(path.c_str(), 0);
  const uint32_t version = archive.GetArchiveVersion(path.c_str(), 0);
  const bool inFile = archive.IsArchiveInFile(path.c_str(), scan.base);
  std::vector<std::string> names;
  // False when the archive does not open as well as when its list cannot be read. Neither ends the
  // verb: the list is printed as "none" and the other figures still appear.
  const bool listed = archive.OpenArchive(path.c_str(), 0) && ReadFileList(archive, &names);

  // The bytes of the data area that some chain covers (header and payload of each
  // block, each counted once).
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const ScannedSlot& s : scan.used) {
    for (const ScannedBlock& b : s.chain) {
      // A half-open range from the block's header to the end of its payload. Widening the offset
      // first keeps the sum from wrapping near 4 GiB.
      spans.push_back({b.offset, uint64_t{b.offset} + na::kBlockHeaderSize + b.header.storedSize});
    }
  }
  std::sort(spans.begin(), spans.end());
  uint64_t covered = 0, reach = 0;
  for (const auto& sp : spans) {
    // With the spans sorted by start, only the part beyond the furthest end so far is new. [100,
    // 200) and [150, 260) add 100 and then 60, and a block met twice adds nothing the second time.
    const uint64_t from = std::max(sp.first, reach);
    if (sp.second > from) covered += sp.second - from;
    reach = std::max(reach, sp.second);
  }
  const uint64_t dataStart = scan.DataStart();
  const uint64_t dataSize = scan.header.archiveSize - dataStart;
  const uint32_t used = static_cast<uint32_t>(scan.used.size());
  std::printf("archive       %s\n", path.c_str());
  std::printf("version       0x%08X\n", version);
  std::printf("flag          %u (0x%08X)\n", flag, flag);
  if (scan.base == 0) {
    std::printf("base          0 (a file of its own)\n");
  } else {
    std::printf("base          %u (inside a host file, with its trailer)\n", scan.base);
  }
  std::printf("in host file  %s\n", inFile ? "yes" : "no");
  std::printf("file size     %llu bytes\n", static_cast<unsigned long long>(scan.fileSize));
  std::printf("archive size  %u bytes\n", scan.header.archiveSize);
  // The min keeps the unsigned subtraction from wrapping if more slots are in use than the table
  // size says.
  std::printf("slots         %u: %u used, %u free\n", slots, used, slots - std::min(slots, used));
  if (listed) {
    std::printf("file list     %zu names\n", names.size());
  } else {
    std::printf("file list     none\n");
  }
  std::printf("data area     at %llu, %llu bytes\n", static_cast<unsigned long long>(dataStart),
              static_cast<unsigned long long>(dataSize));
  std::printf("unreferenced  %llu bytes (no member's blocks cover them)\n",
              static_cast<unsigned long long>(dataSize - std::min(dataSize, covered)));
  return kExitOk;
}

// Works in two stages. The plan, on one thread, drops repeats, unsafe names and broken chains and
// limits the total output; then workers write what is left. A member that fails does not stop the
// others, and the exit code reports it at the end.
int Extract(const Options& o) {
  const std::string path = o.args[0];
  nqArchive archive;
  std::vector<std::string> names;
  if (!OpenForReading(archive, path) || !Names(archive, path, &names)) return kExitFailure;
  names.erase(std::remove(names.begin(), names.end(), std::string(na::kFileListName)), names.end());
  std::vector<std::string> unmatched;
  const std::vector<std::string> chosen = Select(names, Operands(o, 1), &unmatched);
  int code = kExitOk;
  for (const std::string& u : unmatched) {
    Fail(path, "no member matches '" + u + "'");
    code = kExitFailure;
  }
  const std::string target = o.outDir.empty() ? std::string(".") : o.outDir;
  std::string reason;
  if (!MakeDirectories(target, &reason)) {
    Fail(target, reason);
    return kExitFailure;
  }
  ArchiveScan scan;
  std::string error;
  // Required here, unlike in List, because the slots and block chains that the plan is checked
  // against come from it.
  if (!ScanArchive(path, 0, false, &scan, &error)) {
    Fail(path, error);
    return kExitFailure;
  }

  // The plan: safe names only, and no more output than the blocks can honestly hold.
  struct Job {
    std::string name;
    std::vector<std::string> elements;
    uint32_t size;
    // Points into scan.used, so scan must stay unchanged for as long as the jobs are in use.
    const ScannedSlot* slot;
  };
  std::vector<Job> jobs;
  std::set<uint32_t> slots;  // a member listed more than once is extracted once
  size_t repeats = 0;
  for (const std::string& name : chosen) {
    Job j{name, {}, 0, scan.Find(name)};
    // Repeats are told by slot number, not by text, so two spellings that lead to one slot count
    // as one member. A name without a slot passes on to the checks below.
    if (j.slot != nullptr && !slots.insert(j.slot->slot).second) {
      ++repeats;
      continue;
    }
    if (!SplitSafeName(name, &j.elements, &reason)) {
      Fail(path, "member '" + name + "' refused: " + reason);
      code = kExitFailure;
      continue;
    }
    if (j.slot == nullptr || !j.slot->indexValid) {
      Fail(path, "member '" + name + "' is listed but not in the archive");
      code = kExitFailure;
      continue;
    }
    if (!j.slot->chainComplete) {
      // Read anyway, a chain that loops would deliver a block again and again before
      // the reader finds out at the member's end: far more output than the archive
      // holds.
      Fail(path, "member '" + name +
                     "' not extracted: its chain of blocks is broken (it loops, leaves the "
                     "data area or disagrees with the member's size)");
      code = kExitFailure;
      continue;
    }
    j.size = j.slot->index.uncompressedSize;
    jobs.push_back(j);
  }
  std::map<uint32_t, uint32_t> uses;  // block offset -> members whose chain holds it
  uint64_t cap = 0;
  for (const Job& j : jobs) {
    for (const ScannedBlock& b : j.slot->chain) {
      // Only the first member to hold a block adds its size: a block of 4096 bytes in three chains
      // adds 4096 to cap and ends with a use count of 3.
      if (uses[b.offset]++ == 0) cap += b.header.uncompressedSize;
    }
  }
  if (repeats > 0) {
    Warn(path, std::to_string(repeats) +
                   " name(s) of the file list name a member listed before; each member is "
                   "extracted once");
  }
  // Members that share no block are accepted first, so those that do share compete only for the
  // room left under cap.
  std::vector<bool> accepted(jobs.size(), false);
  uint64_t planned = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    bool shared = false;
    for (const ScannedBlock& b : jobs[i].slot->chain) shared = shared || uses[b.offset] > 1;
    if (!shared) {
      accepted[i] = true;
      planned += jobs[i].size;
    }
  }
  // One line for each of the first few members, then the counts: a hostile list may
  // name thousands.
  const size_t kShown = 10;
  size_t sharing = 0, refused = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (accepted[i]) continue;
    // The count goes on past kShown although the lines stop, because the totals printed after the
    // loop need it.
    if (sharing++ < kShown) {
      Warn(path, "member '" + jobs[i].name + "' shares blocks with other members");
    }
    // With cap 10000 and 6000 planned, a sharing member of 3000 is accepted and raises the plan to
    // 9000; a second of 3000 is refused, yet a later one of 1000 would still fit.
    if (planned + jobs[i].size <= cap) {
      accepted[i] = true;
      planned += jobs[i].size;
    } else {
      if (refused++ < kShown) {
        Fail(path, "member '" + jobs[i].name + "' not extracted: the output would pass the " +
                       std::to_string(cap) + " bytes that the members' blocks can hold");
      }
      code = kExitFailure;
    }
  }
  if (sharing > kShown) {
    Warn(path, std::to_string(sharing) + " members share blocks with others in all");
  }
  if (refused > kShown) {
    Fail(path, std::to_string(refused) +
                   " members in all not extracted: the output would pass "
                   "the " +
                   std::to_string(cap) + " bytes that the members' blocks can hold");
  }
  // Holds pointers into jobs, so jobs must not grow from here on.
  std::vector<const Job*> run;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (accepted[i]) run.push_back(&jobs[i]);
  }

  // One archive object per worker.
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> written{0};
  std::atomic<bool> failed{false};
  Progress progress("extracting", planned);
  // Captures by reference, so all threads must be joined before these locals go away. Workers
  // share the atomics and the progress bar and only read the plan; they set `failed` and leave the
  // plain int `code` alone.
  auto work = [&] {
    nqArchive mine;
    if (!mine.OpenArchive(path.c_str(), 0)) {
      Fail(path, WhyNotOpened(path));
      failed = true;
      return;
    }
    std::vector<uint8_t> buffer(na::kBlockSize);
    // The atomic increment gives each index to exactly one worker, and a worker that is done early
    // simply takes the next.
    for (size_t i; (i = next++) < run.size();) {
      const Job& j = *run[i];
      std::string out, why;
      if (!PrepareOutputPath(target, j.elements, o.overwrite, &out, &why)) {
        Fail(path, "member '" + j.name + "' not extracted: " + why);
        failed = true;
        continue;
      }
      void* h = mine.OpenMember(j.name.c_str(), nullptr);
      if (h == nullptr) {
        Fail(path, "member '" + j.name + "' cannot be opened by its name");
        failed = true;
        continue;
      }
      // Without overwrite the create itself refuses an existing file, so one that appears after
      // PrepareOutputPath returned is not replaced.
      pf::FileHandle f = pf::FileOpen(out.c_str(), pf::kGenericWrite, 0,
                                      o.overwrite ? pf::kCreateAlways : pf::kCreateNew);
      if (f == nullptr) {
        Fail(out, "cannot create it: " + ErrorText(pf::GetThreadError()));
        mine.CloseMember(h);
        failed = true;
        continue;
      }
      uint32_t writeError = 0;
      const bool ok = ReadsWhole(mine, h, buffer, [&](const uint8_t* p, uint32_t n) {
        uint32_t done = 0;
        if (!pf::FileWrite(f, p, n, &done) || done != n) {
          writeError = pf::GetThreadError();
          return false;
        }
        progress.Update(written += n);
        return true;
      });
      // Taken before the two closes, which could change the thread's error.
      const uint32_t readError = pf::GetThreadError();
      mine.CloseMember(h);
      const bool closed = pf::FileClose(f);
      if (!ok || !closed) {
        // A partly written file is not left behind. It is deleted only after the close, as some
        // platforms refuse to delete an open file.
        pf::FileDelete(out.c_str());
        Fail(out, writeError != 0 || !closed
                      ? "cannot write it: " + ErrorText(writeError)
                      : "member '" + j.name + "' cannot be read whole: " + ErrorText(readError));
        failed = true;
      }
    }
  };
  // At least one and no more than there are members. The calling thread is one of them, so four
  // workers start three threads; with nothing to extract, the single worker finds no index and
  // returns.
  const size_t workers = std::max<size_t>(1, std::min<size_t>(Jobs(o), run.size()));
  std::vector<std::thread> pool;
  for (size_t i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  progress.Done();
  // `failed` carries the workers' errors and `code` those of the plan.
  return failed ? kExitFailure : code;
}

}  // namespace nqpack
