// libFuzzer target: arbitrary bytes as an archive file, read through nqArchive.
//
// The bytes are written to a file of their own and, behind a short host prefix with a
// trailer, to a second one. Each is opened (at base 0, which may follow the trailer, and
// the second also at its base directly); then "(filelist)" is loaded and every listed
// name (up to a bound), and a few fixed ones, is read in full with the stored-size
// output, sought at random and loaded into a MemoryFile; the four header queries run on
// both files. Invariants, any breach of which traps (a finding):
// - a read never delivers more than asked, nor more than the member's size in all;
// - a member read to its end without a failure delivers exactly its size;
// - a seek that succeeds puts the position where it was asked (clamped to 0 and the
//   size), and what is read there equals the bytes of the full read when that worked;
// - a MemoryFile load that succeeds holds exactly the member's size, and the bytes of
//   the full read.
// ASan and UBSan catch every access outside a buffer; libFuzzer's -timeout bounds each
// input, so a walk without bound shows up as a finding too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/memory_file.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string TempPath(const char* tag) {
  return "/tmp/nq_archive_fuzz_" + std::to_string(getpid()) + "_" + tag;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A small deterministic generator for the seek targets, seeded from the input.
struct Random {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

// Reads one member fully, then seeks around in it and loads it as a MemoryFile.
void Exercise(nqArchive& archive, const char* name, Random& random) {
  uint32_t stored = 0xFFFFFFFFu;
  void* m = archive.OpenMember(name, &stored);
  Check(m != nullptr || stored == 0);
  if (m == nullptr) return;
  const uint32_t size = archive.GetMemberSize(m);
  archive.GetMemberBlockCount(m);
  nqFileTime time;
  archive.GetMemberTime(m, &time);

  // The full read, in pieces of varying size (the whole member is kept only up to a
  // bound, for the comparisons below).
  constexpr uint32_t kKeep = 1u << 22;
  std::vector<uint8_t> whole;
  std::vector<uint8_t> piece(70000);
  uint64_t total = 0;
  bool complete = false;
  for (int i = 0; i < 4096; ++i) {
    uint32_t want = 1 + random.Next() % static_cast<uint32_t>(piece.size());
    uint32_t count = want;
    if (!archive.ReadMember(m, piece.data(), &count)) {
      Check(count <= want);
      break;
    }
    Check(count <= want);
    if (count == 0) {
      complete = true;
      break;
    }
    total += count;
    Check(total <= size);
    if (whole.size() < kKeep) whole.insert(whole.end(), piece.begin(), piece.begin() + count);
  }
  if (complete) Check(total == size);
  const bool known = complete && size <= kKeep;

  for (int i = 0; i < 24; ++i) {
    const int32_t distance = static_cast<int32_t>(random.Next() % (uint64_t{size} + 200)) - 100;
    const uint32_t origin = random.Next() % 3;
    const uint32_t before = archive.GetMemberPosition(m);
    if (!archive.SeekMember(m, distance, origin)) continue;
    int64_t target = distance + (origin == 1 ? int64_t{before} : origin == 2 ? int64_t{size} : 0);
    if (target < 0) target = 0;
    if (target > size) target = size;
    const uint32_t position = archive.GetMemberPosition(m);
    // A member that names no first block seeks like an empty one.
    const bool noBlocks = static_cast<MemberHandle*>(m)->firstBlock < 48;
    Check(position == target || ((size == 0 || noBlocks) && position == 0));
    uint8_t got[16];
    uint32_t count = sizeof got;
    if (archive.ReadMember(m, got, &count)) {
      Check(count <= sizeof got && position + uint64_t{count} <= size);
      if (known && count != 0) Check(std::memcmp(got, whole.data() + position, count) == 0);
    }
    uint32_t left = 0;
    archive.ReadMember(m, nullptr, &left);
  }
  archive.CloseMember(m);

  MemoryFile file;
  if (file.LoadFromArchive(&archive, name)) {
    Check(file.GetSize() == size);
    if (known) Check(size == 0 || std::memcmp(file.GetData(), whole.data(), size) == 0);
    file.Seek(random.Next());
    uint32_t delivered = 0;
    file.Read(piece.data(), 100, &delivered);
    Check(delivered <= 100);
  } else {
    Check(file.GetSize() == 0);
  }
}

void ExerciseArchive(nqArchive& archive, Random& random) {
  // The listed names, as far as "(filelist)" can be loaded.
  std::vector<std::string> names;
  MemoryFile list;
  if (list.LoadFromArchive(&archive, "(filelist)")) {
    for (uint32_t at = 0; at + 260 <= list.GetSize() && names.size() < 32; at += 260) {
      const char* record = reinterpret_cast<const char*>(list.GetData() + at);
      names.emplace_back(record, strnlen(record, 260));
    }
  }
  for (const char* fixed : {"(filelist)", "a", "m0", "data\\x.tga", "big.bin", "empty"}) {
    names.emplace_back(fixed);
  }
  for (const std::string& name : names) Exercise(archive, name.c_str(), random);
}

void Query(nqArchive& archive, const std::string& path, uint32_t offset) {
  archive.GetArchiveFlag(path.c_str(), offset);
  archive.GetArchiveHashTableSize(path.c_str(), offset);
  archive.GetArchiveVersion(path.c_str(), offset);
  archive.IsArchiveInFile(path.c_str(), offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string plain = TempPath("plain"), hosted = TempPath("hosted");
  constexpr uint32_t kBase = 37;
  Random random{size * 0x9E3779B97F4A7C15ull};
  for (size_t i = 0; i < size && i < 64; ++i) random.s = random.s * 31 + data[i];

  if (!WriteFile(plain, data, size)) return 0;
  std::vector<uint8_t> host(kBase, 0x5A);
  host.insert(host.end(), data, data + size);
  for (int i = 0; i < 4; ++i) host.push_back(static_cast<uint8_t>(kBase >> (8 * i)));
  if (!WriteFile(hosted, host.data(), host.size())) return 0;

  struct Attempt {
    const std::string* path;
    uint32_t offset;
  } attempts[] = {{&plain, 0}, {&hosted, 0}, {&hosted, kBase}};
  for (const Attempt& a : attempts) {
    nqArchive archive;
    if (archive.OpenArchive(a.path->c_str(), a.offset)) {
      Check(archive.GetArchiveCount() == 1);
      ExerciseArchive(archive, random);
      Check(archive.GetOpenMemberCount() == 0);
    }
    Query(archive, *a.path, a.offset);
    archive.CloseAllArchives();
  }
  return 0;
}
