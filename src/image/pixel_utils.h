// The pixel family: conversions and per-channel arithmetic for 16-bit 5-5-5 pixels,
// 16-bit 5-6-5 pixels and 32-bit colours.
//
// Layouts:
//   5-5-5 pixel   red bits 10-14, green 5-9, blue 0-4; bit 15 is never read and is
//                 written as 0.
//   5-6-5 pixel   red bits 11-15, green 5-10, blue 0-4.
//   colour        0x00RRGGBB: red bits 16-23, green 8-15, blue 0-7; bits 24-31 are
//                 never read and are written as 0. Bgr888To565 and Bgr888To888 read
//                 0x00BBGGRR instead.
//
// Vocabulary used below:
//   field         the 5- or 6-bit field of a 16-bit pixel, or one byte of a colour.
//   component8    a 16-bit pixel's field moved to the top of a byte, low bits zero
//                 (Unpack555, Unpack565). For a colour the components are its bytes.
//   pack          components back into a pixel, keeping their top bits (RgbTo555,
//                 RgbTo565; RgbTo888 for a colour).
//   w             a blend or scale weight out of 32: w = alpha >> 3 (0 to 31).
//   a             an 8-bit alpha out of 255.
//   /             every division truncates; every dividend is non-negative.
//
// Two-pixel operations read the source (s) and the destination (d) before writing, so
// s and d may be the same pixel; they write the result over d, or over a separate
// output pixel (o) where stated. One-pixel operations change p in place. 16-bit pixels
// are read and written as 16-bit values, colours as 32-bit values. Pointers must be
// valid; nothing is checked.
//
// Every function is stateless, allocates nothing, and is safe to call from any thread
// on pixels that no other thread is writing.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------
// Conversions, defined here because the TGA decoder's pixel loops and PackPixel build on
// them (so they must inline). 16-bit results come in the low half of a 32-bit value
// whose upper half is 0; only the low 16 bits of a pixel argument are read. Each
// formula stands once, in the packing and unpacking below; the conversions between
// pixels and colours are made of them.

// Packs the low bytes of red, green and blue (see "pack" above).
constexpr uint32_t RgbTo555(uint32_t red, uint32_t green, uint32_t blue) {
  return ((red << 7) & 0x7C00u) | ((green << 2) & 0x03E0u) | ((blue & 0xFFu) >> 3);
}
constexpr uint32_t RgbTo565(uint32_t red, uint32_t green, uint32_t blue) {
  return ((red << 8) & 0xF800u) | ((green << 3) & 0x07E0u) | ((blue & 0xFFu) >> 3);
}
constexpr uint32_t RgbTo888(uint32_t red, uint32_t green, uint32_t blue) {
  return ((red & 0xFFu) << 16) | ((green & 0xFFu) << 8) | (blue & 0xFFu);
}

// Stores the three component8 values of the pixel (the bytes of the colour).
constexpr void Unpack555(uint32_t pixel, uint8_t* red, uint8_t* green, uint8_t* blue) {
  *red = static_cast<uint8_t>(((pixel >> 10) & 0x1Fu) << 3);
  *green = static_cast<uint8_t>(((pixel >> 5) & 0x1Fu) << 3);
  *blue = static_cast<uint8_t>((pixel & 0x1Fu) << 3);
}
constexpr void Unpack565(uint32_t pixel, uint8_t* red, uint8_t* green, uint8_t* blue) {
  *red = static_cast<uint8_t>(((pixel >> 11) & 0x1Fu) << 3);
  *green = static_cast<uint8_t>(((pixel >> 5) & 0x3Fu) << 2);
  *blue = static_cast<uint8_t>((pixel & 0x1Fu) << 3);
}
constexpr void Unpack888(uint32_t colour, uint8_t* red, uint8_t* green, uint8_t* blue) {
  *red = static_cast<uint8_t>(colour >> 16);
  *green = static_cast<uint8_t>(colour >> 8);
  *blue = static_cast<uint8_t>(colour);
}

