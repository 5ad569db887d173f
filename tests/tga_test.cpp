// TGA decoding (image/tga_decode.h) and the loader over real files (image/tga_loader.h).
//
// Every decode is checked against a small reference written straight from the format's
// rules: pixels in file order, stored row r written to surface row height-1-r, packed
// field by field, then a column-by-column flip for top-first files. Surfaces are guarded
// (tests/support/guarded_surface.h): rows between guard bytes, with spare bytes after
// width x P. File bytes are always handed over in a block of exactly their size, so that
// ASan sees any read past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/surface.h"
#include "image/tga_decode.h"
#include "image/tga_format.h"
#include "image/tga_loader.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/guarded_surface.h"
#include "support/test_support.h"
#include "support/tga_builder.h"

namespace {

using nqtest::BuildTga;
using nqtest::Bytes;
using nqtest::EncodeTgaRle;
using nqtest::GuardedSurface;
using nqtest::RowSet;
using nqtest::TgaFields;

// ---- Building files ------------------------------------------------------------------

// The fields of a file whose unread fields (colour-map first entry, origin) carry values
// of their own, which must change nothing.
TgaFields Fields() {
  TgaFields f;
  f.colourMapFirst = 0x1234;
  f.xOrigin = 7;
  f.yOrigin = 9;
  return f;
}

int BytesPerPixel(int depth) { return static_cast<int>(TgaPixelBytes(depth)); }

uint16_t Field16(const Bytes& file, uint32_t at) {
  return static_cast<uint16_t>(file[at] | (file[at + 1] << 8));
}

// `count` pixels of `s` bytes with repeats (so run-length data has runs), 32-bit alpha
// 0, 0x80 and others, and 16-bit pixels with bit 15 set.
Bytes MakePixels(int s, size_t count, uint32_t seed) {
  Bytes out;
  uint32_t x = seed * 2654435761u + 12345u;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && next() % 3 == 0) {
      out.insert(out.end(), out.end() - s, out.end());
      continue;
    }
    for (int b = 0; b < s; ++b) out.push_back(static_cast<uint8_t>(next()));
    if (s == 4) {
      const uint32_t pick = next() % 4;
      if (pick < 3) out.back() = pick == 0 ? 0 : pick == 1 ? 0x80 : 0xFF;
    }
  }
  return out;
}

// ---- The reference -------------------------------------------------------------------

