// The pixel family: known cases per operation, and agreement with a plain per-field
// reference over every 16-bit pixel (one-pixel operations) or a deterministic spread of
// pixel pairs (two-pixel operations). The reference below is written from the layouts
// and per-field formulas alone; it shares nothing with the code under test.
#include "image/pixel_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------
// The reference.

struct Rgb {
  // Holds raw fields, byte components or intermediate sums, depending on the caller. 32 bits leave
  // room for values above a field's maximum, such as a sum of 126, until they are clamped.
  uint32_t r, g, b;
};

// Describes a 16-bit layout; green starts at bit 5 in both. Work on "fields" uses native 5- or
// 6-bit values, while work on "components" uses the same values shifted up to byte scale.
struct Format {
  const char* name;
  uint32_t redShift, redBits, greenBits;  // blue is always bits 0-4
  uint32_t Max(uint32_t bits) const { return (1u << bits) - 1; }
  Rgb Fields(uint32_t p) const {
    // Masking after the shift drops bits outside the layout: for 5-5-5, 0x8000 >> 10 is 32, and 32
    // & 31 is 0, so bit 15 disappears.
    return {(p >> redShift) & Max(redBits), (p >> 5) & Max(greenBits), p & 31};
  }
  // Nothing is masked here, so each field must already be within its maximum. A 5-5-5 green of 32
  // would land in red as 1.
  uint32_t Join(Rgb f) const { return (f.r << redShift) | (f.g << 5) | f.b; }
  // Field moved to the top of a byte.
  Rgb Components(uint32_t p) const {
    Rgb f = Fields(p);
    // The vacated low bits stay zero, so a full field does not reach 255: 31 becomes 248, and a
    // 6-bit 63 becomes 252.
    return {f.r << (8 - redBits), f.g << (8 - greenBits), f.b << 3};
  }
  // Undoes Components and truncates whatever lies below a field's lowest bit. Components must be
  // at most 255, because Join would let a larger one spill into the next field.
  uint32_t PackComponents(Rgb c) const {
    return Join({c.r >> (8 - redBits), c.g >> (8 - greenBits), c.b >> 3});
  }
  Rgb Maxima() const { return {Max(redBits), Max(greenBits), 31}; }
};

const Format k555{"5-5-5", 10, 5, 5};
const Format k565{"5-6-5", 11, 5, 6};

// The top byte is dropped, so expectations built with JoinBytes also require the code under test
// to leave that byte zero.
Rgb Bytes(uint32_t c) { return {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}; }
uint32_t JoinBytes(Rgb b) { return (b.r << 16) | (b.g << 8) | b.b; }

// Applies f to red, green and blue separately, so no carry can pass between them. It does not
// clamp; f has to do that. One-pixel formulas pass the same pixel twice and ignore the second
// argument.
template <class F>
Rgb Zip(Rgb a, Rgb b, F f) {
  return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)};
}

// A deterministic stream of 32-bit values.
struct Random {
  // The fixed seed makes each run see the same pixels. It must not be zero: shifts and
  // exclusive-ors of zero give zero, and the stream would stay there.
  uint32_t state = 0x9E3779B9u;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Both ends, the middle, and pairs on either side of a multiple of 8 (7/8, 15/16, 247/248), where
// alpha >> 3 changes.
const uint8_t kAlphas[] = {0, 1, 7, 8, 15, 16, 100, 127, 128, 200, 247, 248, 254, 255};

// ---------------------------------------------------------------------------------
// Conversions.

TEST(PixelConversionTest, KnownValues) {
  EXPECT_EQ(Rgb888To555(0x00FFFFFF), 0x7FFFu);
  EXPECT_EQ(Rgb888To555(0xFF000000), 0u);
  EXPECT_EQ(Rgb888To555(0x00F80000), 0x7C00u);
  EXPECT_EQ(Rgb888To555(0x0000F800), 0x03E0u);
  EXPECT_EQ(Rgb888To555(0x000000F8), 0x001Fu);
  EXPECT_EQ(Rgb888To555(0x00070707), 0u);       // low bits are cut off
  EXPECT_EQ(Bgr888To565(0x000000F8), 0xF800u);  // red comes from the low byte
  EXPECT_EQ(Bgr888To565(0x0000FC00), 0x07E0u);
  EXPECT_EQ(Bgr888To565(0x00F80000), 0x001Fu);
  EXPECT_EQ(Bgr888To565(0xFF000000), 0u);
  EXPECT_EQ(Bgr888To888(0xAA112233), 0x00332211u);
  // Each field of 31 expands to 31 << 3 = 0xF8; the low bits are not filled in to reach 0xFF.
  EXPECT_EQ(Rgb555To888(0x7FFF), 0x00F8F8F8u);
  EXPECT_EQ(Rgb555To888(0xFFFF0000), 0u);  // only the low 16 bits are read
  EXPECT_EQ(Rgb555To888(0x8000), 0u);      // bit 15 is not a field
  EXPECT_EQ(Rgb565To888(0xFFFF), 0x00F8FCF8u);
  EXPECT_EQ(Rgb565To888(0x07E0), 0x0000FC00u);
  EXPECT_EQ(RgbTo555(0x1FF, 0x107, 0x1F8), 0x7C1Fu);  // low bytes only
  // 0x30 >> 3 = 6, 0x20 >> 2 = 8 and 0x10 >> 3 = 2, which join as 0x3000 | 0x0100 | 0x0002.
  EXPECT_EQ(RgbTo565(0x30, 0x20, 0x10), 0x3102u);
  EXPECT_EQ(RgbTo888(0x112, 0x134, 0x156), 0x00123456u);
  uint8_t r, g, b;
  Unpack555(0x7FFF, &r, &g, &b);
  // Adding 0 promotes the uint8_t to int, so a failure prints a number instead of a character.
  EXPECT_EQ(r + 0, 0xF8);
  EXPECT_EQ(g + 0, 0xF8);
  EXPECT_EQ(b + 0, 0xF8);
  Unpack565(0x07E0, &r, &g, &b);
  EXPECT_EQ(r + 0, 0);
  EXPECT_EQ(g + 0, 0xFC);
  EXPECT_EQ(b + 0, 0);
  Unpack888(0xFF123456, &r, &g, &b);
  EXPECT_EQ(r + 0, 0x12);
  EXPECT_EQ(g + 0, 0x34);
  EXPECT_EQ(b + 0, 0x56);
}

TEST(PixelConversionTest, Rgb888To565KeepsTheTopBitsOfEachComponent) {
  EXPECT_EQ(Rgb888To565(0xFF000000u), 0u);
  EXPECT_EQ(Rgb888To565(0x00FF0000u), 0xF800u);
  EXPECT_EQ(Rgb888To565(0x0000FF00u), 0x07E0u);
  EXPECT_EQ(Rgb888To565(0x000000FFu), 0x001Fu);
  EXPECT_EQ(Rgb888To565(0xAB302010u), 0x3102u);
  // Every colour against the field-by-field definition, on a coarse grid.
  for (uint32_t c = 0; c < 0x01000000u; c += 0x010307u) {
    // The loop's step adds 1 to red, 3 to green and 7 to blue, plus carries, so the components
    // move at different rates over its 254 colours.
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    ASSERT_EQ(Rgb888To565(c), ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)) << c;
  }
}

