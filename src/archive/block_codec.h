// Block coding: the one seam through which the archive inflates and deflates its
// 64 KiB blocks. Nothing else in the archive calls the compression library.
//
// Inflating: a block's payload is one complete zlib stream (RFC 1950) that must yield
// exactly the block header's uncompressedSize bytes. BlockInflater keeps its stream
// state between blocks (reset, not rebuilt), so a sequential read costs no allocation
// per block. Its answer is the same as one-shot uncompress into an area of exactly
// that size, with the output size checked: a stream that is damaged, incomplete, or
// that ends early or would go on past the area is refused.
//
// Deflating (written by the write side): each piece of at most 65536 bytes is coded as
// compress2 at the default level would code it into a 65536-byte area; when the coded
// form does not fit, the piece is stored plain.
//
// Thread-safety: an inflater or encoder object is used by one thread at a time (the
// archive object uses its own under its lock); different objects are independent.
#pragma once

#include <cstdint>
#include <vector>

namespace nq::archive {

class BlockInflater final {
 public:
  BlockInflater();
  ~BlockInflater();
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  // Inflates the zlib stream in [in, in + inSize) into `out`, which has room for
  // exactly `outSize` bytes. True only when the stream is valid and complete (its
  // checksum included) and produced exactly `outSize` bytes; bytes after the stream's
  // end are ignored. On false the contents of `out` are unspecified but nothing
  // outside it was written. False too when the coder's state cannot be allocated.
  bool Inflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);

  // The name of the inflater behind the seam ("zlib" or "libdeflate"), for benchmarks.
  static const char* Name();

 private:
  void* state_;  // the coder's own state, created on first use
};

// One block as the write side stores it: the coded payload and what its BlockHeader
// says about it. Blocks can be coded on any thread and appended later, in order.
struct EncodedBlock {
  uint8_t compressed = 0;         // kBlockCompressed when payload is a zlib stream
  uint32_t uncompressedSize = 0;  // bytes of the piece, 1 to 65536
  std::vector<uint8_t> payload;   // the stored bytes; storedSize is payload.size()
};

// The deflate side. One z_stream at the default level, made on first use and reset with
// deflateReset for every piece: the bytes are exactly those of compress2 at
// Z_DEFAULT_COMPRESSION into a 65536-byte area (the same parameters, and deflate's
// output depends on nothing but them and the input), without compress2's set-up and
// tear-down of a whole coder per block.
class BlockDeflater final {
 public:
  BlockDeflater();
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  enum class Result {
    kCompressed,  // `out` holds *outSize bytes of zlib stream
    kPlain,       // the coded form does not fit in 65536 bytes: store the piece plain
    kFailed,      // the coder's state could not be had (no memory); nothing was coded
  };

  // Codes `size` bytes (1 to 65536) at `in` into `out`, which has room for 65536
  // bytes. On kFailed the thread's last error is kErrorNotEnoughMemory (or the error
  // armed on the allocation seam), and the next call tries to make the state again.
  Result Deflate(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t* outSize);

  // The same, into `block`: the payload, its compressed flag and the piece's size,
  // ready for nqArchive::AppendEncodedBlock. False when the coder fails (as kFailed) or
  // `size` is 0 or above 65536.
  bool Encode(const uint8_t* in, uint32_t size, EncodedBlock* block);

 private:
  void* state_;  // the z_stream, or null until first use
};

}  // namespace nq::archive
