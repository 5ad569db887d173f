// The block inflater over zlib, for builds without libdeflate (Win32 among them). One
// z_stream per inflater, made on first use and reset for each block: the same decoding
// as uncompress, without its allocation of a fresh state and window for every block.
#include <zlib.h>

#include "archive/block_codec.h"
#include "platform/alloc.h"

namespace nq::archive {

BlockInflater::BlockInflater() : state_(nullptr) {}

BlockInflater::~BlockInflater() {
  if (z_stream* z = static_cast<z_stream*>(state_)) {
    inflateEnd(z);
    nq::platform::Free(z);
  }
}

bool BlockInflater::Inflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
  z_stream* z = static_cast<z_stream*>(state_);
  if (z == nullptr) {
    // The stream and zlib's own state come from the library's heap, through the
    // fault seam.
    z = static_cast<z_stream*>(nq::platform::AllocateZeroed(1, sizeof(z_stream)));
    if (z == nullptr) return false;
    z->zalloc = nq::platform::ZlibAlloc;
    z->zfree = nq::platform::ZlibFree;
    z->opaque = nullptr;
    if (inflateInit(z) != Z_OK) {
      nq::platform::Free(z);
      return false;
    }
    state_ = z;
  } else if (inflateReset(z) != Z_OK) {
    return false;
  }
  z->next_in = const_cast<Bytef*>(in);
  z->avail_in = inSize;
  z->next_out = out;
  z->avail_out = outSize;
  // One call with the whole input and exactly the stated output: the stream must end
  // with the area full. More output than the area (Z_BUF_ERROR or Z_OK), less (the
  // end reached early), or a damaged stream is a refusal.
  const int result = inflate(z, Z_FINISH);
  return result == Z_STREAM_END && z->avail_out == 0;
}

const char* BlockInflater::Name() { return "zlib"; }

}  // namespace nq::archive
