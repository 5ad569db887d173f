// Parallel packing: disk files stored as members of the writable archive, their blocks
// coded on several threads and appended in order, so that the archive is byte for byte
// what AddFile writes member by member (and what one thread writes).
//
// The pipeline has three parts. One reader thread opens the sources in order, takes
// each one's size and time as StoreFileMember does, and reads its pieces of 65536
// bytes into a bounded ring; coder threads code the pieces as blocks (BlockDeflater,
// archive/block_codec.h); the calling thread appends the coded blocks in order with
// nqArchive::AppendEncodedBlock and ends each member with FinishMember. The coders also
// carry each member's MD5 on, in block order, so that the calling thread only writes.
// The ring holds sixteen pieces per coder (at most 2 MiB each), so memory does not grow
// with the members' sizes and one piece that codes slowly does not hold up the others.
// With one thread, everything runs on the calling thread and no thread is started.
//
// Each member is checked as AddFile checks it, before any of its blocks is written: a
// name that could never be looked up is refused (AddFile would store it unreachable), a
// name already found in an opened archive is refused (kErrorFileExists), as is a
// member when the archive has no free slot left (kErrorCannotMake, as the storing
// operations of the archive answer; nothing is stored for it). A source is opened for
// reading with reads shared; it must be smaller than 4 GiB. A source that delivers
// fewer bytes than its size at open (it shrank, or a read failed) fails its member;
// the blocks already appended for it stay in the data area unreferenced, as after a
// failed AddFile. A failed member does not stop the others.
//
// Threads: Store runs on the calling thread, which must own the nqArchive's writable
// archive for the whole call (no other thread may add to it meanwhile). The progress
// callback runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fileio/nq_file.h"

class nqArchive;

namespace nq::archive {

// One disk file to store.
struct StoreItem {
  std::string sourcePath;
  std::string memberName;  // stored as given: at most 259 bytes, no leading '.', '/', '\'
  bool fixedTime = false;  // true: `time` instead of the source's last-write time
  nqFileTime time = {};
};

enum class StoreStatus {
  kStored,
  kExists,       // a member of that name is in an opened archive (kErrorFileExists)
  kNoSlot,       // the archive's hash table is full (kErrorCannotMake)
  kBadName,      // empty, or longer than 259 bytes
  kOpenFailed,   // the source cannot be opened (error: the system's reason)
  kTooLarge,     // the source has 4 GiB or more
  kReadFailed,   // the source delivered fewer bytes than its size
  kWriteFailed,  // the archive refused a block or the member's entries (error: why)
  kNotWritable,  // no writable archive is open (kErrorFileNotFound / kErrorFileReadOnly)
};

struct StoreOutcome {
  StoreStatus status = StoreStatus::kStored;
  uint32_t error = 0;        // the Win32 error number behind a failure
  uint32_t size = 0;         // the member's bytes
  uint64_t storedBytes = 0;  // payload bytes written for it
};

// Called after each member with the number of members and source bytes handled so far.
using StoreProgress = std::function<void(size_t members, uint64_t bytes)>;

// Stores `items` in their order into the writable archive `archivePath` of `archive`
// (the one EditArchive opened), coding on `threads` threads (0 counts as 1).
// `outcomes` (may be null) receives one entry per item. True when every item was
// stored.
bool StoreFiles(nqArchive* archive, const char* archivePath, const std::vector<StoreItem>& items,
                unsigned threads, std::vector<StoreOutcome>* outcomes,
                const StoreProgress& progress = {});

// A short text for a status ("stored", "a member of that name exists", ...).
const char* StoreStatusText(StoreStatus status);

}  // namespace nq::archive
