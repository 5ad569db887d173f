/*
 * Builds an archive image in memory for tests: a 40-byte header, a table of 16-byte hash entries,
 * a table of 48-byte index entries, then the data area with each member's chain of blocks. Add
 * only collects members; Build cuts them into pieces, codes and hashes them, and records where
 * everything went. Layout answers from that record, so it needs a Build or BuildIn first. The free
 * functions at the end read and patch such images, hash names and make repeatable test content.
 */
#include "support/archive_builder.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "archive/md5.h"

namespace nqtest {

namespace {

constexpr uint32_t kPiece = 65536;

void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The 1280 words of the name hash: five rows of 256, filled column by column.
std::vector<uint32_t> KeyTable() {
  std::vector<uint32_t> t(1280);
  uint32_t seed = 0x00100001;
  for (int column = 0; column < 256; ++column) {
    for (int row = 0; row < 5; ++row) {
      // Each word takes two generator steps, the first for its high half and the second for its
      // low half. The first step gives 2446790 (0x2555C6), so word 0 starts with 0x55C6. The seed
      // runs on from word to word, so swapping the loops would change the table.
      const uint32_t a = (seed * 125 + 3) % 0x2AAAAB;
      const uint32_t b = (a * 125 + 3) % 0x2AAAAB;
      t[row * 256 + column] = ((a & 0xFFFF) << 16) | (b & 0xFFFF);
      seed = b;
    }
  }
  return t;
}

struct Coded {
  uint8_t compressed;
  Bytes payload;
};

Coded Code(const uint8_t* data, uint32_t size, BlockMode mode) {
  if (mode != BlockMode::kPlain) {
    // In kAuto the output area is exactly one piece, so compress2 reports Z_BUF_ERROR when the
    // result does not fit and the piece is stored plain. A short piece that grows but still fits
    // stays compressed.
    uLongf length = mode == BlockMode::kCompressed ? compressBound(size) : kPiece;
    Bytes out(length);
    const int result = compress2(out.data(), &length, data, size, Z_DEFAULT_COMPRESSION);
    if (result == Z_OK) {
      out.resize(length);
      return {1, out};
    }
    if (result != Z_BUF_ERROR) throw std::runtime_error("compress2 failed");
  }
  return {0, Bytes(data, data + size)};
}

}  // namespace

ArchiveBuilder::ArchiveBuilder(uint32_t slots, uint32_t flag) : slots_(slots), flag_(flag) {}

ArchiveBuilder& ArchiveBuilder::Add(const std::string& name, const Bytes& data, BlockMode mode,
                                    const nqFileTime& time, bool listed) {
  members_.push_back(Member{name, data, mode, time, listed});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::WithoutFileList() {
  fileList_ = false;
  return *this;
}

ArchiveBuilder& ArchiveBuilder::FileListTime(const nqFileTime& time) {
  fileListTime_ = time;
  return *this;
}

Bytes ArchiveBuilder::Build() {
  std::vector<Member> all = members_;
  if (all.size() > slots_) throw std::runtime_error("more members than slots");
  if (fileList_ && all.size() < slots_) {
    Bytes list;
    for (const Member& m : members_) {
      if (!m.listed) continue;
      char record[260] = {};
      // Copying at most 259 characters into the zeroed record keeps a final zero; a longer name is
      // cut.
      std::strncpy(record, m.name.c_str(), 259);
      list.insert(list.end(), record, record + 260);
    }
    all.push_back(Member{"(filelist)", list, BlockMode::kAuto, fileListTime_, false});
  }

  const uint32_t hashTable = 40, indexTable = 40 + 16 * slots_;
  Bytes hashes(16 * slots_, 0), index(48 * slots_, 0), data;
  // The archive offset of the next block header. It must advance in step with `data`, since block
  // offsets and chain links are taken from it.
  uint32_t end = DataArea();
  layouts_.clear();
  for (uint32_t slot = 0; slot < all.size(); ++slot) {
    const Member& m = all[slot];
    MemberLayout layout;
    layout.slot = slot;
    layout.hashEntry = hashTable + 16 * slot;
    layout.indexEntry = indexTable + 48 * slot;
    nq::archive::Md5Context md5;
    nq::archive::Md5Start(&md5);
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    // A 70000-byte member gives pieces of 65536 and 4464. An empty one gives none, so its block
    // count and first block offset are 0.
    for (uint32_t at = 0; at < size; at += kPiece) {
      const uint32_t n = size - at < kPiece ? size - at : kPiece;
      const Coded c = Code(m.data.data() + at, n, m.mode);
      const uint32_t stored = static_cast<uint32_t>(c.payload.size());
      const bool last = at + n == size;
      layout.blocks.push_back(end);
      data.push_back(c.compressed);
      data.insert(data.end(), 3, 0);
      Append32(data, n);
      Append32(data, stored);
      // The next header follows this 16-byte header and its payload; 0 ends the chain.
      Append32(data, last ? 0 : end + 16 + stored);
      data.insert(data.end(), c.payload.begin(), c.payload.end());
      // The digest covers the payloads as stored, after compression, and leaves out the block
      // headers.
      nq::archive::Md5Update(&md5, c.payload.data(), c.payload.size());
      end += 16 + stored;
    }
    uint8_t digest[16];
    nq::archive::Md5Finish(&md5, digest);

    Bytes h;
    Append32(h, FormatHash(1, m.name));
    Append32(h, FormatHash(2, m.name));
    Append32(h, 1);
    Append32(h, layout.indexEntry);
    std::memcpy(&hashes[16 * slot], h.data(), 16);

    Bytes e;
    Append32(e, 1);  // used byte 1, then three zero bytes
    Append32(e, size);
    // Rounds up: 65536 bytes make 1 block, 65537 make 2.
    Append32(e, (size + kPiece - 1) / kPiece);
    Append32(e, layout.blocks.empty() ? 0 : layout.blocks.front());
    e.insert(e.end(), digest, digest + 16);
    for (uint16_t field : {m.time.year, m.time.month, m.time.dayOfWeek, m.time.day, m.time.hour,
                           m.time.minute, m.time.second, m.time.milliseconds}) {
      Append16(e, field);
    }
    std::memcpy(&index[48 * slot], e.data(), 48);
    layouts_.emplace_back(m.name, layout);
  }

  Bytes out;
  Append32(out, 40);
  out.insert(out.end(), {'N', 'Q', 'A', 'C'});
  Append32(out, 0x00010000);
  Append32(out, flag_);
  // `end` is now past the last block, so it equals the length of the whole archive.
  Append32(out, end);
  Append32(out, hashTable);
  Append32(out, indexTable);
  Append32(out, slots_);
  Append32(out, slots_);
  Append32(out, 0);
  out.insert(out.end(), hashes.begin(), hashes.end());
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Offsets inside the archive and in Layout are not shifted; add host.size() to find them in the
// result.
Bytes ArchiveBuilder::BuildIn(const Bytes& host) {
  Bytes out = host;
  const Bytes archive = Build();
  out.insert(out.end(), archive.begin(), archive.end());
  Append32(out, static_cast<uint32_t>(host.size()));
  return out;
}

// With duplicate names the first one added is found. The next Build invalidates the reference.
const MemberLayout& ArchiveBuilder::Layout(const std::string& name) const {
  for (const auto& entry : layouts_) {
    if (entry.first == name) return entry.second;
  }
  throw std::runtime_error("no member " + name);
}

uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
         uint32_t{b.at(at + 3)} << 24;
}

void Put32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t FormatHash(uint32_t type, const std::string& name) {
  static const std::vector<uint32_t> table = KeyTable();
  uint32_t h = 0x7FED7FED, s = 0xEEEEEEEE;
  for (char ch : name) {
    int32_t c = static_cast<signed char>(ch);
    if (c >= 'a' && c <= 'z') c -= 32;
    // A byte from 0x80 up is negative here and reaches into the row before: type 1 with 0xFF reads
    // word 255. Type 0 would therefore index out of range.
    h = table[static_cast<size_t>(static_cast<int32_t>(type * 256) + c)] ^ (h + s);
    s = static_cast<uint32_t>(c) + h + 33 * s + 3;
  }
  return h;
}

Bytes Compressible(size_t size, uint32_t seed) {
  static const char kWords[][8] = {"pixel ", "alpha ", "row ", "block ", "texture", "\n",
                                   "0123 ",  "map ",   "zz",   "name=",  "  "};
  Bytes out;
  out.reserve(size);
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // The low bits of this generator repeat quickly, so the word is picked from the higher ones.
    const char* w = kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    for (const char* p = w; *p != '\0' && out.size() < size; ++p) out.push_back(uint8_t(*p));
  }
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  Bytes out(size);
  // The sum cannot be zero for any 32-bit seed; a zero state would stay zero through the shifts.
  uint64_t x = seed + 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace nqtest
