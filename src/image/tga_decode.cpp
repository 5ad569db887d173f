// The TGA decoder: header checks, the size rule for short files, and the pixel loops.
//
// Design. Decoding runs straight from the held file bytes into the caller's rows, with no
// buffer and no allocation. Each (source pixel size, target) pair gets its own loops, so
// the inner loops are plain sequential code the compiler can unroll and vectorise:
// a 24-bit image into a 3-byte surface is a row copy, into a 2-byte surface one
// shift-and-mask per pixel. Run packets pack their pixel once and fill.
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

#include <cstring>

namespace {

// Byte offsets of the header fields.
enum : uint32_t {
  kOffIdLength = 0,
  kOffColourMapType = 1,
  kOffImageType = 2,
  kOffColourMapFirst = 3,
  kOffColourMapLength = 5,
  kOffColourMapEntryBits = 7,
  kOffXOrigin = 8,
  kOffYOrigin = 10,
  kOffWidth = 12,
  kOffHeight = 14,
  kOffPixelDepth = 16,
  kOffDescriptor = 17,
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Bytes per stored pixel for a supported depth, else 0.
uint32_t SourcePixelBytes(uint8_t depth) {
  switch (depth) {
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

// ---- Targets -------------------------------------------------------------------------
// Each target knows its bytes per pixel (kBytes), how to pack one source pixel
// (Pack), how to convert a span of source pixels (Convert) and how to fill a span with a
// packed value (Fill). Source pixels are S bytes: 2 (5-5-5), 3 (B, G, R), 4 (B, G, R, A).

template <int S>
inline void ReadRgb(const uint8_t* p, uint32_t* r, uint32_t* g, uint32_t* b) {
  if constexpr (S == 2) {
    const uint32_t v = Le16(p);
    *r = ((v >> 10) & 0x1F) << 3;
    *g = ((v >> 5) & 0x1F) << 3;
    *b = (v & 0x1F) << 3;
  } else if constexpr (S == 3) {
    *b = p[0];
    *g = p[1];
    *r = p[2];
  } else {
    const uint32_t keep = p[3] != 0 ? 0xFFu : 0u;  // alpha 0 makes the colour black
    *b = p[0] & keep;
    *g = p[1] & keep;
    *r = p[2] & keep;
  }
}

// 5-6-5 pixels (P = 2), low byte first.
template <int S>
struct To565 {
  static constexpr uint32_t kBytes = 2;
  static inline uint32_t Pack(const uint8_t* p) {
    if constexpr (S == 2) {
      // 5-5-5 widened to 8 bits per component and cut to 5-6-5 keeps red and blue and
      // puts green's five bits on top of a zero bit.
      const uint32_t v = Le16(p);
      return ((v & 0x7FE0u) << 1) | (v & 0x1Fu);
    } else {
      uint32_t r, g, b;
      ReadRgb<S>(p, &r, &g, &b);
      return ((r & 0xF8u) << 8) | ((g & 0xFCu) << 3) | (b >> 3);
    }
  }
  static inline void Convert(const uint8_t* src, uint8_t* dst, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = Pack(src + static_cast<size_t>(i) * S);
      dst[2 * i] = static_cast<uint8_t>(v);
      dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  static inline void Fill(uint8_t* dst, uint32_t v, uint32_t n) {
    const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
    if (lo == hi) {
      std::memset(dst, lo, static_cast<size_t>(n) * 2);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      dst[2 * i] = lo;
      dst[2 * i + 1] = hi;
    }
  }
};

// Blue, green, red (P = 3).
template <int S>
struct ToBgr {
  static constexpr uint32_t kBytes = 3;
  static inline uint32_t Pack(const uint8_t* p) {
    uint32_t r, g, b;
    ReadRgb<S>(p, &r, &g, &b);
    return (r << 16) | (g << 8) | b;
  }
  static inline void Convert(const uint8_t* src, uint8_t* dst, uint32_t n) {
    if constexpr (S == 3) {
      std::memcpy(dst, src, static_cast<size_t>(n) * 3);
    } else if constexpr (S == 4) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = src + static_cast<size_t>(i) * 4;
        const uint8_t keep = p[3] != 0 ? 0xFF : 0;
        dst[3 * i] = p[0] & keep;
        dst[3 * i + 1] = p[1] & keep;
        dst[3 * i + 2] = p[2] & keep;
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = Le16(src + static_cast<size_t>(i) * 2);
        dst[3 * i] = static_cast<uint8_t>((v & 0x1F) << 3);
        dst[3 * i + 1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
        dst[3 * i + 2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
      }
    }
  }
  static inline void Fill(uint8_t* dst, uint32_t v, uint32_t n) {
    const uint8_t b = static_cast<uint8_t>(v), g = static_cast<uint8_t>(v >> 8),
                  r = static_cast<uint8_t>(v >> 16);
    if (b == g && g == r) {
      std::memset(dst, b, static_cast<size_t>(n) * 3);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      dst[3 * i] = b;
      dst[3 * i + 1] = g;
      dst[3 * i + 2] = r;
    }
  }
};

// The alpha byte of 32-bit pixels (one byte per pixel).
struct AlphaOf32 {
  static constexpr uint32_t kBytes = 1;
  static inline uint32_t Pack(const uint8_t* p) { return p[3]; }
  static inline void Convert(const uint8_t* src, uint8_t* dst, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[static_cast<size_t>(i) * 4 + 3];
  }
  static inline void Fill(uint8_t* dst, uint32_t v, uint32_t n) {
    std::memset(dst, static_cast<int>(v), n);
  }
};

// ---- Placement -----------------------------------------------------------------------

// Where stored row r goes: surface row height-1-r, or row r when `direct` (a top-first
// file written straight to its final rows).
struct Rows {
  uint8_t** table;
  int32_t height;
  bool direct;
  uint8_t* operator()(int32_t r) const { return table[direct ? r : height - 1 - r]; }
};

// ---- The short-file rule -------------------------------------------------------------

// True when the run-length packets starting at `p` (`avail` bytes) deliver `pixels`
// pixels of `s` bytes without running past the held bytes.
bool RlePacketsPresent(const uint8_t* p, uint64_t avail, uint64_t pixels, uint32_t s) {
  while (pixels > 0) {
    if (avail < 1) return false;
    const uint8_t h = *p++;
    --avail;
    const uint64_t count = (h & 0x7Fu) + 1u;
    const uint64_t take = count < pixels ? count : pixels;
    const uint64_t bytes = (h & 0x80u) ? s : take * s;
    if (avail < bytes) return false;
    p += bytes;
    avail -= bytes;
    pixels -= take;
  }
  return true;
}

// ---- The loops -----------------------------------------------------------------------

template <int S, class T>
void DecodeRaw(const uint8_t* src, uint32_t width, const Rows& rows) {
  const size_t rowSource = static_cast<size_t>(width) * S;
  for (int32_t r = 0; r < rows.height; ++r) {
    T::Convert(src, rows(r), width);
    src += rowSource;
  }
}

// Packets run on across row ends; counting goes over the whole image. The packets were
// checked by RlePacketsPresent, which walks them the same way.
template <int S, class T>
void DecodeRle(const uint8_t* src, uint32_t width, const Rows& rows) {
  int32_t r = 0;
  uint32_t x = 0;
  uint8_t* dst = rows(0);
  while (r < rows.height) {
    const uint8_t h = *src++;
    uint32_t count = (h & 0x7Fu) + 1u;
    if (h & 0x80u) {
      const uint32_t v = T::Pack(src);
      src += S;
      while (count > 0 && r < rows.height) {
        const uint32_t room = width - x;
        const uint32_t n = count < room ? count : room;
        T::Fill(dst + static_cast<size_t>(x) * T::kBytes, v, n);
        x += n;
        count -= n;
        if (x == width) {
          x = 0;
          if (++r < rows.height) dst = rows(r);
        }
      }
    } else {
      while (count > 0 && r < rows.height) {
        const uint32_t room = width - x;
        const uint32_t n = count < room ? count : room;
        T::Convert(src, dst + static_cast<size_t>(x) * T::kBytes, n);
        src += static_cast<size_t>(n) * S;
        x += n;
        count -= n;
        if (x == width) {
          x = 0;
          if (++r < rows.height) dst = rows(r);
        }
      }
    }
  }
}

template <int S, class T>
void DecodePixels(const TgaHeader& hd, const uint8_t* src, const Rows& rows) {
  if (hd.imageType == kTgaTypeTrueColour) {
    DecodeRaw<S, T>(src, hd.width, rows);
  } else {
    DecodeRle<S, T>(src, hd.width, rows);
  }
}

void FillRows(const Rows& rows, uint8_t value, uint64_t bytes) {
  for (int32_t r = 0; r < rows.height; ++r) std::memset(rows(r), value, static_cast<size_t>(bytes));
}

// What both operations check before anything is written. On success `*src` is the
// first pixel-data byte and `*pixelSize` the surface's pixel size.
enum class Check { kOk, kFail, kQueried };

Check Prepare(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
              int32_t* height, TgaHeader* hd, const uint8_t** src, int32_t* pixelSize) {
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
  *pixelSize = surface->rowBytes / surface->width;
  if (*pixelSize < 1 || *pixelSize > 4) return Check::kFail;

  if (hd->imageType != kTgaTypeTrueColour && hd->imageType != kTgaTypeTrueColourRle) {
    return Check::kFail;
  }
  const uint32_t s = SourcePixelBytes(hd->pixelDepth);
  if (s == 0) return Check::kFail;

  const uint64_t offset = TgaPixelDataOffset(*hd);
  if (offset > size) return Check::kFail;
  const uint64_t pixels = uint64_t{hd->width} * hd->height;
  const uint64_t avail = size - offset;
  if (hd->imageType == kTgaTypeTrueColour) {
    if (pixels * s > avail) return Check::kFail;
  } else if (!RlePacketsPresent(bytes + offset, avail, pixels, s)) {
    return Check::kFail;
  }
  *src = bytes + offset;
  return Check::kOk;
}

int32_t Result(const TgaHeader& hd) {
  return (hd.descriptor & kTgaDescriptorRightToLeft) ? 0 : 1;
}

}  // namespace

bool ReadTgaHeader(const uint8_t* bytes, uint64_t size, TgaHeader* header) {
  if (bytes == nullptr || size < kTgaHeaderSize) return false;
  header->idLength = bytes[kOffIdLength];
  header->colourMapType = bytes[kOffColourMapType];
  header->imageType = bytes[kOffImageType];
  header->colourMapFirst = Le16(bytes + kOffColourMapFirst);
  header->colourMapLength = Le16(bytes + kOffColourMapLength);
  header->colourMapEntryBits = bytes[kOffColourMapEntryBits];
  header->xOrigin = Le16(bytes + kOffXOrigin);
  header->yOrigin = Le16(bytes + kOffYOrigin);
  header->width = Le16(bytes + kOffWidth);
  header->height = Le16(bytes + kOffHeight);
  header->pixelDepth = bytes[kOffPixelDepth];
  header->descriptor = bytes[kOffDescriptor];
  return true;
}

uint64_t TgaPixelDataOffset(const TgaHeader& header) {
  const uint64_t entryBytes = (uint64_t{header.colourMapEntryBits} + 7) / 8;
  return kTgaHeaderSize + uint64_t{header.idLength} + header.colourMapLength * entryBytes;
}

int32_t DecodeTgaImage(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface,
                       int32_t* width, int32_t* height) {
  TgaHeader hd;
  const uint8_t* src = nullptr;
  int32_t p = 0;
  switch (Prepare(bytes, size, surface, width, height, &hd, &src, &p)) {
    case Check::kFail:
      return 0;
    case Check::kQueried:
      return 1;
    case Check::kOk:
      break;
  }
  if (hd.height == 0) return Result(hd);
  // Every byte of every row is written, so top-first rows can go straight to their place.
  const Rows rows{surface->rows, surface->height, (hd.descriptor & kTgaDescriptorTopFirst) != 0};
  const uint32_t s = SourcePixelBytes(hd.pixelDepth);
  if (p == 2) {
    if (s == 2) DecodePixels<2, To565<2>>(hd, src, rows);
    if (s == 3) DecodePixels<3, To565<3>>(hd, src, rows);
    if (s == 4) DecodePixels<4, To565<4>>(hd, src, rows);
  } else if (p == 3) {
    if (s == 2) DecodePixels<2, ToBgr<2>>(hd, src, rows);
    if (s == 3) DecodePixels<3, ToBgr<3>>(hd, src, rows);
    if (s == 4) DecodePixels<4, ToBgr<4>>(hd, src, rows);
  } else {
    // Pixel sizes 1 and 4 pack to zero bytes, whatever the pixel.
    FillRows(rows, 0, uint64_t{hd.width} * static_cast<uint32_t>(p));
  }
  return Result(hd);
}

int32_t DecodeTgaAlpha(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface,
                       int32_t* width, int32_t* height) {
  TgaHeader hd;
  const uint8_t* src = nullptr;
  int32_t p = 0;
  switch (Prepare(bytes, size, surface, width, height, &hd, &src, &p)) {
    case Check::kFail:
      return 0;
    case Check::kQueried:
      return 1;
    case Check::kOk:
      break;
  }
  if (hd.height == 0) return Result(hd);
  const bool topFirst = (hd.descriptor & kTgaDescriptorTopFirst) != 0;
  // With one byte per surface pixel the alpha bytes fill the rows that a flip exchanges,
  // so top-first rows go straight to their place; wider pixels need the real flip.
  const bool direct = topFirst && p == 1;
  const Rows rows{surface->rows, surface->height, direct};
  if (hd.pixelDepth == 32) {
    DecodePixels<4, AlphaOf32>(hd, src, rows);
  } else {
    FillRows(rows, 0xFF, hd.width);
  }
  if (topFirst && !direct) FlipRows(surface);
  return Result(hd);
}