// Every 16-bit pixel through every conversion, against the reference, and round trips.
TEST(PixelConversionTest, EveryPixelAgreesWithTheReference) {
  // The counter is wider than a pixel because a uint16_t would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (uint32_t p = 0; p <= 0xFFFF; ++p) {
    SCOPED_TRACE(p);
    const Rgb c5 = k555.Components(p), c6 = k565.Components(p);
    ASSERT_EQ(Rgb555To888(p), JoinBytes(c5));
    ASSERT_EQ(Rgb565To888(p), JoinBytes(c6));
    uint8_t r, g, b;
    Unpack555(p, &r, &g, &b);
    ASSERT_EQ(JoinBytes({r, g, b}), JoinBytes(c5));
    Unpack565(p, &r, &g, &b);
    ASSERT_EQ(JoinBytes({r, g, b}), JoinBytes(c6));
    // The 5-5-5 round trips are compared without bit 15, which no field carries. The 5-6-5 ones
    // must return all 16 bits.
    ASSERT_EQ(RgbTo555(c5.r, c5.g, c5.b), p & 0x7FFF);
    ASSERT_EQ(RgbTo565(c6.r, c6.g, c6.b), p);
    ASSERT_EQ(Rgb888To555(Rgb555To888(p)), p & 0x7FFF);
    ASSERT_EQ(Rgb888To565(Rgb565To888(p)), p);
    // Widening goes through byte components, so the new lowest green bit is zero: green 31 becomes
    // 248 and then 62, not 63. White 0x7FFF thus becomes 0xFFDF.
    ASSERT_EQ(Rgb555To565(p), Rgb888To565(Rgb555To888(p)));
    // Red and blue are swapped twice here, once by each Bgr call, so the original pixel must come
    // back.
    ASSERT_EQ(Bgr888To565(Bgr888To888(Rgb565To888(p))), p);
  }
}

TEST(PixelConversionTest, ColoursAgreeWithTheReference) {
  Random rnd;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t c = rnd.Next();
    const Rgb b = Bytes(c);
    ASSERT_EQ(Rgb888To555(c), k555.PackComponents(b)) << std::hex << c;
    ASSERT_EQ(Bgr888To565(c), k565.PackComponents({b.b, b.g, b.r})) << std::hex << c;
    ASSERT_EQ(Rgb888To565(c), k565.PackComponents(b)) << std::hex << c;
    ASSERT_EQ(Bgr888To565(Bgr888To888(c)), Rgb888To565(c)) << std::hex << c;
    ASSERT_EQ(Bgr888To888(c), JoinBytes({b.b, b.g, b.r})) << std::hex << c;
    ASSERT_EQ(Bgr888To888(Bgr888To888(c)), c & 0x00FFFFFF);
    // The first two arguments carry bits above their low byte, so this holds only if those bits
    // are dropped. The next two checks rely on the same.
    ASSERT_EQ(RgbTo888(c >> 16, c >> 8, c), c & 0x00FFFFFF);
    ASSERT_EQ(RgbTo555(c >> 16, c >> 8, c), Rgb888To555(c));
    ASSERT_EQ(RgbTo565(c >> 16, c >> 8, c), k565.PackComponents(b));
  }
}

// ---------------------------------------------------------------------------------
// Known cases per operation (16-bit pixels written as fields for legibility).

