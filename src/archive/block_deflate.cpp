// The deflate side of the block seam, over zlib: one stream, reset for every piece.
//
// compress2 (zlib 1.2.x) runs deflateInit at the level, then deflate with Z_FINISH into
// the caller's area, and answers Z_BUF_ERROR when the stream does not end inside it.
// A stream made by deflateInit at the same level and brought back with deflateReset
// codes every input to the same bytes, so one deflate call with Z_FINISH and 65536
// bytes of room either ends the stream (the block is stored compressed) or fills the
// area without ending it (the piece is stored plain), exactly as compress2 decides.
#include <zlib.h>

#include <cstring>

#include "archive/block_codec.h"
#include "archive/format.h"
#include "platform/alloc.h"
#include "platform/error.h"

namespace nq::archive {

namespace pf = nq::platform;

BlockDeflater::BlockDeflater() : state_(nullptr) {}

BlockDeflater::~BlockDeflater() {
  if (z_stream* z = static_cast<z_stream*>(state_)) {
    deflateEnd(z);
    pf::Free(z);
  }
}

BlockDeflater::Result BlockDeflater::Deflate(const uint8_t* in, uint32_t size, uint8_t* out,
                                             uint32_t* outSize) {
  z_stream* z = static_cast<z_stream*>(state_);
  if (z == nullptr) {
    // The stream and zlib's state come from the library's heap, through the fault seam.
    z = static_cast<z_stream*>(pf::AllocateZeroed(1, sizeof(z_stream)));
    if (z == nullptr) return Result::kFailed;
    z->zalloc = pf::ZlibAlloc;
    z->zfree = pf::ZlibFree;
    z->opaque = nullptr;
    if (deflateInit(z, Z_DEFAULT_COMPRESSION) != Z_OK) {
      // Only memory can be missing here; the allocator left its error.
      pf::Free(z);
      return Result::kFailed;
    }
    state_ = z;
  } else if (deflateReset(z) != Z_OK) {
    return Result::kFailed;
  }
  z->next_in = const_cast<Bytef*>(in);
  z->avail_in = size;
  z->next_out = out;
  z->avail_out = kBlockSize;
  const int result = deflate(z, Z_FINISH);
  if (result == Z_STREAM_END) {
    *outSize = static_cast<uint32_t>(z->total_out);
    return Result::kCompressed;
  }
  // Z_OK with the area full: the stream did not end inside 65536 bytes.
  if (result == Z_OK && z->avail_out == 0) return Result::kPlain;
  // Nothing else happens with all the input and room given; should it, the stream is
  // made again on the next call rather than trusted.
  deflateEnd(z);
  pf::Free(z);
  state_ = nullptr;
  pf::SetThreadError(pf::kErrorNotEnoughMemory);
  return Result::kFailed;
}

bool BlockDeflater::Encode(const uint8_t* in, uint32_t size, EncodedBlock* block) {
  if (block == nullptr || in == nullptr || size == 0 || size > kBlockSize) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  block->payload.resize(kBlockSize);
  uint32_t stored = 0;
  switch (Deflate(in, size, block->payload.data(), &stored)) {
    case Result::kCompressed:
      block->compressed = kBlockCompressed;
      block->payload.resize(stored);
      break;
    case Result::kPlain:
      block->compressed = 0;
      block->payload.assign(in, in + size);
      break;
    case Result::kFailed:
      return false;
  }
  block->uncompressedSize = size;
  return true;
}

}  // namespace nq::archive
