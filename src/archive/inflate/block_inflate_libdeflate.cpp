// The block inflater over libdeflate, for builds that have it (Linux): it decodes a
// whole block in one call, about twice as fast as zlib on the archive's blocks. Asked
// for exactly the stated size, it refuses what zlib refuses here: a damaged stream or
// checksum, a stream that ends short of the size, and one that would go past it; bytes
// after the stream's end are ignored by both.
//
// libdeflate (1.14) takes its decompressor's memory from the C heap itself, with no
// per-object allocator to hand it; that one allocation per inflater does not go
// through the fault seam.
#include <libdeflate.h>

#include "archive/block_codec.h"

namespace nq::archive {

BlockInflater::BlockInflater() : state_(nullptr) {}

BlockInflater::~BlockInflater() {
  if (state_ != nullptr) {
    libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(state_));
  }
}

bool BlockInflater::Inflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
  if (state_ == nullptr) {
    state_ = libdeflate_alloc_decompressor();
    if (state_ == nullptr) return false;
  }
  // With no place for the actual size, anything but exactly outSize bytes is a failure.
  return libdeflate_zlib_decompress(static_cast<libdeflate_decompressor*>(state_), in, inSize, out,
                                    outSize, nullptr) == LIBDEFLATE_SUCCESS;
}

const char* BlockInflater::Name() { return "libdeflate"; }

}  // namespace nq::archive