// Decodes a complete, supported file into `rows` (each rowBytes long) the plain way;
// returns the expected result.
int32_t ReferenceDecode(const Bytes& file, int rowBytes, bool alpha, RowSet* rows) {
  const int width = Field16(file, kTgaOffWidth), height = Field16(file, kTgaOffHeight);
  const int depth = file[kTgaOffPixelDepth], s = BytesPerPixel(depth);
  const int desc = file[kTgaOffDescriptor];
  const int p = alpha ? 1 : rowBytes / width;
  size_t at = kTgaHeaderSize + file[kTgaOffIdLength] +
              size_t{Field16(file, kTgaOffColourMapLength)} *
                  TgaColourMapEntryBytes(file[kTgaOffColourMapEntryBits]);
  const size_t n = size_t(width) * height;
  auto put = [&](size_t k, const uint8_t* px) {
    uint32_t r, g, b, a = 255;
    if (s == 2) {
      const uint32_t v = px[0] | (px[1] << 8);
      r = ((v >> 10) & 31) << 3, g = ((v >> 5) & 31) << 3, b = (v & 31) << 3;
    } else {
      b = px[0], g = px[1], r = px[2];
      if (s == 4) {
        a = px[3];
        if (a == 0) r = g = b = 0;
      }
    }
    uint32_t value = 0;
    if (alpha)
      value = a;
    else if (p == 2)
      value = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    else if (p == 3)
      value = (r << 16) | (g << 8) | b;
    Bytes& row = (*rows)[height - 1 - k / width];
    for (int i = 0; i < p; ++i) row[(k % width) * p + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  if (file[kTgaOffImageType] == kTgaTypeTrueColour) {
    for (size_t k = 0; k < n; ++k) put(k, &file[at + k * s]);
  } else {
    size_t k = 0;
    while (k < n) {
      const uint8_t h = file[at++];
      const size_t count = (h & 0x7F) + 1;
      if (h & 0x80) {
        for (size_t i = 0; i < count && k < n; ++i) put(k++, &file[at]);
        at += s;
      } else {
        for (size_t i = 0; i < count && k < n; ++i, at += s) put(k++, &file[at]);
      }
    }
  }
  if (desc & kTgaDescriptorTopFirst) nqtest::ReferenceFlip(rows, width, rowBytes / width);
  return (desc & kTgaDescriptorRightToLeft) ? 0 : 1;
}

int32_t Decode(const Bytes& file, SurfaceDesc* s, bool alpha, int32_t* w, int32_t* h) {
  // An exact-size block, so that ASan catches a read past the file's end.
  std::vector<uint8_t> exact(file);
  exact.shrink_to_fit();
  const uint8_t* data = exact.empty() ? nullptr : exact.data();
  return alpha ? DecodeTgaAlpha(data, exact.size(), s, w, h)
               : DecodeTgaImage(data, exact.size(), s, w, h);
}

int32_t Decode(const Bytes& file, SurfaceDesc* s, bool alpha = false) {
  int32_t w = -1, h = -1;
  const int32_t result = Decode(file, s, alpha, &w, &h);
  if (s != nullptr) {
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  return result;
}

// Decodes `file` into a fresh surface of pixel size `p` (plus `spare` bytes per row)
// and compares every row byte with the reference.
void ExpectMatchesReference(const Bytes& file, bool alpha, int p, int spare,
                            const std::string& label) {
  const int width = Field16(file, kTgaOffWidth), height = Field16(file, kTgaOffHeight);
  GuardedSurface surface(width, height, width * p + spare);
  RowSet expected = surface.InitialRows();
  const int32_t want = ReferenceDecode(file, width * p + spare, alpha, &expected);
  EXPECT_EQ(Decode(file, surface.desc(), alpha), want) << label;
  EXPECT_EQ(surface.Rows(), expected) << label;
  EXPECT_TRUE(surface.GuardsIntact()) << label;
}

// Runs `body` with the decoder's wide loops (where the processor has them) and with its
// portable loops: both must give the same bytes.
template <class Body>
void WithEachLoopSet(Body body) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide loops" : "portable loops");
    const bool before = AllowWideTgaLoops(wide);
    body();
    AllowWideTgaLoops(before);
  }
}

// ---- The table -----------------------------------------------------------------------

TEST(TgaDecodeTest, MatchesTheReferenceAcrossDepthsTypesRowOrdersAndSurfaces) {
  WithEachLoopSet([] {
    struct Size {
      uint16_t w, h;
    };
    // Widths past the vector loops' block sizes, odd heights, packets of 128 across rows.
    const Size sizes[] = {{1, 1}, {5, 3}, {13, 7}, {130, 4}, {67, 2}};
    uint32_t seed = 1;
    for (int depth : {15, 16, 24, 32}) {
      for (int type : {2, 10}) {
        for (int descriptor : {0x00, 0x20, 0x10, 0x30, 0x0F | 0x20}) {
          for (const Size& size : sizes) {
            const int s = BytesPerPixel(depth);
            const Bytes pixels = MakePixels(s, size_t(size.w) * size.h, seed++);
            TgaFields f = Fields();
            f.type = static_cast<uint8_t>(type);
            f.depth = static_cast<uint8_t>(depth);
            f.width = size.w;
            f.height = size.h;
            f.descriptor = static_cast<uint8_t>(descriptor);
            const Bytes file = BuildTga(f, type == 10 ? EncodeTgaRle(pixels, s) : pixels);
            for (int p = 1; p <= 4; ++p) {
              for (int spare : {0, size.w - 1}) {
                const std::string label =
                    "depth " + std::to_string(depth) + " type " + std::to_string(type) + " desc " +
                    std::to_string(descriptor) + " " + std::to_string(size.w) + "x" +
                    std::to_string(size.h) + " P " + std::to_string(p) + " spare " +
                    std::to_string(spare);
                ExpectMatchesReference(file, false, p, spare, "image " + label);
                ExpectMatchesReference(file, true, p, spare, "alpha " + label);
              }
            }
          }
        }
      }
    }
  });
}

// ---- Pixel values --------------------------------------------------------------------

Bytes OnePixelFile(int depth, const Bytes& pixel, uint8_t type = 2) {
  TgaFields f = Fields();
  f.type = type;
  f.depth = static_cast<uint8_t>(depth);
  f.width = 1;
  f.height = 1;
  Bytes data;
  if (type == 10) data.push_back(0x80);
  data.insert(data.end(), pixel.begin(), pixel.end());
  return BuildTga(f, data);
}

Bytes DecodeOne(const Bytes& file, int p, bool alpha = false, int32_t* result = nullptr) {
  GuardedSurface surface(1, 1, p);
  const int32_t r = Decode(file, surface.desc(), alpha);
  if (result != nullptr) *result = r;
  EXPECT_TRUE(surface.GuardsIntact());
  return surface.Rows()[0];
}

TEST(TgaDecodeTest, PacksPixelValuesByTheSourceFormat) {
  struct Case {
    int depth;
    Bytes pixel;
    Bytes p2, p3, alpha;
  };
  const Case cases[] = {
      {24, {0x10, 0x20, 0x30}, {0x02, 0x31}, {0x10, 0x20, 0x30}, {0xFF}},
      {16, {0xFF, 0xFF}, {0xDF, 0xFF}, {0xF8, 0xF8, 0xF8}, {0xFF}},
      {15, {0xFF, 0x7F}, {0xDF, 0xFF}, {0xF8, 0xF8, 0xF8}, {0xFF}},
      {16, {0x00, 0x80}, {0x00, 0x00}, {0x00, 0x00, 0x00}, {0xFF}},  // bit 15 alone: black
      {16, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00, 0x00}, {0xFF}},
      {16, {0x1F, 0x00}, {0x1F, 0x00}, {0xF8, 0x00, 0x00}, {0xFF}},  // blue field only
      {32, {0x10, 0x20, 0x30, 0x00}, {0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00}},
      {32, {0x10, 0x20, 0x30, 0x80}, {0x02, 0x31}, {0x10, 0x20, 0x30}, {0x80}},
  };
  WithEachLoopSet([&cases] {
    for (const Case& c : cases) {
      for (uint8_t type : {uint8_t{2}, uint8_t{10}}) {
        const Bytes file = OnePixelFile(c.depth, c.pixel, type);
        EXPECT_EQ(DecodeOne(file, 2), c.p2) << c.depth << " type " << int(type);
        EXPECT_EQ(DecodeOne(file, 3), c.p3) << c.depth << " type " << int(type);
        EXPECT_EQ(DecodeOne(file, 1, true), c.alpha) << c.depth << " type " << int(type);
        int32_t result = -1;
        EXPECT_EQ(DecodeOne(file, 4, false, &result), Bytes(4, 0));
        EXPECT_EQ(result, 1);
        EXPECT_EQ(DecodeOne(file, 1), Bytes(1, 0));
      }
    }
  });
}

