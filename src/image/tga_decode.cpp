// The TGA decoder: header checks, the size rule for short files, and the pixel loops.
//
// Design. Decoding runs straight from the held file bytes into the caller's rows, with no
// buffer and no allocation. Each (source pixel size, target) pair gets its own loops
// (tga_pixels.inc), plain sequential code the compiler unrolls and vectorises: a 24-bit
// image into a 3-byte surface is a row copy, into a 2-byte surface one shift-and-mask per
// pixel. Run packets pack their pixel once and fill. The loops are compiled twice, for
// any processor and for processors with AVX2, and the second set is used where the
// processor has it; both give the same bytes (the tests and the fuzz target run both).
//
// Row order. A file stores its bottom row first unless descriptor bit 0x20 is set. The
// straightforward method writes stored row r to surface row height-1-r and flips the
// surface afterwards for top-first files; that costs a second pass over the whole
// surface. Since a short file is rejected before anything is written (so every row of
// the surface is written whenever anything is), writing a top-first file's stored row r
// to surface row r directly gives the same bytes for every surface whose rows do not
// overlap, and that is what the colour path and the 1-byte alpha path do. An alpha
// surface with a pixel size above 1 is the one case where the flip would also move bytes
// the decoder never wrote (each row's bytes from width to width x P); there the decoder
// writes in stored order and calls FlipRows.
//
// Short files. The size rule is checked before the first write: for type 2 by
// arithmetic, for type 10 by a walk over the packet headers that counts pixels (one step
// per packet, no pixel is read). The decoding loops then walk the same packets.
#include "image/tga_decode.h"

#include <atomic>
#include <cstring>

#include "image/pixel_utils.h"

// The pixel loops are written to be vectorised; GCC does that for loops of unknown trip
// count only from -O3 on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace {

uint16_t HeaderLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ---- Placement -----------------------------------------------------------------------

// Where stored row r goes: surface row height-1-r, or row r when `direct` (a top-first
// file written straight to its final rows).
struct Rows {
  uint8_t** table;
  int32_t height;
  bool direct;
  uint8_t* operator()(int32_t r) const { return table[direct ? r : height - 1 - r]; }
};

enum class PixelKernel { k565, kBgr, kAlpha32 };

// The loops twice: portable, and for processors with AVX2 (chosen at run time).
namespace portable {
#include "image/tga_pixels.inc"
}  // namespace portable

#if defined(__x86_64__) || defined(__i386__)
#define NQ_TGA_WIDE_LOOPS 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#include "image/tga_pixels.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

std::atomic<bool> g_wideLoopsAllowed{true};