uint16_t P555(uint32_t r, uint32_t g, uint32_t b) {
  // Takes native fields, not byte components: at most 31 each here, while P565 allows 63 for
  // green.
  return static_cast<uint16_t>(k555.Join({r, g, b}));
}
uint16_t P565(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(k565.Join({r, g, b}));
}

using Op16 = std::function<void(uint16_t*, uint16_t*)>;  // (s, d) -> d
// For operations that just write an output, d is its old content, often nonzero so that a result
// depending on it would show.
struct Case16 {
  const char* what;
  Op16 op;
  uint16_t s, d, want;
};

TEST(PixelOperationTest, KnownCases16) {
  const uint16_t white555 = 0x7FFF, white565 = 0xFFFF;
  // Each helper fixes an alpha and returns a two-pointer operation. The alpha is captured by value
  // because the returned lambda outlives the helper's parameter.
  auto blend555 = [](uint8_t a) { return [a](uint16_t* s, uint16_t* d) { Blend555(s, d, a); }; };
  auto blend565 = [](uint8_t a) { return [a](uint16_t* s, uint16_t* d) { Blend565(s, d, a); }; };
  auto bAlpha555 = [](uint8_t a) {
    return [a](uint16_t* s, uint16_t* d) { BlendAlpha555(s, d, a); };
  };
  auto bAlpha565 = [](uint8_t a) {
    return [a](uint16_t* s, uint16_t* d) { BlendAlpha565(s, d, a); };
  };
  // The mixed blend has alpha 64, so w = 8: red (0 * 8 + 31 * 24) / 32 = 23, green 31 * 8 / 32 =
  // 7, blue (3 * 8 + 17 * 24) / 32 = 13, all rounded down. Pure red to grey: 30 * 248 / 100 = 74,
  // which packs to 74 >> 3 = 9 for red and blue and 74 >> 2 = 18 for green.
  const Case16 cases[] = {
      {"Blend565 white/black 128", blend565(128), white565, 0, P565(15, 31, 15)},
      {"Blend565 alpha 7 keeps d", blend565(7), white565, 0x1234, 0x1234},
      {"Blend555 white/black 255", blend555(255), white555, 0, P555(30, 30, 30)},
      {"Blend555 black/white 255", blend555(255), 0, white555, P555(0, 0, 0)},
      {"Blend555 black/white 128", blend555(128), 0, white555, P555(15, 15, 15)},
      {"Blend555 s<d mixed", blend555(64), P555(0, 31, 3), P555(31, 0, 17), P555(23, 7, 13)},
      {"Blend555 clears bit 15", blend555(0), 0x8000, 0xFFFF, 0x7FFF},
      {"BlendAlpha555 255 gives s", bAlpha555(255), P555(1, 2, 3), white555, P555(1, 2, 3)},
      {"BlendAlpha555 0 keeps d", bAlpha555(0), white555, 0x8421, 0x0421},
      {"BlendAlpha565 128", bAlpha565(128), white565, 0, P565(15, 31, 15)},
      {"BlendAlpha565 255 gives s", bAlpha565(255), 0x1234, 0xFFFF, 0x1234},
      {"AddSat555 red onto grey", [](uint16_t* s, uint16_t* d) { AddSat555(s, d); }, P555(31, 0, 0),
       P555(16, 16, 16), P555(31, 16, 16)},
      {"AddSat565 saturates", [](uint16_t* s, uint16_t* d) { AddSat565(s, d); }, P565(20, 40, 1),
       P565(20, 30, 2), P565(31, 63, 3)},
      {"SubSat555 brighter d", [](uint16_t* s, uint16_t* d) { SubSat555(s, d); }, P555(10, 10, 10),
       P555(11, 12, 31), 0},
      {"SubSat565 s minus d", [](uint16_t* s, uint16_t* d) { SubSat565(s, d); }, P565(10, 50, 3),
       P565(4, 60, 1), P565(6, 0, 2)},
      {"Min555", [](uint16_t* s, uint16_t* d) { Min555(s, d); }, P555(1, 20, 3), P555(4, 5, 6),
       P555(1, 5, 3)},
      {"Max565", [](uint16_t* s, uint16_t* d) { Max565(s, d); }, P565(1, 60, 3), P565(4, 5, 6),
       P565(4, 60, 6)},
      {"Grey565 pure red", [](uint16_t* s, uint16_t* o) { Grey565(s, o); }, P565(31, 0, 0), 0xFFFF,
       P565(9, 18, 9)},
      {"Grey555 white", [](uint16_t* s, uint16_t* o) { Grey555(s, o); }, white555, 0, white555},
      {"AddAlpha565 white 255", [](uint16_t* s, uint16_t* d) { AddAlpha565(s, d, 255); }, white565,
       P565(3, 7, 1), 0xFFFF},
      {"AddAlpha555 128", [](uint16_t* s, uint16_t* d) { AddAlpha555(s, d, 128); }, P555(31, 16, 0),
       P555(1, 1, 1), P555(16, 9, 1)},
      {"ScaleAlpha565 128", [](uint16_t* s, uint16_t* o) { ScaleAlpha565(s, o, 128); }, white565,
       0x1234, P565(15, 31, 15)},
      {"ScaleAlpha555 0", [](uint16_t* s, uint16_t* o) { ScaleAlpha555(s, o, 0); }, white555,
       0x1234, 0},
      {"ScaleInv555 255", [](uint16_t* s, uint16_t* o) { ScaleInv555(s, o, 255); }, white555,
       0x1234, 0},
      {"ScaleInv565 128", [](uint16_t* s, uint16_t* o) { ScaleInv565(s, o, 128); }, white565, 0,
       P565(15, 31, 15)},
  };
  for (const Case16& c : cases) {
    // The operation gets copies, so the table stays constant and the source can be compared with
    // its starting value afterwards.
    uint16_t s = c.s, d = c.d;
    c.op(&s, &d);
    EXPECT_EQ(d, c.want) << c.what << std::hex << ": got 0x" << d << ", want 0x" << c.want;
    EXPECT_EQ(s, c.s) << c.what << ": the source must not change";
  }
}

