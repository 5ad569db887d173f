// MD5 (RFC 1321). The compression function is written out step by step with its
// constants inline; words are read little-endian through memcpy, so input of any
// alignment is safe and the compiler turns each read into a single load.
#include "archive/md5.h"

#include <cstring>

namespace nq::archive {
namespace {

// One little-endian word from any address: memcpy compiles to a single load, and the
// swap only exists on a big-endian target.
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Shifts pick each byte out by value, so the output order does not depend on the target and needs
// no swap: 0x11223344 is stored as 44 33 22 11.
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// `s` must lie in 1..31, since a shift by 32 is undefined for a 32-bit word; the steps below pass
// 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four rounds' steps: a = b + ((a + f(b, c, d) + word + constant) <<< s).
// The word and the constant are added first, as they do not wait for the previous
// step. F is written in the form with one operation fewer than the textbook one; G is
// split into its two disjoint halves, (~d & c) + (d & b), so that the half not needing
// b is added while b is still being computed.
#define NQ_MD5_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define NQ_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define NQ_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// `a` is named several times and updated in place, so it must be a plain variable. `b` is added
// only after the rotation; folding it into the earlier sums would rotate it too and change the
// digest.
#define NQ_MD5_STEP(f, a, b, c, d, w, k, s) \
  do {                                      \
    (a) += (w) + (k);                       \
    (a) += f((b), (c), (d));                \
    (a) = Rotl((a), (s)) + (b);             \
  } while (0)
// Adding the halves equals OR-ing them because no bit is set in both, so no carry arises. With d =
// 1100, b = 1010 and c = 0110 in binary, ~d & c gives 0010, d & b gives 1000, and the sum is 1010:
// b's bits where d is 1, c's where it is 0.
#define NQ_MD5_STEP_G(a, b, c, d, w, k, s) \
  do {                                     \
    (a) += (w) + (k) + (~(d) & (c));       \
    (a) += (d) & (b);                      \
    (a) = Rotl((a), (s)) + (b);            \
  } while (0)

// Runs the compression function over `blocks` whole 64-byte blocks at `p`.
void Compress(uint32_t state[4], const uint8_t* p, size_t blocks) {
  // The chain runs in locals across all blocks and is written back once after the loop, so zero
  // blocks leave `state` as it was.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, p += 64) {
    const uint32_t x0 = LoadLe32(p), x1 = LoadLe32(p + 4), x2 = LoadLe32(p + 8),
                   x3 = LoadLe32(p + 12), x4 = LoadLe32(p + 16), x5 = LoadLe32(p + 20),
                   x6 = LoadLe32(p + 24), x7 = LoadLe32(p + 28), x8 = LoadLe32(p + 32),
                   x9 = LoadLe32(p + 36), x10 = LoadLe32(p + 40), x11 = LoadLe32(p + 44),
                   x12 = LoadLe32(p + 48), x13 = LoadLe32(p + 52), x14 = LoadLe32(p + 56),
                   x15 = LoadLe32(p + 60);
    // The chaining value from before this block, needed again after the 64 steps have overwritten
    // a to d.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Round 1 takes the words in order. The variables are never moved; instead their roles shift
    // by one place per step, so the word just computed serves as `b` of the next step, and after
    // four steps the roles are back where they began.
    NQ_MD5_STEP(NQ_MD5_F, a, b, c, d, x0, 0xd76aa478u, 7);
    NQ_MD5_STEP(NQ_MD5_F, d, a, b, c, x1, 0xe8c7b756u, 12);
    NQ_MD5_STEP(NQ_MD5_F, c, d, a, b, x2, 0x242070dbu, 17);
    NQ_MD5_STEP(NQ_MD5_F, b, c, d, a, x3, 0xc1bdceeeu, 22);
    NQ_MD5_STEP(NQ_MD5_F, a, b, c, d, x4, 0xf57c0fafu, 7);
    NQ_MD5_STEP(NQ_MD5_F, d, a, b, c, x5, 0x4787c62au, 12);
    NQ_MD5_STEP(NQ_MD5_F, c, d, a, b, x6, 0xa8304613u, 17);
    NQ_MD5_STEP(NQ_MD5_F, b, c, d, a, x7, 0xfd469501u, 22);
    NQ_MD5_STEP(NQ_MD5_F, a, b, c, d, x8, 0x698098d8u, 7);
    NQ_MD5_STEP(NQ_MD5_F, d, a, b, c, x9, 0x8b44f7afu, 12);
    NQ_MD5_STEP(NQ_MD5_F, c, d, a, b, x10, 0xffff5bb1u, 17);
    NQ_MD5_STEP(NQ_MD5_F, b, c, d, a, x11, 0x895cd7beu, 22);
    NQ_MD5_STEP(NQ_MD5_F, a, b, c, d, x12, 0x6b901122u, 7);
    NQ_MD5_STEP(NQ_MD5_F, d, a, b, c, x13, 0xfd987193u, 12);
    NQ_MD5_STEP(NQ_MD5_F, c, d, a, b, x14, 0xa679438eu, 17);
    NQ_MD5_STEP(NQ_MD5_F, b, c, d, a, x15, 0x49b40821u, 22);

    // Round 2 starts at word 1 and goes on by 5 modulo 16: 1, 6, 11, 0, 5 and so on, which uses
    // each word once.
    NQ_MD5_STEP_G(a, b, c, d, x1, 0xf61e2562u, 5);
    NQ_MD5_STEP_G(d, a, b, c, x6, 0xc040b340u, 9);
    NQ_MD5_STEP_G(c, d, a, b, x11, 0x265e5a51u, 14);
    NQ_MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aau, 20);
    NQ_MD5_STEP_G(a, b, c, d, x5, 0xd62f105du, 5);
    NQ_MD5_STEP_G(d, a, b, c, x10, 0x02441453u, 9);
    NQ_MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681u, 14);
    NQ_MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8u, 20);
    NQ_MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6u, 5);
    NQ_MD5_STEP_G(d, a, b, c, x14, 0xc33707d6u, 9);
    NQ_MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87u, 14);
    NQ_MD5_STEP_G(b, c, d, a, x8, 0x455a14edu, 20);
    NQ_MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905u, 5);
    NQ_MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8u, 9);
    NQ_MD5_STEP_G(c, d, a, b, x7, 0x676f02d9u, 14);
    NQ_MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8au, 20);

    // Round 3 starts at word 5 and goes on by 3 modulo 16: 5, 8, 11, 14, 1 and so on.
    NQ_MD5_STEP(NQ_MD5_H, a, b, c, d, x5, 0xfffa3942u, 4);
    NQ_MD5_STEP(NQ_MD5_H, d, a, b, c, x8, 0x8771f681u, 11);
    NQ_MD5_STEP(NQ_MD5_H, c, d, a, b, x11, 0x6d9d6122u, 16);
    NQ_MD5_STEP(NQ_MD5_H, b, c, d, a, x14, 0xfde5380cu, 23);
    NQ_MD5_STEP(NQ_MD5_H, a, b, c, d, x1, 0xa4beea44u, 4);
    NQ_MD5_STEP(NQ_MD5_H, d, a, b, c, x4, 0x4bdecfa9u, 11);
    NQ_MD5_STEP(NQ_MD5_H, c, d, a, b, x7, 0xf6bb4b60u, 16);
    NQ_MD5_STEP(NQ_MD5_H, b, c, d, a, x10, 0xbebfbc70u, 23);
    NQ_MD5_STEP(NQ_MD5_H, a, b, c, d, x13, 0x289b7ec6u, 4);
    NQ_MD5_STEP(NQ_MD5_H, d, a, b, c, x0, 0xeaa127fau, 11);
    NQ_MD5_STEP(NQ_MD5_H, c, d, a, b, x3, 0xd4ef3085u, 16);
    NQ_MD5_STEP(NQ_MD5_H, b, c, d, a, x6, 0x04881d05u, 23);
    NQ_MD5_STEP(NQ_MD5_H, a, b, c, d, x9, 0xd9d4d039u, 4);
    NQ_MD5_STEP(NQ_MD5_H, d, a, b, c, x12, 0xe6db99e5u, 11);
    NQ_MD5_STEP(NQ_MD5_H, c, d, a, b, x15, 0x1fa27cf8u, 16);
    NQ_MD5_STEP(NQ_MD5_H, b, c, d, a, x2, 0xc4ac5665u, 23);

    // Round 4 starts at word 0 and goes on by 7 modulo 16: 0, 7, 14, 5, 12 and so on.
    NQ_MD5_STEP(NQ_MD5_I, a, b, c, d, x0, 0xf4292244u, 6);
    NQ_MD5_STEP(NQ_MD5_I, d, a, b, c, x7, 0x432aff97u, 10);
    NQ_MD5_STEP(NQ_MD5_I, c, d, a, b, x14, 0xab9423a7u, 15);
    NQ_MD5_STEP(NQ_MD5_I, b, c, d, a, x5, 0xfc93a039u, 21);
    NQ_MD5_STEP(NQ_MD5_I, a, b, c, d, x12, 0x655b59c3u, 6);
    NQ_MD5_STEP(NQ_MD5_I, d, a, b, c, x3, 0x8f0ccc92u, 10);
    NQ_MD5_STEP(NQ_MD5_I, c, d, a, b, x10, 0xffeff47du, 15);
    NQ_MD5_STEP(NQ_MD5_I, b, c, d, a, x1, 0x85845dd1u, 21);
    NQ_MD5_STEP(NQ_MD5_I, a, b, c, d, x8, 0x6fa87e4fu, 6);
    NQ_MD5_STEP(NQ_MD5_I, d, a, b, c, x15, 0xfe2ce6e0u, 10);
    NQ_MD5_STEP(NQ_MD5_I, c, d, a, b, x6, 0xa3014314u, 15);
    NQ_MD5_STEP(NQ_MD5_I, b, c, d, a, x13, 0x4e0811a1u, 21);
    NQ_MD5_STEP(NQ_MD5_I, a, b, c, d, x4, 0xf7537e82u, 6);
    NQ_MD5_STEP(NQ_MD5_I, d, a, b, c, x11, 0xbd3af235u, 10);
    NQ_MD5_STEP(NQ_MD5_I, c, d, a, b, x2, 0x2ad7d2bbu, 15);
    NQ_MD5_STEP(NQ_MD5_I, b, c, d, a, x9, 0xeb86d391u, 21);

    // Adding the saved input keeps the block function from being run backwards from its output;
    // the sums wrap modulo 2^32 and chain into the next block.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef NQ_MD5_STEP
