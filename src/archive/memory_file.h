// MemoryFile: one whole archive member held in memory, with a read position.
//
// LoadFromArchive reads a member through nqArchive's member operations; the write side
// stores a MemoryFile into an archive under its name and time (AddMemoryFile). The bytes
// live on the ordinary heap, not in the archive's pool. No lock of its own: one thread
// at a time.
#pragma once

#include <cstdint>
#include <string>

#include "fileio/nq_file.h"

class nqArchive;

class MemoryFile final {
 public:
  // Empty: size and position 0, no data, empty name, zero time.
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Size and position 0, data freed, name empty; the time is kept.
  void Clear();
  // Loads the member `name` of `archive` whole. 1 with the member's bytes, size and
  // time and the position at 0. 0, empty, when the member is missing (the name is then
  // kept), the array cannot be had, a read fails, or the member's chain does not
  // deliver exactly its stated size. The array grows as bytes arrive, so a size that
  // the archive cannot back is never allocated on the strength of its entry alone.
  bool LoadFromArchive(nqArchive* archive, const char* name);
  // Takes a copy of `size` bytes as the content, under `name` with `time`; the
  // position goes to 0. 0 (and empty) when the copy cannot be allocated or `data` is
  // null while `size` is not 0.
  bool Assign(const char* name, const void* data, uint32_t size, const nqFileTime& time);

  uint32_t GetSize() const { return size_; }
  const char* GetName() const { return name_.c_str(); }
  nqFileTime GetTime() const { return time_; }
  uint32_t GetPosition() const { return position_; }
  // The held bytes, or null when empty.
  const uint8_t* GetData() const { return data_; }

  // Delivers min(count, size - position) bytes and advances; *delivered (may be null)
  // receives the number. 0 when nothing is held or `destination` is null.
  bool Read(void* destination, uint32_t count, uint32_t* delivered);
  // Moves the position to `position`, or to the size when that is smaller.
  void Seek(uint32_t position);

 private:
  nqFileTime time_;
  uint32_t size_;
  std::string name_;
  uint32_t position_;
  uint8_t* data_;
};