TEST(PixelOperationTest, KnownCasesInPlace16) {
  uint16_t p = 0x7FFF;
  Scale555(&p, 128);
  EXPECT_EQ(p, P555(15, 15, 15));
  p = 0xFFFF;
  // 255 >> 3 gives w = 31, so even the largest byte value darkens: 31 * 31 / 32 = 30 and 63 * 31 /
  // 32 = 61. Full strength needs 256.
  Scale565(&p, 255);
  EXPECT_EQ(p, P565(30, 61, 30));
  p = 0xFFFF;
  Scale565(&p, 256);  // w = 32: unchanged
  EXPECT_EQ(p, 0xFFFF);
  p = 0xFFFF;
  Scale565(&p, 0xFFFFFFFF);  // beyond the meant range: counts as 256, no carries
  EXPECT_EQ(p, 0xFFFF);
  p = 0xFFFF;
  Scale555(&p, 1000);
  EXPECT_EQ(p, 0x7FFF);
  p = 0;
  // 8, 4 and 8 are one step of each 5-6-5 field at byte scale, hence exactly 1 in each.
  AddConst565(&p, 8, 4, 8);
  EXPECT_EQ(p, P565(1, 1, 1));
  p = 0x7FFF;
  AddConst555(&p, 255, 255, 255);
  EXPECT_EQ(p, 0x7FFF);
  p = P555(2, 2, 31);
  // Subtraction happens at byte scale: red 16 - 8 = 8 packs to 1, while green 16 - 17 and blue 248
  // - 255 stop at 0.
  SubConst555(&p, 8, 17, 255);
  EXPECT_EQ(p, P555(1, 0, 0));
  p = 0xFFFF;
  SubConst565(&p, 0, 4, 248);
  EXPECT_EQ(p, P565(31, 62, 0));
  // Aliased source and destination: a blend of a pixel with itself keeps it.
  p = 0x1234;
  // Alpha 200 gives w = 25, and (a * 25 + a * 7) / 32 is a again. This needs both products summed
  // before the division; rounding each one down separately could lose a step.
  Blend565(&p, &p, 200);
  EXPECT_EQ(p, 0x1234);
  p = 0x1234;
  Blend555(&p, &p, 200);
  EXPECT_EQ(p, 0x1234);
}

using Op32 = std::function<void(uint32_t*, uint32_t*)>;
struct Case32 {
  const char* what;
  Op32 op;
  uint32_t s, d, want;
};