// ---- Row order and the descriptor ----------------------------------------------------

TEST(TgaDecodeTest, RowOrderAndRightToLeftFlag) {
  // 2 x 3, stored rows A, B, C; each pixel's blue byte names it.
  const Bytes pixels = {0xA0, 0, 0, 0xA1, 0, 0, 0xB0, 0, 0, 0xB1, 0, 0, 0xC0, 0, 0, 0xC1, 0, 0};
  struct Case {
    uint8_t descriptor;
    Bytes top, middle, bottom;
    int32_t result;
  };
  const Case cases[] = {
      {0x00, {0xC0, 0, 0, 0xC1, 0, 0}, {0xB0, 0, 0, 0xB1, 0, 0}, {0xA0, 0, 0, 0xA1, 0, 0}, 1},
      {0x20, {0xA0, 0, 0, 0xA1, 0, 0}, {0xB0, 0, 0, 0xB1, 0, 0}, {0xC0, 0, 0, 0xC1, 0, 0}, 1},
      // Right to left: nothing is mirrored, and the result is 0.
      {0x10, {0xC0, 0, 0, 0xC1, 0, 0}, {0xB0, 0, 0, 0xB1, 0, 0}, {0xA0, 0, 0, 0xA1, 0, 0}, 0},
      {0x30, {0xA0, 0, 0, 0xA1, 0, 0}, {0xB0, 0, 0, 0xB1, 0, 0}, {0xC0, 0, 0, 0xC1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    TgaFields f = Fields();
    f.width = 2, f.height = 3, f.descriptor = c.descriptor;
    GuardedSurface surface(2, 3, 6);
    EXPECT_EQ(Decode(BuildTga(f, pixels), surface.desc()), c.result) << int(c.descriptor);
    EXPECT_EQ(surface.Rows(), (RowSet{c.top, c.middle, c.bottom})) << int(c.descriptor);
  }
}

// ---- Run-length packets --------------------------------------------------------------

TEST(TgaDecodeTest, PacketsCrossRowEndsAndTheLastOneIsCutAtTheImageEnd) {
  // 3 x 3 of 24-bit pixels, top first so that surface rows read in file order.
  TgaFields f = Fields();
  f.type = 10, f.width = 3, f.height = 3, f.descriptor = 0x20;
  const Bytes p1 = {1, 2, 3}, p2 = {4, 5, 6}, p3 = {7, 8, 9}, p4 = {10, 11, 12};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes data;
    RowSet rows;
  };
  const Case cases[] = {
      {"run of 4 across row 0's end, raw 4 across row 1's end, run of 1",
       cat({{0x83}, p1, {0x03}, p2, p3, p4, p2, {0x80}, p3}),
       {cat({p1, p1, p1}), cat({p1, p2, p3}), cat({p4, p2, p3})}},
      {"a last run of 128 for 2 remaining pixels",
       cat({{0x86}, p1, {0xFF}, p4}),
       {cat({p1, p1, p1}), cat({p1, p1, p1}), cat({p1, p4, p4})}},
      {"a last raw packet of 5 for 2 remaining, all 5 present",
       cat({{0x86}, p1, {0x04}, p2, p3, p4, p4, p4}),
       {cat({p1, p1, p1}), cat({p1, p1, p1}), cat({p1, p2, p3})}},
      {"a last raw packet of 5 for 2 remaining, only those 2 present",
       cat({{0x86}, p1, {0x04}, p2, p3}),
       {cat({p1, p1, p1}), cat({p1, p1, p1}), cat({p1, p2, p3})}},
      {"one run for the whole image, bytes after it ignored",
       cat({{0x88}, p2, {0x00}, p3, {0xAB, 0xCD}}),
       {cat({p2, p2, p2}), cat({p2, p2, p2}), cat({p2, p2, p2})}},
  };
  WithEachLoopSet([&] {
    for (const Case& c : cases) {
      const Bytes file = BuildTga(f, c.data);
      GuardedSurface surface(3, 3, 9 + 2);
      EXPECT_EQ(Decode(file, surface.desc()), 1) << c.name;
      RowSet got = surface.Rows();
      for (Bytes& row : got) row.resize(9);
      EXPECT_EQ(got, c.rows) << c.name;
      EXPECT_TRUE(surface.GuardsIntact()) << c.name;
      // The spare bytes after width x P are not touched.
      const RowSet now = surface.Rows(), before = surface.InitialRows();
      for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::equal(now[i].begin() + 9, now[i].end(), before[i].begin() + 9)) << c.name;
      }
      ExpectMatchesReference(file, false, 2, 1, c.name);
    }
  });
}