bool WideLoops() {
#if defined(NQ_TGA_WIDE_LOOPS)
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported && g_wideLoopsAllowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void DecodePixels(PixelKernel kernel, uint32_t s, bool rle, const uint8_t* src, const uint8_t* end,
                  uint32_t width, const Rows& rows) {
#if defined(NQ_TGA_WIDE_LOOPS)
  if (WideLoops()) {
    avx2::DecodePixels(kernel, s, rle, src, end, width, rows);
    return;
  }
#endif
  portable::DecodePixels(kernel, s, rle, src, end, width, rows);
}

// ---- The short-file rule -------------------------------------------------------------

// True when the run-length packets starting at `p` (`avail` bytes) deliver `pixels`
// pixels of `s` bytes without running past the held bytes.
bool RlePacketsPresent(const uint8_t* p, uint64_t avail, uint64_t pixels, uint32_t s) {
  while (pixels > 0) {
    if (avail < 1) return false;
    const uint8_t h = *p++;
    --avail;
    const uint64_t count = TgaPacketPixels(h);
    const uint64_t take = count < pixels ? count : pixels;
    const uint64_t bytes = TgaPacketIsRun(h) ? s : take * s;
    if (avail < bytes) return false;
    p += bytes;
    avail -= bytes;
    pixels -= take;
  }
  return true;
}

void FillRows(const Rows& rows, uint8_t value, uint64_t bytes) {
  for (int32_t r = 0; r < rows.height; ++r) std::memset(rows(r), value, static_cast<size_t>(bytes));
}

// What a surface call has established before anything is written.
struct Plan {
  TgaHeader hd;
  const uint8_t* src;  // the first pixel-data byte
  uint32_t s;          // bytes per stored pixel
  int32_t p;           // the surface's pixel size
};

enum class Check { kOk, kFail, kQueried };

// What both operations check before anything is written; fills `plan` for kOk.
Check Prepare(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
              int32_t* height, Plan* plan) {
  TgaHeader* hd = &plan->hd;
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (!ReadTgaHeader(bytes, size, hd)) return Check::kFail;
  if (surface == nullptr) {
    if (width != nullptr) *width = hd->width;
    if (height != nullptr) *height = hd->height;
    return Check::kQueried;
  }
  if (surface->rows == nullptr) return Check::kFail;
  if (surface->height != hd->height || surface->width != hd->width) return Check::kFail;
  // A surface of no rows has a table of none: row 0 is read only when it exists.
  if (surface->height > 0 && surface->rows[0] == nullptr) return Check::kFail;
  if (surface->width == 0) return Check::kFail;
  plan->p = surface->rowBytes / surface->width;
  if (plan->p < 1 || plan->p > 4) return Check::kFail;

  if (hd->imageType != kTgaTypeTrueColour && hd->imageType != kTgaTypeTrueColourRle) {
    return Check::kFail;
  }
  plan->s = TgaPixelBytes(hd->pixelDepth);
  if (plan->s == 0) return Check::kFail;

  const uint64_t offset = TgaPixelDataOffset(*hd);
  if (offset > size) return Check::kFail;
  const uint64_t pixels = uint64_t{hd->width} * hd->height;
  const uint64_t avail = size - offset;
  if (hd->imageType == kTgaTypeTrueColour) {
    if (pixels * plan->s > avail) return Check::kFail;
  } else if (!RlePacketsPresent(bytes + offset, avail, pixels, plan->s)) {
    return Check::kFail;
  }
  plan->src = bytes + offset;
  return Check::kOk;
}

// The colour pixels of a checked file with at least one row.
void WriteColour(const Plan& plan, const uint8_t* end, SurfaceDesc* surface) {
  const TgaHeader& hd = plan.hd;
  // Every byte of every row is written, so top-first rows can go straight to their place.
  const Rows rows{surface->rows, surface->height, (hd.descriptor & kTgaDescriptorTopFirst) != 0};
  if (plan.p == 2 || plan.p == 3) {
    DecodePixels(plan.p == 2 ? PixelKernel::k565 : PixelKernel::kBgr, plan.s,
                 hd.imageType == kTgaTypeTrueColourRle, plan.src, end, hd.width, rows);
  } else {
    // Pixel sizes 1 and 4 pack to zero bytes, whatever the pixel.
    FillRows(rows, 0, uint64_t{hd.width} * static_cast<uint32_t>(plan.p));
  }
}

// The alpha plane of a checked file with at least one row.
void WriteAlpha(const Plan& plan, const uint8_t* end, SurfaceDesc* surface) {
  const TgaHeader& hd = plan.hd;
  const bool topFirst = (hd.descriptor & kTgaDescriptorTopFirst) != 0;
  // With one byte per surface pixel the alpha bytes fill the rows that a flip exchanges,
  // so top-first rows go straight to their place; wider pixels need the real flip.
  const bool direct = topFirst && plan.p == 1;
  const Rows rows{surface->rows, surface->height, direct};
  if (hd.pixelDepth == 32) {
    DecodePixels(PixelKernel::kAlpha32, 4, hd.imageType == kTgaTypeTrueColourRle, plan.src, end,
                 hd.width, rows);
  } else {
    FillRows(rows, 0xFF, hd.width);
  }
  if (topFirst && !direct) FlipRows(surface);
}

// Both operations: the shared checks, then the colour or the alpha plane.
int32_t Decode(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
               int32_t* height, bool alpha) {
  Plan plan;
  switch (Prepare(bytes, size, surface, width, height, &plan)) {
    case Check::kFail:
      return 0;
    case Check::kQueried:
      return 1;
    case Check::kOk:
      break;
  }
  if (plan.hd.height > 0) {
    if (alpha) {
      WriteAlpha(plan, bytes + size, surface);
    } else {
      WriteColour(plan, bytes + size, surface);
    }
  }
  return (plan.hd.descriptor & kTgaDescriptorRightToLeft) ? 0 : 1;
}

}  // namespace

bool ReadTgaHeader(const uint8_t* bytes, uint64_t size, TgaHeader* header) {
  if (bytes == nullptr || size < kTgaHeaderSize) return false;
  header->idLength = bytes[kTgaOffIdLength];
  header->colourMapType = bytes[kTgaOffColourMapType];
  header->imageType = bytes[kTgaOffImageType];
  header->colourMapFirst = HeaderLe16(bytes + kTgaOffColourMapFirst);
  header->colourMapLength = HeaderLe16(bytes + kTgaOffColourMapLength);
  header->colourMapEntryBits = bytes[kTgaOffColourMapEntryBits];
  header->xOrigin = HeaderLe16(bytes + kTgaOffXOrigin);
  header->yOrigin = HeaderLe16(bytes + kTgaOffYOrigin);
  header->width = HeaderLe16(bytes + kTgaOffWidth);
  header->height = HeaderLe16(bytes + kTgaOffHeight);
  header->pixelDepth = bytes[kTgaOffPixelDepth];
  header->descriptor = bytes[kTgaOffDescriptor];
  return true;
}

uint64_t TgaPixelDataOffset(const TgaHeader& header) {
  const uint64_t entryBytes = TgaColourMapEntryBytes(header.colourMapEntryBits);
  return kTgaHeaderSize + uint64_t{header.idLength} + header.colourMapLength * entryBytes;
}

int32_t DecodeTgaImage(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
                       int32_t* height) {
  return Decode(bytes, size, surface, width, height, false);
}

int32_t DecodeTgaAlpha(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
                       int32_t* height) {
  return Decode(bytes, size, surface, width, height, true);
}

bool AllowWideTgaLoops(bool allow) {
  return g_wideLoopsAllowed.exchange(allow, std::memory_order_relaxed);
}