TEST(PixelOperationTest, KnownCases32) {
  // Sub888 wraps within each byte, without borrowing from the next: 0x10 - 0x20 = 0xF0. In the
  // BlendAlpha888 case at 128, blue is (255 * 128 + 16 * 127) / 255 = 135 = 0x87. ScaleInv888 at
  // 128 turns 0x80 into 128 - 64 = 0x40.
  const Case32 cases[] = {
      {"Sub888 wraps", [](uint32_t* s, uint32_t* d) { Sub888(s, d); }, 0x00102030, 0x00203010,
       0x00F0F020},
      {"Sub888 ignores top byte", [](uint32_t* s, uint32_t* d) { Sub888(s, d); }, 0xFF000000,
       0x01000000, 0},
      {"AddSat888", [](uint32_t* s, uint32_t* d) { AddSat888(s, d); }, 0xFF80FF01, 0x00810102,
       0x00FFFF03},
      {"Min888", [](uint32_t* s, uint32_t* d) { Min888(s, d); }, 0x00102030, 0xFF203010,
       0x00102010},
      {"Max888", [](uint32_t* s, uint32_t* d) { Max888(s, d); }, 0x00102030, 0xFF203010,
       0x00203030},
      {"Blend888 white/black 255", [](uint32_t* s, uint32_t* d) { Blend888(s, d, 255); },
       0x00FFFFFF, 0, 0x00F7F7F7},
      {"Blend888 128", [](uint32_t* s, uint32_t* d) { Blend888(s, d, 128); }, 0x00FF0000,
       0x0000FF10, 0x007F7F08},
      {"Blend888 alpha 7 keeps d", [](uint32_t* s, uint32_t* d) { Blend888(s, d, 7); }, 0x00FFFFFF,
       0x00123456, 0x00123456},
      {"BlendAlpha888 255", [](uint32_t* s, uint32_t* d) { BlendAlpha888(s, d, 255); }, 0xAA123456,
       0x00FFFFFF, 0x00123456},
      {"BlendAlpha888 0", [](uint32_t* s, uint32_t* d) { BlendAlpha888(s, d, 0); }, 0x00123456,
       0xFF654321, 0x00654321},
      {"BlendAlpha888 128", [](uint32_t* s, uint32_t* d) { BlendAlpha888(s, d, 128); }, 0x00FFFFFF,
       0x00000010, 0x00808087},
      {"Grey888 red", [](uint32_t* s, uint32_t* o) { Grey888(s, o); }, 0x00FF0000, 0xFFFFFFFF,
       0x004C4C4C},
      {"Grey888 white", [](uint32_t* s, uint32_t* o) { Grey888(s, o); }, 0xFFFFFFFF, 0, 0x00FFFFFF},
      {"AddAlpha888 255", [](uint32_t* s, uint32_t* d) { AddAlpha888(s, d, 255); }, 0x00FF0101,
       0x00010203, 0x00FF0304},
      {"AddAlpha888 100", [](uint32_t* s, uint32_t* d) { AddAlpha888(s, d, 100); }, 0x00FFFFFF,
       0x00000000, 0x00646464},
      {"ScaleAlpha888 128", [](uint32_t* s, uint32_t* o) { ScaleAlpha888(s, o, 128); }, 0xFFFF8001,
       0x12345678, 0x00804000},
      {"ScaleInv888 128", [](uint32_t* s, uint32_t* o) { ScaleInv888(s, o, 128); }, 0xFFFF8001,
       0x12345678, 0x007F4001},
  };
  for (const Case32& c : cases) {
    uint32_t s = c.s, d = c.d;
    c.op(&s, &d);
    EXPECT_EQ(d, c.want) << c.what << std::hex << ": got 0x" << d << ", want 0x" << c.want;
    EXPECT_EQ(s, c.s) << c.what << ": the source must not change";
  }
  uint32_t p = 0xFFFFFFFF;
  // 256 is the identity for the colour bytes, yet the top byte is still cleared.
  Scale888(&p, 256);
  EXPECT_EQ(p, 0x00FFFFFFu);
  p = 0x00FFFFFF;
  Scale888(&p, 128);
  EXPECT_EQ(p, 0x007F7F7Fu);
  p = 0x00FFFFFF;
  Scale888(&p, 100000);  // beyond 256: counts as 256, blue does not carry into green
  EXPECT_EQ(p, 0x00FFFFFFu);
  p = 0xFF102030;
  AddConst888(&p, 0xF0, 0xFF, 1);
  EXPECT_EQ(p, 0x00FFFF31u);
  p = 0xFF102030;
  SubConst888(&p, 0x11, 0x20, 1);
  EXPECT_EQ(p, 0x0000002Fu);
}

// ---------------------------------------------------------------------------------
// Agreement with the reference. Two-pixel operations run over every 16-bit source,
// paired with a pseudo-random destination, for each alpha of kAlphas (the blend: every
// one of its 32 weights; operations without an alpha: once).

struct TwoPixelOp {
  // More than a label: the test searches it for "Alpha" or "ScaleInv" to decide which alphas to
  // run. An operation that takes an alpha under another name would be tried with alpha 0 alone.
  const char* name;
  const Format* format;
  // One signature for all operations lets a single loop call them; those without an alpha are
  // wrapped by NO_ALPHA. A plain pointer can also be compared with Blend555 and Blend565.
  void (*fn)(const uint16_t*, uint16_t*, uint8_t);
  // Reference result from the source and destination pixels.
  std::function<uint32_t(const Format&, uint32_t, uint32_t, uint32_t)> ref;
};