// Colour -> 16-bit pixel: the colour's bytes packed, keeping their top bits.
constexpr uint32_t Rgb888To555(uint32_t colour) {
  return RgbTo555(colour >> 16, colour >> 8, colour);
}
constexpr uint32_t Rgb888To565(uint32_t colour) {
  return RgbTo565(colour >> 16, colour >> 8, colour);
}
// 0x00BBGGRR -> 5-6-5 (red from the low byte).
constexpr uint32_t Bgr888To565(uint32_t colour) {
  return RgbTo565(colour, colour >> 8, colour >> 16);
}
// 0x00BBGGRR -> 0x00RRGGBB: red and blue bytes exchanged, top byte 0. The exchange is
// its own inverse, so this also turns a 0x00RRGGBB colour into 0x00BBGGRR.
constexpr uint32_t Bgr888To888(uint32_t colour) {
  return RgbTo888(colour, colour >> 8, colour >> 16);
}

// 16-bit pixel -> colour of its component8 values: (red5 << 19) | (green5 << 11) |
// (blue5 << 3), and for 5-6-5 (red5 << 19) | (green6 << 10) | (blue5 << 3).
constexpr uint32_t Rgb555To888(uint32_t pixel) {
  uint8_t r = 0, g = 0, b = 0;
  Unpack555(pixel, &r, &g, &b);
  return RgbTo888(r, g, b);
}
constexpr uint32_t Rgb565To888(uint32_t pixel) {
  uint8_t r = 0, g = 0, b = 0;
  Unpack565(pixel, &r, &g, &b);
  return RgbTo888(r, g, b);
}
// 5-5-5 -> 5-6-5, the same as Rgb888To565(Rgb555To888(pixel)) folded into two steps:
// red and green move up one bit, and green's five bits land over a zero bit.
constexpr uint32_t Rgb555To565(uint32_t pixel) {
  return ((pixel & 0x7FE0u) << 1) | (pixel & 0x001Fu);
}

// ---------------------------------------------------------------------------------
// Weighted blend, w = alpha >> 3: every field of d becomes (s × w + d × (32 − w)) / 32.
// The largest weight is 31, so alpha 255 still keeps a thirty-second of d (white over
// black gives 30 per 5-bit field); alpha 0 to 7 leaves d unchanged. The 16-bit blends
// treat the three fields with one multiplication over a spread 32-bit word:
//   5-5-5  spread(x) = ((x & 0x03E0) << 16) | (x & 0x7C1F)
//          t = (((spread(s) − spread(d)) × w) mod 2^32) >> 5   (logical shift)
//          t = (t + spread(d)) & 0x03E07C1F;  d = (t | (t >> 16)) & 0xFFFF
//   5-6-5  spread(x) = ((x << 16) | x) & 0x07E0F81F
//          t = ((spread(s) × w + spread(d) × (32 − w)) >> 5) & 0x07E0F81F
//          d = (t | (t >> 16)) & 0xFFFF
//   888    the same with red and blue spread as 0x00FF00FF and green alone.
void Blend555(const uint16_t* s, uint16_t* d, uint8_t alpha);
void Blend565(const uint16_t* s, uint16_t* d, uint8_t alpha);
void Blend888(const uint32_t* s, uint32_t* d, uint8_t alpha);

// Exact alpha blend out of 255: every component8 of d becomes
// (s × a + d × (255 − a)) / 255, then d is packed again. Alpha 255 gives s exactly,
// alpha 0 leaves d (for 5-5-5, bit 15 of d becomes 0).
void BlendAlpha555(const uint16_t* s, uint16_t* d, uint8_t alpha);
void BlendAlpha565(const uint16_t* s, uint16_t* d, uint8_t alpha);
void BlendAlpha888(const uint32_t* s, uint32_t* d, uint8_t alpha);

// ---------------------------------------------------------------------------------
// Field arithmetic on native fields (5/6-bit fields, or bytes).

// Every field of d becomes min(s + d, field maximum): 31, 63 or 255.
void AddSat555(const uint16_t* s, uint16_t* d);
void AddSat565(const uint16_t* s, uint16_t* d);
void AddSat888(const uint32_t* s, uint32_t* d);