TEST(TgaDecodeTest, ThirtyTwoBitAlphaZeroInRunsAndRawPackets) {
  TgaFields f = Fields();
  f.type = 10, f.depth = 32, f.width = 4, f.height = 1;
  const Bytes data = {0x81, 0x11, 0x22, 0x33, 0x00, 0x01, 0x44,
                      0x55, 0x66, 0x00, 0x77, 0x88, 0x99, 0x01};
  const Bytes file = BuildTga(f, data);
  GuardedSurface colour(4, 1, 12), alpha(4, 1, 4);
  EXPECT_EQ(Decode(file, colour.desc()), 1);
  EXPECT_EQ(Decode(file, alpha.desc(), true), 1);
  EXPECT_EQ(colour.Rows()[0], (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x88, 0x99}));
  EXPECT_EQ(alpha.Rows()[0], (Bytes{0, 0, 0, 1}));
}

// ---- Skipped fields ------------------------------------------------------------------

TEST(TgaDecodeTest, SkipsTheImageIdAndTheColourMap) {
  const Bytes pixels = MakePixels(3, 6, 77);
  TgaFields plain = Fields();
  plain.width = 3, plain.height = 2;
  GuardedSurface want(3, 2, 9);
  ASSERT_EQ(Decode(BuildTga(plain, pixels), want.desc()), 1);
  struct Case {
    size_t idLength;
    uint8_t mapType;
    uint16_t mapLength;
    uint8_t mapBits;
  };
  // Entry sizes round up to whole bytes; the colour map is skipped whatever its type says.
  const Case cases[] = {{255, 0, 0, 0}, {0, 1, 256, 24}, {0, 1, 3, 15}, {0, 1, 2, 32},
                        {5, 1, 7, 16},  {0, 0, 4, 24},   {0, 1, 9, 0},  {1, 1, 3, 255}};
  for (const Case& c : cases) {
    TgaFields f = plain;
    f.id.assign(c.idLength, 0x5A);
    f.colourMapType = c.mapType, f.colourMapLength = c.mapLength, f.colourMapBits = c.mapBits;
    GuardedSurface surface(3, 2, 9);
    EXPECT_EQ(Decode(BuildTga(f, pixels), surface.desc()), 1) << c.idLength << " " << c.mapLength;
    EXPECT_EQ(surface.Rows(), want.Rows())
        << c.idLength << " " << c.mapLength << " " << int(c.mapBits);
  }
}