// Works on native fields with a weight of 0 to 31, so the source never fully replaces the
// destination: white over black at 255 gives 31 * 31 / 32 = 30. The weights add up to 32, so no
// result exceeds its field.
uint32_t RefBlend(const Format& f, uint32_t s, uint32_t d, uint32_t alpha) {
  const uint32_t w = alpha >> 3;
  return f.Join(Zip(f.Fields(s), f.Fields(d),
                    [w](uint32_t a, uint32_t b) { return (a * w + b * (32 - w)) / 32; }));
}
// Blends at byte scale with the full alpha, so 0 gives exactly the destination and 255 exactly the
// source. Rounding happens twice, at the division and in packing: 248 over 0 at 128 gives 124,
// then 15.
uint32_t RefBlendAlpha(const Format& f, uint32_t s, uint32_t d, uint32_t a) {
  return f.PackComponents(Zip(f.Components(s), f.Components(d), [a](uint32_t x, uint32_t y) {
    return (x * a + y * (255 - a)) / 255;
  }));
}
uint32_t RefAddAlpha(const Format& f, uint32_t s, uint32_t d, uint32_t a) {
  return f.PackComponents(Zip(f.Components(s), f.Components(d), [a](uint32_t x, uint32_t y) {
    const uint32_t v = y + x * a / 255;
    // Clamping must come before packing: a green sum of 256 would pack to 64 in 5-6-5 and carry
    // into red.
    return v > 255 ? 255 : v;
  }));
}
uint32_t RefScaleAlpha(const Format& f, uint32_t s, uint32_t, uint32_t a) {
  return f.PackComponents(
      Zip(f.Components(s), f.Components(s), [a](uint32_t x, uint32_t) { return x * a / 255; }));
}
// Subtracts the rounded-down share, which is not the same as scaling by 255 - a: for 248 at 128 it
// gives 248 - 124 = 124, where 248 * 127 / 255 would give 123. The share is at most x, so the
// subtraction cannot wrap.
uint32_t RefScaleInv(const Format& f, uint32_t s, uint32_t, uint32_t a) {
  return f.PackComponents(
      Zip(f.Components(s), f.Components(s), [a](uint32_t x, uint32_t) { return x - x * a / 255; }));
}
uint32_t RefAddSat(const Format& f, uint32_t s, uint32_t d, uint32_t) {
  // Sums may pass the field maximum here, up to 62 or 126, and are cut to Maxima before Join.
  const Rgb sum = Zip(f.Fields(s), f.Fields(d), [](uint32_t a, uint32_t b) { return a + b; });
  return f.Join(Zip(sum, f.Maxima(), [](uint32_t v, uint32_t m) { return v > m ? m : v; }));
}
// The destination is taken from the source, not the reverse. The comparison keeps the unsigned
// difference from wrapping when the destination is brighter.
uint32_t RefSubSat(const Format& f, uint32_t s, uint32_t d, uint32_t) {
  return f.Join(
      Zip(f.Fields(s), f.Fields(d), [](uint32_t a, uint32_t b) { return a > b ? a - b : 0; }));
}
// Compared field by field, so the result may mix both pixels: (1, 20, 3) and (4, 5, 6) give (1, 5,
// 3).
uint32_t RefMin(const Format& f, uint32_t s, uint32_t d, uint32_t) {
  return f.Join(
      Zip(f.Fields(s), f.Fields(d), [](uint32_t a, uint32_t b) { return a < b ? a : b; }));
}
uint32_t RefMax(const Format& f, uint32_t s, uint32_t d, uint32_t) {
  return f.Join(
      Zip(f.Fields(s), f.Fields(d), [](uint32_t a, uint32_t b) { return a > b ? a : b; }));
}
uint32_t RefGrey(const Format& f, uint32_t s, uint32_t, uint32_t) {
  const Rgb c = f.Components(s);
  // The weights add up to 100, so y stays within a byte. White in 5-6-5 gives 25036 / 100 = 250,
  // which packs to (31, 62, 31): green loses a step because its component is 252 and the others
  // are 248.
  const uint32_t y = (30 * c.r + 59 * c.g + 11 * c.b) / 100;
  return f.PackComponents({y, y, y});
}

// The lambda captures nothing, so it converts to the plain function pointer TwoPixelOp needs. The
// operation's name is pasted into its body, which is why this is a macro.
#define NO_ALPHA(fn) [](const uint16_t* s, uint16_t* d, uint8_t) { fn(s, d); }

TEST(PixelAgreementTest, TwoPixelOperations16) {
  const TwoPixelOp ops[] = {
      {"Blend555", &k555, Blend555, RefBlend},
      {"Blend565", &k565, Blend565, RefBlend},
      {"BlendAlpha555", &k555, BlendAlpha555, RefBlendAlpha},
      {"BlendAlpha565", &k565, BlendAlpha565, RefBlendAlpha},
      {"AddAlpha555", &k555, AddAlpha555, RefAddAlpha},
      {"AddAlpha565", &k565, AddAlpha565, RefAddAlpha},
      {"ScaleAlpha555", &k555, ScaleAlpha555, RefScaleAlpha},
      {"ScaleAlpha565", &k565, ScaleAlpha565, RefScaleAlpha},
      {"ScaleInv555", &k555, ScaleInv555, RefScaleInv},
      {"ScaleInv565", &k565, ScaleInv565, RefScaleInv},
      {"AddSat555", &k555, NO_ALPHA(AddSat555), RefAddSat},
      {"AddSat565", &k565, NO_ALPHA(AddSat565), RefAddSat},
      {"SubSat555", &k555, NO_ALPHA(SubSat555), RefSubSat},
      {"SubSat565", &k565, NO_ALPHA(SubSat565), RefSubSat},
      {"Min555", &k555, NO_ALPHA(Min555), RefMin},
      {"Min565", &k565, NO_ALPHA(Min565), RefMin},
      {"Max555", &k555, NO_ALPHA(Max555), RefMax},
      {"Max565", &k565, NO_ALPHA(Max565), RefMax},
      {"Grey555", &k555, NO_ALPHA(Grey555), RefGrey},
      {"Grey565", &k565, NO_ALPHA(Grey565), RefGrey},
  };
  std::vector<uint8_t> blendAlphas;
  // One alpha per weight, with varying low bits that must be ignored: w = 5 gives 45, and 45 >> 3
  // is 5 again; w = 31 gives 255.
  for (int w = 0; w < 32; ++w) blendAlphas.push_back(static_cast<uint8_t>(w * 8 + (w & 7)));
  for (const TwoPixelOp& op : ops) {
    SCOPED_TRACE(op.name);
    const bool isBlend = op.fn == Blend555 || op.fn == Blend565;
    const bool usesAlpha = std::string(op.name).find("Alpha") != std::string::npos ||
                           std::string(op.name).find("ScaleInv") != std::string::npos;
    const std::vector<uint8_t> alphas =
        isBlend     ? blendAlphas
        : usesAlpha ? std::vector<uint8_t>(std::begin(kAlphas), std::end(kAlphas))
                    : std::vector<uint8_t>{0};
    for (uint8_t alpha : alphas) {
      // Restarted for each alpha, so all alphas and operations meet the same source and
      // destination pairs.
      Random rnd;
      for (uint32_t s = 0; s <= 0xFFFF; ++s) {
        const uint32_t d = rnd.Next() & 0xFFFF;
        const uint16_t src = static_cast<uint16_t>(s);
        uint16_t dst = static_cast<uint16_t>(d);
        op.fn(&src, &dst, alpha);
        const uint32_t want = op.ref(*op.format, s, d, alpha);
        if (dst != want) {
          // FAIL returns from the test, so the first mismatch also skips the operations still to
          // come in the table.
          FAIL() << std::hex << "s=0x" << s << " d=0x" << d << " alpha=" << std::dec << int(alpha)
                 << std::hex << ": got 0x" << dst << ", want 0x" << want;
        }
      }
    }
  }
}