// Every field of d becomes max(s − d, 0): the source minus the destination.
void SubSat555(const uint16_t* s, uint16_t* d);
void SubSat565(const uint16_t* s, uint16_t* d);
// Every byte of d becomes (s − d) mod 256: unlike the 16-bit ones, this wraps.
void Sub888(const uint32_t* s, uint32_t* d);

// Every field of d becomes min(s, d) or max(s, d).
void Min555(const uint16_t* s, uint16_t* d);
void Min565(const uint16_t* s, uint16_t* d);
void Min888(const uint32_t* s, uint32_t* d);
void Max555(const uint16_t* s, uint16_t* d);
void Max565(const uint16_t* s, uint16_t* d);
void Max888(const uint32_t* s, uint32_t* d);

// 16 bits: w = factor >> 3, every field of p becomes field × w / 32, computed as
// t = ((spread(p) × w) >> 5) & mask, p = (t | (t >> 16)) & 0xFFFF (masks as for the
// blend). Factors 0 to 255 are meant; a larger factor counts as 256 (w = 32, p kept),
// since w above 32 would carry one field into the next.
void Scale555(uint16_t* p, uint32_t factor);
void Scale565(uint16_t* p, uint32_t factor);
// 32 bits: every byte of p becomes byte × f / 256, computed as
// (((p & 0x00FF00FF) × f) >> 8) & 0x00FF00FF | (((p & 0x0000FF00) × f) >> 8) & 0x0000FF00.
// Factors 0 to 256 are meant; a larger factor counts as 256 (p kept, top byte 0), since
// a larger one would carry blue into red.
void Scale888(uint32_t* p, uint32_t factor);

// ---------------------------------------------------------------------------------
// Arithmetic on component8 values (for a colour, its bytes), repacked afterwards.

// Y = (30 × r8 + 59 × g8 + 11 × b8) / 100; o = pack(Y, Y, Y). For 5-5-5 this equals
// ((30 × red5 + 59 × green5 + 11 × blue5) / 100) × 0x0421; for 888, o = Y × 0x010101.
void Grey555(const uint16_t* s, uint16_t* o);
void Grey565(const uint16_t* s, uint16_t* o);
void Grey888(const uint32_t* s, uint32_t* o);

// d = min(d + s × a / 255, 255) per component.
void AddAlpha555(const uint16_t* s, uint16_t* d, uint8_t alpha);
void AddAlpha565(const uint16_t* s, uint16_t* d, uint8_t alpha);
void AddAlpha888(const uint32_t* s, uint32_t* d, uint8_t alpha);

// o = s × a / 255 per component; o's earlier contents do not matter.
void ScaleAlpha555(const uint16_t* s, uint16_t* o, uint8_t alpha);
void ScaleAlpha565(const uint16_t* s, uint16_t* o, uint8_t alpha);
void ScaleAlpha888(const uint32_t* s, uint32_t* o, uint8_t alpha);

// o = s − s × a / 255 per component.
void ScaleInv555(const uint16_t* s, uint16_t* o, uint8_t alpha);
void ScaleInv565(const uint16_t* s, uint16_t* o, uint8_t alpha);
void ScaleInv888(const uint32_t* s, uint32_t* o, uint8_t alpha);

// p = min(component + offset, 255), with separate red, green and blue offsets.
void AddConst555(uint16_t* p, uint8_t red, uint8_t green, uint8_t blue);
void AddConst565(uint16_t* p, uint8_t red, uint8_t green, uint8_t blue);
void AddConst888(uint32_t* p, uint8_t red, uint8_t green, uint8_t blue);

// p = max(component − offset, 0).
void SubConst555(uint16_t* p, uint8_t red, uint8_t green, uint8_t blue);
void SubConst565(uint16_t* p, uint8_t red, uint8_t green, uint8_t blue);
void SubConst888(uint32_t* p, uint8_t red, uint8_t green, uint8_t blue);
