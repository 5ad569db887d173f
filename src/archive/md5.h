// MD5 message digests (RFC 1321), incremental: Md5Start, any number of Md5Update calls,
// then Md5Finish. The archive stores one digest per member.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nq::archive {

// The running state of one digest. `bitCount` counts the message bits taken so far
// (modulo 2^64); `buffer` holds the bytes of a block not yet complete, whose number is
// (bitCount / 8) % 64.
struct Md5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t buffer[64];
};

// Starts a new digest.
void Md5Start(Md5Context* context);

// Adds `size` bytes at `data` to the message; whole blocks are read straight from
// `data`, which needs no alignment. `data` may be null when `size` is 0.
void Md5Update(Md5Context* context, const void* data, size_t size);

// Pads the message, writes its 16-byte digest, and wipes the context. Start the
// context again before using it for another message.
void Md5Finish(Md5Context* context, uint8_t digest[16]);

// The digest of `size` bytes at `data` in one call.
void Md5(const void* data, size_t size, uint8_t digest[16]);

}  // namespace nq::archive