// ---- Refusals: nothing written -------------------------------------------------------

TEST(TgaDecodeTest, RefusesWithNothingWritten) {
  TgaFields f = Fields();
  f.width = 4, f.height = 3;
  const Bytes good = BuildTga(f, MakePixels(3, 12, 5));
  struct Case {
    const char* name;
    Bytes file;
    int32_t width, height, rowBytes;
    bool alpha;
  };
  auto with = [&good](int at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"one row short", good, 4, 2, 12, false},
      {"one row too many", good, 4, 4, 12, false},
      {"one pixel too wide", good, 5, 3, 15, false},
      {"alpha: one pixel too wide", good, 5, 3, 5, true},
      {"pixel size 5", good, 4, 3, 20, false},
      {"alpha: pixel size 5", good, 4, 3, 20, true},
      {"pixel size 0 (row bytes below the width)", good, 4, 3, 3, false},
      {"alpha: row bytes below the width", good, 4, 3, 3, true},
      {"negative row bytes", good, 4, 3, -12, false},
      {"colour-mapped type 1", with(2, 1), 4, 3, 12, false},
      {"grey type 3", with(2, 3), 4, 3, 12, false},
      {"run-length colour-mapped type 9", with(2, 9), 4, 3, 12, true},
      {"depth 8", with(16, 8), 4, 3, 12, false},
      {"depth 0", with(16, 0), 4, 3, 12, true},
      {"depth 17", with(16, 17), 4, 3, 12, false},
  };
  for (const Case& c : cases) {
    GuardedSurface surface(c.width, c.height, c.rowBytes);
    EXPECT_EQ(Decode(c.file, surface.desc(), c.alpha), 0) << c.name;
    EXPECT_TRUE(surface.Untouched()) << c.name;
  }

  // A missing row table or first row.
  GuardedSurface surface(4, 3, 12);
  uint8_t** table = surface.desc()->rows;
  surface.desc()->rows = nullptr;
  EXPECT_EQ(Decode(good, surface.desc()), 0);
  uint8_t* first = table[0];
  table[0] = nullptr;
  surface.desc()->rows = table;
  EXPECT_EQ(Decode(good, surface.desc(), true), 0);
  table[0] = first;
  EXPECT_TRUE(surface.Untouched());
  // No bytes at all.
  int32_t w = -1, h = -1;
  EXPECT_EQ(DecodeTgaImage(nullptr, 0, surface.desc(), &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(DecodeTgaAlpha(nullptr, 100, nullptr, &w, &h), 0);
  EXPECT_TRUE(surface.Untouched());
}

TEST(TgaDecodeTest, WidthZero) {
  TgaFields f = Fields();
  f.width = 0, f.height = 5;
  const Bytes file = BuildTga(f, {});
  int32_t w = -1, h = -1;
  EXPECT_EQ(Decode(file, nullptr, false, &w, &h), 1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 5);
  GuardedSurface surface(0, 5, 0);
  EXPECT_EQ(Decode(file, surface.desc()), 0);
  EXPECT_EQ(Decode(file, surface.desc(), true), 0);
  EXPECT_TRUE(surface.Untouched());
}

TEST(TgaDecodeTest, HeightZeroWritesNothingAndSucceeds) {
  TgaFields f = Fields();
  f.width = 4, f.height = 0, f.type = 10;
  const Bytes file = BuildTga(f, {});
  // The table of a surface of no rows is not read.
  uint8_t* none = nullptr;
  SurfaceDesc s{4, 0, 12, &none};
  EXPECT_EQ(Decode(file, &s), 1);
  EXPECT_EQ(Decode(file, &s, true), 1);
}

TEST(TgaDecodeTest, NullSurfaceReportsTheHeadersSizeForAnyType) {
  for (uint8_t type : {uint8_t{1}, uint8_t{3}, uint8_t{2}, uint8_t{77}}) {
    TgaFields f = Fields();
    f.type = type, f.depth = 8, f.width = 640, f.height = 480;
    const Bytes file = BuildTga(f, {});
    for (bool alpha : {false, true}) {
      int32_t w = -1, h = -1;
      EXPECT_EQ(Decode(file, nullptr, alpha, &w, &h), 1);
      EXPECT_EQ(w, 640);
      EXPECT_EQ(h, 480);
    }
  }
  // Sizes up to 65535 are unsigned.
  TgaFields big = Fields();
  big.width = 65535, big.height = 40000;
  int32_t w = 0, h = 0;
  EXPECT_EQ(Decode(BuildTga(big, {}), nullptr, false, &w, &h), 1);
  EXPECT_EQ(w, 65535);
  EXPECT_EQ(h, 40000);
}

// ---- Short files ---------------------------------------------------------------------

TEST(TgaDecodeTest, EveryShortPrefixOfAFileIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    uint8_t type, depth, descriptor;
    size_t idLength;
    uint16_t mapLength;
  };
  const Case cases[] = {{2, 24, 0x00, 0, 0},
                        {10, 24, 0x20, 0, 0},
                        {10, 32, 0x00, 3, 2},
                        {2, 16, 0x20, 2, 1},
                        {10, 15, 0x00, 0, 0}};
  for (const Case& c : cases) {
    TgaFields f = Fields();
    f.type = c.type, f.depth = c.depth, f.descriptor = c.descriptor, f.width = 5, f.height = 4;
    f.id.assign(c.idLength, 1);
    f.colourMapLength = c.mapLength, f.colourMapBits = 24;
    const Bytes pixels = MakePixels(BytesPerPixel(c.depth), 20, c.type + c.depth);
    // The encoder's last packet ends exactly at the last pixel: every byte is needed.
    const Bytes file =
        BuildTga(f, c.type == 10 ? EncodeTgaRle(pixels, BytesPerPixel(c.depth)) : pixels);
    for (size_t length = 0; length < file.size(); ++length) {
      const Bytes prefix(file.begin(), file.begin() + length);
      for (bool alpha : {false, true}) {
        GuardedSurface surface(5, 4, alpha ? 5 : 15);
        EXPECT_EQ(Decode(prefix, surface.desc(), alpha), 0) << int(c.type) << " length " << length;
        EXPECT_TRUE(surface.Untouched()) << int(c.type) << " length " << length;
        int32_t w = -1, h = -1;
        EXPECT_EQ(Decode(prefix, nullptr, alpha, &w, &h), length >= 18 ? 1 : 0);
        EXPECT_EQ(w, length >= 18 ? 5 : 0);
        EXPECT_EQ(h, length >= 18 ? 4 : 0);
      }
    }
    ExpectMatchesReference(file, false, 3, 0, "whole file");
    ExpectMatchesReference(file, true, 1, 0, "whole file");
  }
}