#undef NQ_MD5_I
#undef NQ_MD5_H
#undef NQ_MD5_STEP_G
#undef NQ_MD5_F

}  // namespace

// `buffer` may stay unset: with `bitCount` at 0 no byte of it counts as held, and later calls
// write its bytes before they are compressed.
void Md5Start(Md5Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
  context->bitCount = 0;
}

void Md5Update(Md5Context* context, const void* data, size_t size) {
  // Returning here keeps a null `data` away from memcpy, which does not allow one even for zero
  // bytes.
  if (size == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Must be taken before `bitCount` grows, as it describes the bytes already in the buffer: 560
  // bits are 70 bytes, so 6 are held.
  size_t held = static_cast<size_t>((context->bitCount >> 3) & 63);
  // Widened before the shift, so that a 32-bit size_t does not lose its top three bits.
  context->bitCount += static_cast<uint64_t>(size) << 3;

  // A begun block has to be completed first to keep the message in order. With 6 held, 58 more are
  // needed: 10 new bytes are only added to the buffer, while exactly 58 fill and compress it, so a
  // full block never stays behind.
  if (held != 0) {
    const size_t take = 64 - held;
    if (size < take) {
      std::memcpy(context->buffer + held, p, size);
      return;
    }
    std::memcpy(context->buffer + held, p, take);
    Compress(context->state, context->buffer, 1);
    p += take;
    size -= take;
  }
  // No bytes are held at this point. For 200 bytes, three blocks are compressed, `p` moves on by
  // 192 and 8 bytes remain.
  if (size >= 64) {
    Compress(context->state, p, size / 64);
    p += size & ~static_cast<size_t>(63);
    size &= 63;
  }
  if (size != 0) std::memcpy(context->buffer, p, size);
}

void Md5Finish(Md5Context* context, uint8_t digest[16]) {
  const uint64_t bits = context->bitCount;
  size_t held = static_cast<size_t>((bits >> 3) & 63);
  // At most 63 bytes are held between calls, so the marker byte always fits.
  context->buffer[held++] = 0x80;
  // The last 8 bytes of the final block carry the length. With 55 bytes held the marker makes 56
  // and one block is enough; with 56 it makes 57, so this block is zero-filled and the length goes
  // into a second one.
  if (held > 56) {
    std::memset(context->buffer + held, 0, 64 - held);
    Compress(context->state, context->buffer, 1);
    held = 0;
  }
  std::memset(context->buffer + held, 0, 56 - held);
  // The length in bits goes in low word first and excludes the padding, which never passes through
  // Md5Update.
  StoreLe32(context->buffer + 56, static_cast<uint32_t>(bits));
  StoreLe32(context->buffer + 60, static_cast<uint32_t>(bits >> 32));
  Compress(context->state, context->buffer, 1);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}

void Md5(const void* data, size_t size, uint8_t digest[16]) {
  Md5Context context;
  Md5Start(&context);
  Md5Update(&context, data, size);
  Md5Finish(&context, digest);
}

}  // namespace nq::archive