// Every pixel, scaled by every factor that matters (w = 0 to 32), and raised and
// lowered by a handful of offset triples.
TEST(PixelAgreementTest, OnePixelOperations16) {
  for (const Format* f : {&k555, &k565}) {
    SCOPED_TRACE(f->name);
    // Compares addresses, so the loop has to run over pointers to the two constants, not over
    // copies.
    const bool is555 = f == &k555;
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
      for (uint32_t factor = 0; factor <= 256; factor += 8) {
        uint16_t v = static_cast<uint16_t>(p);
        (is555 ? Scale555 : Scale565)(&v, factor + (p & 7));
        // The call above adds p & 7 to the factor, while the reference ignores it: the low three
        // bits must not affect the result. Even 256 + 7 still gives w = 32.
        const uint32_t w = factor >> 3;
        const uint32_t want = f->Join(
            Zip(f->Fields(p), f->Fields(p), [w](uint32_t a, uint32_t) { return a * w / 32; }));
        ASSERT_EQ(v, want) << std::hex << "p=0x" << p << " factor=" << std::dec << factor;
      }
      // Offsets of 7 lie below one 5-bit step, yet act differently in each direction: 16 + 7 = 23
      // still packs to 2, but 16 - 7 = 9 packs to 1.
      const Rgb offsets[] = {{0, 0, 0}, {8, 4, 8}, {7, 3, 7}, {255, 0, 128}, {100, 200, 1}};
      for (const Rgb& o : offsets) {
        const Rgb c = f->Components(p);
        uint16_t up = static_cast<uint16_t>(p), down = up;
        const uint8_t r = static_cast<uint8_t>(o.r), g = static_cast<uint8_t>(o.g),
                      b = static_cast<uint8_t>(o.b);
        (is555 ? AddConst555 : AddConst565)(&up, r, g, b);
        (is555 ? SubConst555 : SubConst565)(&down, r, g, b);
        ASSERT_EQ(up, f->PackComponents(Zip(
                          c, o, [](uint32_t x, uint32_t y) { return x + y > 255 ? 255 : x + y; })))
            << std::hex << "p=0x" << p;
        ASSERT_EQ(down, f->PackComponents(
                            Zip(c, o, [](uint32_t x, uint32_t y) { return x > y ? x - y : 0; })))
            << std::hex << "p=0x" << p;
      }
    }
  }
}

// The 5-5-5 grey equals the shorter form on native fields.
TEST(PixelAgreementTest, Grey555EqualsTheNativeFieldForm) {
  for (uint32_t p = 0; p <= 0x7FFF; ++p) {
    const Rgb f = k555.Fields(p);
    const uint16_t s = static_cast<uint16_t>(p);
    uint16_t o = 0xFFFF;
    Grey555(&s, &o);
    // In 5-5-5 each component is its field times 8, so the 8 cancels against the packing shift and
    // the weighted sum of fields suffices. Multiplying by 0x0421 copies the grey into all three
    // fields. In 5-6-5 green is scaled by 4, so this form does not carry over.
    ASSERT_EQ(o, (30 * f.r + 59 * f.g + 11 * f.b) / 100 * 0x0421) << std::hex << p;
  }
}