TEST(TgaDecodeTest, HugeSizesAreComputedWithoutOverflow) {
  // 32768 x 32768 x 4 bytes is 2^32: in 32-bit arithmetic it would look like no pixel data
  // at all. The surface's table holds its first row only: nothing may be read or written.
  struct Case {
    uint8_t type, depth;
    uint16_t w, h, mapLength;
    uint8_t mapBits;
  };
  const Case cases[] = {{2, 32, 32768, 32768, 0, 0},
                        {2, 24, 65535, 65535, 0, 0},
                        {10, 32, 32768, 32768, 0, 0},
                        {2, 16, 2, 2, 65535, 255}};
  for (const Case& c : cases) {
    TgaFields f = Fields();
    f.type = c.type, f.depth = c.depth, f.width = c.w, f.height = c.h;
    f.colourMapLength = 0;
    Bytes file = BuildTga(f, Bytes(64, 0x81));
    file[kTgaOffColourMapLength] = static_cast<uint8_t>(c.mapLength);
    file[kTgaOffColourMapLength + 1] = static_cast<uint8_t>(c.mapLength >> 8);
    file[kTgaOffColourMapEntryBits] = c.mapBits;
    GuardedSurface surface(c.w, c.h, c.w * 3, GuardedSurface::Table::kFirstRowOnly);
    EXPECT_EQ(Decode(file, surface.desc()), 0) << c.w << "x" << c.h;
    EXPECT_EQ(Decode(file, surface.desc(), true), 0) << c.w << "x" << c.h;
    EXPECT_TRUE(surface.Untouched()) << c.w << "x" << c.h;
  }
}

// ---- Files written by real tools -----------------------------------------------------

