// A test-side archive builder, written from the archive's byte layout alone (it shares
// no code with src/archive except MD5): it lays out members the way a writer does, so
// that the reader can be tested before any writer exists, and the writer can later be
// compared with it byte for byte.
//
// Members go into the slots 0, 1, 2... in the order they were added; their blocks follow
// each other in the data area in the same order. "(filelist)", listing every listed
// member, is stored last in the next free slot, unless the builder is told not to or
// no slot is left. Each piece of 65536 bytes is coded as compress2 at the default level
// into a 65536-byte area, or stored plain when that does not fit; a mode can force
// either. After Build, Layout() tells where everything went, so that a test can damage
// one chosen field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileio/nq_file.h"  // nqFileTime

namespace nqtest {

using Bytes = std::vector<uint8_t>;

enum class BlockMode {
  kAuto,        // compressed when the zlib form fits in 65536 bytes, else plain
  kPlain,       // always plain
  kCompressed,  // always compressed (the payload may then be longer than 65536)
};

// Where Build put one member (archive offsets, counted from the archive's first byte).
struct MemberLayout {
  uint32_t slot = 0;
  uint32_t hashEntry = 0;        // offset of its HashTableEntry
  uint32_t indexEntry = 0;       // offset of its FileIndexEntry
  std::vector<uint32_t> blocks;  // offsets of its block headers, in chain order
};

class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(uint32_t slots, uint32_t flag = 0);

  // Adds a member (listed in "(filelist)" unless `listed` is false).
  ArchiveBuilder& Add(const std::string& name, const Bytes& data, BlockMode mode = BlockMode::kAuto,
                      const nqFileTime& time = {}, bool listed = true);
  ArchiveBuilder& Add(const std::string& name, const std::string& text) {
    return Add(name, Bytes(text.begin(), text.end()));
  }
  // No "(filelist)" member at all.
  ArchiveBuilder& WithoutFileList();
  ArchiveBuilder& FileListTime(const nqFileTime& time);

  // The bytes of a plain archive file.
  Bytes Build();
  // `host`, then the archive, then the 4-byte trailer holding host.size() (the base).
  Bytes BuildIn(const Bytes& host);

  // Valid after Build: the layout of a member by the name it was added under, and of
  // "(filelist)".
  const MemberLayout& Layout(const std::string& name) const;
  uint32_t DataArea() const { return 40 + 64 * slots_; }

 private:
  struct Member {
    std::string name;
    Bytes data;
    BlockMode mode;
    nqFileTime time;
    bool listed;
  };
  uint32_t slots_;
  uint32_t flag_;
  bool fileList_ = true;
  nqFileTime fileListTime_ = {};
  std::vector<Member> members_;
  std::vector<std::pair<std::string, MemberLayout>> layouts_;
};

// Little-endian access to a byte image.
uint32_t Get32(const Bytes& b, size_t at);
void Put32(Bytes& b, size_t at, uint32_t value);

// The name hash of the format, for types 1 and 2.
uint32_t FormatHash(uint32_t type, const std::string& name);

// Deterministic content: `Compressible` repeats short runs of text-like bytes, `Noise`
// does not compress at all.
Bytes Compressible(size_t size, uint32_t seed);
Bytes Noise(size_t size, uint32_t seed);

}  // namespace nqtest