// The 32-bit set on pseudo-random colours with random top bytes.
TEST(PixelAgreementTest, Operations32) {
  auto clampAdd = [](uint32_t a, uint32_t b) { return a + b > 255 ? 255 : a + b; };
  Random rnd;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t s = rnd.Next(), d = rnd.Next();
    const Rgb bs = Bytes(s), bd = Bytes(d);
    const uint8_t alpha = static_cast<uint8_t>(rnd.Next());
    const uint32_t a = alpha, w = alpha >> 3;
    // Rebuilt on each pass because the expected values are computed from the current s, d and
    // alpha.
    struct {
      const char* name;
      void (*fn)(const uint32_t*, uint32_t*, uint8_t);
      uint32_t want;
    } const checks[] = {
        {"Blend888", Blend888,
         JoinBytes(
             Zip(bs, bd, [w](uint32_t x, uint32_t y) { return (x * w + y * (32 - w)) / 32; }))},
        {"BlendAlpha888", BlendAlpha888,
         JoinBytes(
             Zip(bs, bd, [a](uint32_t x, uint32_t y) { return (x * a + y * (255 - a)) / 255; }))},
        {"AddAlpha888", AddAlpha888,
         JoinBytes(Zip(
             bs, bd, [a, clampAdd](uint32_t x, uint32_t y) { return clampAdd(y, x * a / 255); }))},
        {"ScaleAlpha888", ScaleAlpha888,
         JoinBytes(Zip(bs, bd, [a](uint32_t x, uint32_t) { return x * a / 255; }))},
        {"ScaleInv888", ScaleInv888,
         JoinBytes(Zip(bs, bd, [a](uint32_t x, uint32_t) { return x - x * a / 255; }))},
        {"AddSat888", [](const uint32_t* x, uint32_t* y, uint8_t) { AddSat888(x, y); },
         JoinBytes(Zip(bs, bd, clampAdd))},
        {"Sub888", [](const uint32_t* x, uint32_t* y, uint8_t) { Sub888(x, y); },
         JoinBytes(Zip(bs, bd, [](uint32_t x, uint32_t y) { return (x - y) & 0xFF; }))},
        {"Min888", [](const uint32_t* x, uint32_t* y, uint8_t) { Min888(x, y); },
         JoinBytes(Zip(bs, bd, [](uint32_t x, uint32_t y) { return x < y ? x : y; }))},
        {"Max888", [](const uint32_t* x, uint32_t* y, uint8_t) { Max888(x, y); },
         JoinBytes(Zip(bs, bd, [](uint32_t x, uint32_t y) { return x > y ? x : y; }))},
        {"Grey888", [](const uint32_t* x, uint32_t* y, uint8_t) { Grey888(x, y); },
         (30 * bs.r + 59 * bs.g + 11 * bs.b) / 100 * 0x010101u},
    };
    for (const auto& c : checks) {
      // Starts as d: the second operand for the two-pixel operations, and old content to be
      // overwritten for the scaling and grey ones.
      uint32_t out = d;
      c.fn(&s, &out, alpha);
      ASSERT_EQ(out, c.want) << c.name << std::hex << " s=0x" << s << " d=0x" << d
                             << " alpha=" << std::dec << a;
    }
    // The remainder by 257 includes 256, the factor that leaves colours unchanged. Unlike the
    // 16-bit scaling, this one uses all the factor's bits and divides by 256.
    const uint32_t f = rnd.Next() % 257;
    uint32_t p = s;
    Scale888(&p, f);
    ASSERT_EQ(p, JoinBytes(Zip(bs, bs, [f](uint32_t x, uint32_t) { return x * f / 256; })))
        << std::hex << "p=0x" << s << " f=" << std::dec << f;
    const uint8_t r = static_cast<uint8_t>(d), g = static_cast<uint8_t>(d >> 8),
                  b = static_cast<uint8_t>(d >> 16);
    const Rgb off{r, g, b};
    p = s;
    AddConst888(&p, r, g, b);
    ASSERT_EQ(p, JoinBytes(Zip(bs, off, clampAdd)));
    p = s;
    SubConst888(&p, r, g, b);
    ASSERT_EQ(p, JoinBytes(Zip(bs, off, [](uint32_t x, uint32_t y) { return x > y ? x - y : 0; })));
  }
}

// Every pixel pair at every weight (2^30 pairs for 5-5-5, whose bit 15 is not read,
// 2^32 for 5-6-5, times 32 weights): a few minutes on eight threads, so it is off by
// default. Run with
//   build/linux/tests/pixel_utils_test --gtest_also_run_disabled_tests
//       --gtest_filter='*ExhaustiveBlend*'
TEST(PixelAgreementTest, DISABLED_ExhaustiveBlend) {
  // The workers share these two atomics and make no assertions themselves; the main thread checks
  // the totals after joining them.
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint32_t> firstBad{0};
  auto run = [&](uint32_t w) {
    const uint8_t alpha = static_cast<uint8_t>(w << 3);
    for (uint32_t s = 0; s <= 0xFFFF; ++s) {
      const uint16_t src = static_cast<uint16_t>(s);
      for (uint32_t d = 0; d <= 0xFFFF; ++d) {
        uint16_t d6 = static_cast<uint16_t>(d);
        Blend565(&src, &d6, alpha);
        bool bad = d6 != RefBlend(k565, s, d, alpha);
        // Bit 15 is not read in 5-5-5, so pairs that have it set would repeat ones already
        // covered.
        if (s < 0x8000 && d < 0x8000) {
          uint16_t d5 = static_cast<uint16_t>(d);
          Blend555(&src, &d5, alpha);
          bad = bad || d5 != RefBlend(k555, s, d, alpha);
        }
        // fetch_add returns the old count, so a single thread sees 0 and records its pair, source
        // in the high half. With several threads, "first" means first counted, not lowest.
        if (bad && mismatches.fetch_add(1) == 0) firstBad = (s << 16) | d;
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown; without the lower bound no thread
  // would start and the test would pass without checking anything.
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    // t is copied because the loop goes on changing it; run and threads are taken by reference and
    // outlive the joins below.
    pool.emplace_back([&, t] {
      // Striding by the thread count gives each weight to exactly one thread: of eight, thread 3
      // takes 3, 11, 19 and 27.
      for (uint32_t w = t; w < 32; w += threads) run(w);
    });
  }
  // Joining comes before the results are read, so all the counts are in. Destroying a std::thread
  // that is still joinable would also terminate the program.
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(mismatches.load(), 0u)
      << std::hex << "first: s=0x" << (firstBad >> 16) << " d=0x" << (firstBad & 0xFFFF);
}

}  // namespace