// Each tests/data/tga/NAME.tga has NAME.rgba beside it: its pixels top row first as
// red, green, blue, alpha, exported by a different tool than the one that wrote it.
TEST(TgaDecodeTest, FilesWrittenByRealTools) {
  const char* names[] = {"im_rgb_raw",  "im_rgb_rle",  "im_rgba_raw",      "im_rgba_rle_top",
                         "pil_rgb_raw", "pil_rgb_rle", "pil_rgba_rle_top", "pil_rgb_id_top"};
  for (const char* name : names) {
    const std::string base = nqtest::DataDir() + "/tga/" + name;
    const Bytes file = nqtest::ReadWholeFile(base + ".tga");
    const Bytes rgba = nqtest::ReadWholeFile(base + ".rgba");
    ASSERT_GE(file.size(), 18u) << name;
    int32_t w = 0, h = 0;
    ASSERT_EQ(Decode(file, nullptr, false, &w, &h), 1) << name;
    ASSERT_EQ(rgba.size(), size_t(w) * h * 4) << name;
    const bool hasAlpha = file[kTgaOffPixelDepth] == 32;

    GuardedSurface c3(w, h, w * 3), c2(w, h, w * 2), a1(w, h, w);
    EXPECT_EQ(Decode(file, c3.desc()), 1) << name;
    EXPECT_EQ(Decode(file, c2.desc()), 1) << name;
    EXPECT_EQ(Decode(file, a1.desc(), true), 1) << name;
    RowSet want3, want2, wantA;
    for (int y = 0; y < h; ++y) {
      Bytes r3, r2, ra;
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = &rgba[(size_t(y) * w + x) * 4];
        const uint8_t a = hasAlpha ? px[3] : 255;
        const uint32_t r = a ? px[0] : 0, g = a ? px[1] : 0, b = a ? px[2] : 0;
        r3.insert(r3.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
        const uint32_t v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        r2.insert(r2.end(), {uint8_t(v), uint8_t(v >> 8)});
        ra.push_back(a);
      }
      want3.push_back(r3), want2.push_back(r2), wantA.push_back(ra);
    }
    EXPECT_EQ(c3.Rows(), want3) << name;
    EXPECT_EQ(c2.Rows(), want2) << name;
    EXPECT_EQ(a1.Rows(), wantA) << name;
  }
}

// ---- The loader over real files ------------------------------------------------------

Bytes SmallFile(uint8_t type, uint8_t descriptor, uint32_t seed) {
  TgaFields f = Fields();
  f.type = type, f.depth = 32, f.width = 6, f.height = 5, f.descriptor = descriptor;
  const Bytes pixels = MakePixels(4, 30, seed);
  return BuildTga(f, type == 10 ? EncodeTgaRle(pixels, 4) : pixels);
}

// What the loader gives for both planes must be what the byte-level decoder gives.
void ExpectLoaderDecodes(nqTgaLoader* loader, const Bytes& file) {
  int32_t w = -1, h = -1;
  ASSERT_EQ(loader->GetImage(nullptr, &w, &h), 1);
  ASSERT_EQ(w, 6);
  ASSERT_EQ(h, 5);
  GuardedSurface got(6, 5, 18), want(6, 5, 18), gotA(6, 5, 6), wantA(6, 5, 6);
  EXPECT_EQ(loader->GetImage(got.desc(), &w, &h), Decode(file, want.desc()));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(loader->GetAlpha(gotA.desc(), &w, &h), Decode(file, wantA.desc(), true));
  EXPECT_EQ(got.Rows(), want.Rows());
  EXPECT_EQ(gotA.Rows(), wantA.Rows());
  EXPECT_FALSE(got.Untouched());
}

