// A read-only look at an archive file's layout, straight from its bytes: the header,
// the used slots with their index entries, and each member's block chain. The tool
// uses it where the archive object has no query: the bytes no member references
// (info), the blocks that members share (the extraction cap), and the state an edit
// left behind when it was cut short (repair).
//
// Every walk is bounded: a chain stops at the member's block count, at an offset
// outside the data area, at a block already seen in the same chain, or at a block
// header that disagrees with the member's layout; nothing is read outside the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"

namespace nqpack {

struct ScannedBlock {
  uint32_t offset;
  nq::archive::BlockHeader header;
};

struct ScannedSlot {
  uint32_t slot;
  nq::archive::HashTableEntry hash;
  nq::archive::FileIndexEntry index;  // zero when the hash entry names no index entry
  bool indexValid;
  std::vector<ScannedBlock> chain;  // as far as it passes the checks
  bool chainComplete;               // the chain ends where the entry says it does
};

// Where the archive's header was found.
enum class BaseFrom { kStart, kGiven, kTrailer, kSearch };

struct ArchiveScan {
  uint32_t base = 0;
  BaseFrom baseFrom = BaseFrom::kStart;
  uint64_t fileSize = 0;
  nq::archive::ArchiveHeader header = {};
  bool sizeMatches = false;  // archiveSize fits the file (and its trailer)
  std::vector<ScannedSlot> used;
  nq::archive::HashKeyTable keys = {};

  uint64_t DataStart() const { return nq::archive::DataAreaOffset(header.hashTableCount); }
  // The archive offset just past the furthest block of any chain as far as it was
  // walked (the tables' end when there is none), with `skip` left out.
  uint64_t ReferencedEnd(const ScannedSlot* skip) const;
  // The slot whose hash pair is that of `name` as stored (not trimmed), or null.
  const ScannedSlot* Find(const std::string& name) const;
};

// Reads the layout of the archive in `path`. The base is found as the open operations
// find it (0, or the file's last 4 bytes), or taken from `base` when that is not 0.
// With `lenient`, a header whose archiveSize no longer fits the file is accepted (and
// sizeMatches is false), and when neither place holds a header the file is searched
// for one. False with the reason when no archive header is found.
bool ScanArchive(const std::string& path, uint32_t base, bool lenient, ArchiveScan* scan,
                 std::string* error);

}  // namespace nqpack