void ExpectNothingHeld(nqTgaLoader* loader) {
  int32_t w = -1, h = -1;
  EXPECT_EQ(loader->GetImage(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  w = h = -1;
  GuardedSurface s(6, 5, 18);
  EXPECT_EQ(loader->GetAlpha(s.desc(), &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_TRUE(s.Untouched());
}

TEST(TgaLoaderTest, LoadsWholeFilesAndDecodesThemAnyNumberOfTimes) {
  nqtest::TempDir dir;
  const Bytes first = SmallFile(10, 0x20, 1), second = SmallFile(2, 0x00, 2);
  ASSERT_TRUE(nqtest::WriteWholeFile(dir.File("first.tga"), first));
  ASSERT_TRUE(nqtest::WriteWholeFile(dir.File("second.tga"), second));

  nqTgaLoader loader;
  ExpectNothingHeld(&loader);
  ASSERT_EQ(loader.LoadFile(dir.File("first.tga").c_str()), 1);
  ExpectLoaderDecodes(&loader, first);
  ExpectLoaderDecodes(&loader, first);
  // A second load replaces the first file.
  ASSERT_EQ(loader.LoadFile(dir.File("second.tga").c_str()), 1);
  ExpectLoaderDecodes(&loader, second);
  loader.Unload();
  ExpectNothingHeld(&loader);
  loader.Unload();  // twice is harmless

  nqTgaLoader named(dir.File("first.tga").c_str());
  ExpectLoaderDecodes(&named, first);

  // Files found under the root directory, as nqFile looks for them.
  SetRootDirectory(dir.Path().c_str());
  nqTgaLoader rooted;
  EXPECT_EQ(rooted.LoadFile("second.tga"), 1);
  SetRootDirectory(nullptr);
  ExpectLoaderDecodes(&rooted, second);
}

TEST(TgaLoaderTest, FailedLoadsHoldNothing) {
  nqtest::TempDir dir;
  const Bytes good = SmallFile(2, 0, 3);
  ASSERT_TRUE(nqtest::WriteWholeFile(dir.File("good.tga"), good));
  ASSERT_TRUE(nqtest::WriteWholeFile(dir.File("empty.tga"), Bytes{}));

  nqTgaLoader loader;
  EXPECT_EQ(loader.LoadFile(nullptr), 0);
  EXPECT_EQ(loader.LoadFile(dir.File("missing.tga").c_str()), 0);
  ExpectNothingHeld(&loader);
  EXPECT_EQ(loader.LoadFile(dir.File("empty.tga").c_str()), 0);
  ExpectNothingHeld(&loader);

  // A failed load after a good one drops the good one too.
  ASSERT_EQ(loader.LoadFile(dir.File("good.tga").c_str()), 1);
  EXPECT_EQ(loader.LoadFile(dir.File("missing.tga").c_str()), 0);
  ExpectNothingHeld(&loader);

  // A failing read: nothing is held afterwards, and the next load works.
  {
    nq::platform::ScopedFault fault(nq::platform::Call::kReadFile, 1,
                                    nq::platform::kErrorHandleEof);
    EXPECT_EQ(loader.LoadFile(dir.File("good.tga").c_str()), 0);
  }
  ExpectNothingHeld(&loader);
  EXPECT_EQ(loader.LoadFile(dir.File("good.tga").c_str()), 1);
  ExpectLoaderDecodes(&loader, good);

  // No memory for the file's block: nothing held, the file closed (it can be deleted).
  {
    nq::platform::ScopedFault fault(nq::platform::Call::kAlloc, 1,
                                    nq::platform::kErrorNotEnoughMemory);
    EXPECT_EQ(loader.LoadFile(dir.File("good.tga").c_str()), 0);
  }
  ExpectNothingHeld(&loader);
  EXPECT_TRUE(nq::platform::FileDelete(dir.File("good.tga").c_str()));

  nqTgaLoader missing(dir.File("missing.tga").c_str());
  ExpectNothingHeld(&missing);
}

// Sizes of 2 GiB and more count as negative: such a file is refused before anything is
// read (a read would fail through the seam and show in its count). The files are
// sparse: a small image, then nothing up to the size.
TEST(TgaLoaderTest, FilesOf2GiBAndMoreAreRefusedUnread) {
  namespace pf = nq::platform;
  nqtest::TempDir dir;
  const std::string path = dir.File("huge.tga");
  for (uint64_t size : {uint64_t{1} << 31, (uint64_t{1} << 32) - 1}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(nqtest::WriteWholeFile(path, SmallFile(2, 0, 4)));
    pf::FileHandle h = pf::FileOpen(path.c_str(), pf::kGenericWrite, 0, pf::kOpenExisting);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(pf::FileSeek(h, static_cast<int64_t>(size), pf::kFileBegin, nullptr));
    EXPECT_TRUE(pf::FileSetEnd(h));
    EXPECT_TRUE(pf::FileClose(h));

    nqTgaLoader loader;
    {
      pf::ScopedFault fault(pf::Call::kReadFile, 1, pf::kErrorHandleEof, true);
      EXPECT_EQ(loader.LoadFile(path.c_str()), 0);
      EXPECT_EQ(pf::FaultCallsSeen(pf::Call::kReadFile), 0);
    }
    ExpectNothingHeld(&loader);
    EXPECT_TRUE(pf::FileDelete(path.c_str()));  // the loader closed the file
  }
}

}  // namespace
