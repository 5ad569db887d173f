// The pixel family. The 16-bit blend and scale work on all three fields with one
// multiplication: the pixel is spread over a 32-bit word so that each field has room
// for its product above it, and the word is folded back afterwards. The 5-5-5 blend
// multiplies the signed difference s − d; a field whose difference is negative borrows
// from the bits above it, but those borrows land in the gaps between the fields (the
// gaps are as wide as the product's fraction), and adding spread(d) back restores
// every field to its non-negative result, so the mask leaves exactly the per-field
// value. Operations on component8 values unpack, compute per component and pack.
#include "image/pixel_utils.h"

namespace {

// A 16-bit layout: shift and width of each field, and its conversions to and from
// component8 values (pixel_utils.h).
struct Layout555 {
  static constexpr uint32_t kRedShift = 10, kRedBits = 5;
  static constexpr uint32_t kGreenShift = 5, kGreenBits = 5;
  static constexpr uint32_t ToColour(uint32_t p) { return Rgb555To888(p); }
  static constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return RgbTo555(r, g, b); }
};
struct Layout565 {
  static constexpr uint32_t kRedShift = 11, kRedBits = 5;
  static constexpr uint32_t kGreenShift = 5, kGreenBits = 6;
  static constexpr uint32_t ToColour(uint32_t p) { return Rgb565To888(p); }
  static constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return RgbTo565(r, g, b); }
};

// The three native fields of a pixel or colour.
struct Fields {
  uint32_t r, g, b;
};

template <class L>
Fields FieldsOf(uint32_t p) {
  return {(p >> L::kRedShift) & ((1u << L::kRedBits) - 1),
          (p >> L::kGreenShift) & ((1u << L::kGreenBits) - 1), p & 0x1Fu};
}

template <class L>
uint16_t FromFields(Fields f) {
  return static_cast<uint16_t>((f.r << L::kRedShift) | (f.g << L::kGreenShift) | f.b);
}

template <class L>
Fields Maxima() {
  return {(1u << L::kRedBits) - 1, (1u << L::kGreenBits) - 1, 31};
}

Fields FieldsOf888(uint32_t c) { return {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}; }

uint32_t FromFields888(Fields f) { return RgbTo888(f.r, f.g, f.b); }

// Component8 values: each field moved to the top of a byte.
template <class L>
Fields ComponentsOf(uint32_t p) {
  return FieldsOf888(L::ToColour(p));
}

template <class L>
uint16_t Pack(Fields c) {
  return static_cast<uint16_t>(L::Pack(c.r, c.g, c.b));
}

template <class Op>
Fields Each(Fields a, Fields b, Op op) {
  return {op(a.r, b.r), op(a.g, b.g), op(a.b, b.b)};
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Applies `op` to the component8 values of s and d (16 bits) and packs the result.
template <class L, class Op>
uint16_t OnComponents(uint16_t s, uint16_t d, Op op) {
  return Pack<L>(Each(ComponentsOf<L>(s), ComponentsOf<L>(d), op));
}

template <class Op>
uint32_t OnBytes(uint32_t s, uint32_t d, Op op) {
  return FromFields888(Each(FieldsOf888(s), FieldsOf888(d), op));
}

uint32_t GreyLevel(Fields c) { return (30 * c.r + 59 * c.g + 11 * c.b) / 100; }

// Per-component operations shared by the three sets.
struct AddAlphaOp {
  uint32_t a;
  uint32_t operator()(uint32_t s, uint32_t d) const { return Min(d + s * a / 255, 255); }
};
struct ScaleAlphaOp {
  uint32_t a;
  uint32_t operator()(uint32_t s, uint32_t) const { return s * a / 255; }
};
struct ScaleInvOp {
  uint32_t a;
  uint32_t operator()(uint32_t s, uint32_t) const { return s - s * a / 255; }
};
struct BlendAlphaOp {
  uint32_t a;
  uint32_t operator()(uint32_t s, uint32_t d) const { return (s * a + d * (255 - a)) / 255; }
};

constexpr uint32_t kSpread555 = 0x03E07C1F;
constexpr uint32_t kSpread565 = 0x07E0F81F;

uint32_t Spread555(uint32_t x) { return ((x & 0x03E0) << 16) | (x & 0x7C1F); }
uint32_t Spread565(uint32_t x) { return ((x << 16) | x) & kSpread565; }
uint16_t Fold(uint32_t t) { return static_cast<uint16_t>((t | (t >> 16)) & 0xFFFF); }

// The 16-bit scale weight; above 32 a field would carry into the next.
uint32_t ScaleWeight(uint32_t factor) { return Min(factor >> 3, 32); }

}  // namespace

// ---------------------------------------------------------------------------------
// Blends.

void Blend555(const uint16_t* s, uint16_t* d, uint8_t alpha) {
  const uint32_t w = alpha >> 3;
  const uint32_t sd = Spread555(*d);
  uint32_t t = ((Spread555(*s) - sd) * w) >> 5;
  t = (t + sd) & kSpread555;
  *d = Fold(t);
}

void Blend565(const uint16_t* s, uint16_t* d, uint8_t alpha) {
  const uint32_t w = alpha >> 3;
  const uint32_t t = ((Spread565(*s) * w + Spread565(*d) * (32 - w)) >> 5) & kSpread565;
  *d = Fold(t);
}

void Blend888(const uint32_t* s, uint32_t* d, uint8_t alpha) {
  const uint32_t w = alpha >> 3;
  const uint32_t sv = *s, dv = *d;
  const uint32_t rb = ((sv & 0x00FF00FF) * w + (dv & 0x00FF00FF) * (32 - w)) >> 5;
  const uint32_t g = ((sv & 0x0000FF00) * w + (dv & 0x0000FF00) * (32 - w)) >> 5;
  *d = (rb & 0x00FF00FF) | (g & 0x0000FF00);
}

void BlendAlpha555(const uint16_t* s, uint16_t* d, uint8_t alpha) {
  *d = OnComponents<Layout555>(*s, *d, BlendAlphaOp{alpha});
}
void BlendAlpha565(const uint16_t* s, uint16_t* d, uint8_t alpha) {
  *d = OnComponents<Layout565>(*s, *d, BlendAlphaOp{alpha});
}
void BlendAlpha888(const uint32_t* s, uint32_t* d, uint8_t alpha) {
  *d = OnBytes(*s, *d, BlendAlphaOp{alpha});
}

// ---------------------------------------------------------------------------------
// Field arithmetic.

namespace {

template <class L>
uint16_t AddSat(uint16_t s, uint16_t d) {
  const Fields m = Maxima<L>();
  const Fields sum =
      Each(FieldsOf<L>(s), FieldsOf<L>(d), [](uint32_t a, uint32_t b) { return a + b; });
  return FromFields<L>(Each(sum, m, Min));
}

template <class L>
uint16_t SubSat(uint16_t s, uint16_t d) {
  return FromFields<L>(Each(FieldsOf<L>(s), FieldsOf<L>(d),
                            [](uint32_t a, uint32_t b) { return a > b ? a - b : 0; }));
}

template <class L>
uint16_t MinMax(uint16_t s, uint16_t d, uint32_t (*op)(uint32_t, uint32_t)) {
  return FromFields<L>(Each(FieldsOf<L>(s), FieldsOf<L>(d), op));
}

}  // namespace

void AddSat555(const uint16_t* s, uint16_t* d) { *d = AddSat<Layout555>(*s, *d); }
void AddSat565(const uint16_t* s, uint16_t* d) { *d = AddSat<Layout565>(*s, *d); }
void AddSat888(const uint32_t* s, uint32_t* d) {
  *d = OnBytes(*s, *d, [](uint32_t a, uint32_t b) { return Min(a + b, 255); });
}

void SubSat555(const uint16_t* s, uint16_t* d) { *d = SubSat<Layout555>(*s, *d); }
void SubSat565(const uint16_t* s, uint16_t* d) { *d = SubSat<Layout565>(*s, *d); }
void Sub888(const uint32_t* s, uint32_t* d) {
  *d = OnBytes(*s, *d, [](uint32_t a, uint32_t b) { return (a - b) & 0xFF; });
}

void Min555(const uint16_t* s, uint16_t* d) { *d = MinMax<Layout555>(*s, *d, Min); }
void Min565(const uint16_t* s, uint16_t* d) { *d = MinMax<Layout565>(*s, *d, Min); }
void Min888(const uint32_t* s, uint32_t* d) { *d = OnBytes(*s, *d, Min); }
void Max555(const uint16_t* s, uint16_t* d) { *d = MinMax<Layout555>(*s, *d, Max); }
void Max565(const uint16_t* s, uint16_t* d) { *d = MinMax<Layout565>(*s, *d, Max); }
void Max888(const uint32_t* s, uint32_t* d) { *d = OnBytes(*s, *d, Max); }

void Scale555(uint16_t* p, uint32_t factor) {
  *p = Fold(((Spread555(*p) * ScaleWeight(factor)) >> 5) & kSpread555);
}
void Scale565(uint16_t* p, uint32_t factor) {
  *p = Fold(((Spread565(*p) * ScaleWeight(factor)) >> 5) & kSpread565);
}
void Scale888(uint32_t* p, uint32_t factor) {
  const uint32_t f = Min(factor, 256);
  const uint32_t v = *p;
  *p = ((((v & 0x00FF00FF) * f) >> 8) & 0x00FF00FF) | ((((v & 0x0000FF00) * f) >> 8) & 0x0000FF00);
}

// ---------------------------------------------------------------------------------
// Component8 arithmetic.

void Grey555(const uint16_t* s, uint16_t* o) {
  const uint32_t y = GreyLevel(ComponentsOf<Layout555>(*s));
  *o = Pack<Layout555>({y, y, y});
}
void Grey565(const uint16_t* s, uint16_t* o) {
  const uint32_t y = GreyLevel(ComponentsOf<Layout565>(*s));
  *o = Pack<Layout565>({y, y, y});
}
void Grey888(const uint32_t* s, uint32_t* o) { *o = GreyLevel(FieldsOf888(*s)) * 0x010101u; }

void AddAlpha555(const uint16_t* s, uint16_t* d, uint8_t alpha) {
  *d = OnComponents<Layout555>(*s, *d, AddAlphaOp{alpha});
}
void AddAlpha565(const uint16_t* s, uint16_t* d, uint8_t alpha) {
  *d = OnComponents<Layout565>(*s, *d, AddAlphaOp{alpha});
}
void AddAlpha888(const uint32_t* s, uint32_t* d, uint8_t alpha) {
  *d = OnBytes(*s, *d, AddAlphaOp{alpha});
}

void ScaleAlpha555(const uint16_t* s, uint16_t* o, uint8_t alpha) {
  *o = OnComponents<Layout555>(*s, 0, ScaleAlphaOp{alpha});
}
void ScaleAlpha565(const uint16_t* s, uint16_t* o, uint8_t alpha) {
  *o = OnComponents<Layout565>(*s, 0, ScaleAlphaOp{alpha});
}
void ScaleAlpha888(const uint32_t* s, uint32_t* o, uint8_t alpha) {
  *o = OnBytes(*s, 0, ScaleAlphaOp{alpha});
}

void ScaleInv555(const uint16_t* s, uint16_t* o, uint8_t alpha) {
  *o = OnComponents<Layout555>(*s, 0, ScaleInvOp{alpha});
}
void ScaleInv565(const uint16_t* s, uint16_t* o, uint8_t alpha) {
  *o = OnComponents<Layout565>(*s, 0, ScaleInvOp{alpha});
}
void ScaleInv888(const uint32_t* s, uint32_t* o, uint8_t alpha) {
  *o = OnBytes(*s, 0, ScaleInvOp{alpha});
}

namespace {
struct AddConstOp {
  uint32_t operator()(uint32_t c, uint32_t off) const { return Min(c + off, 255); }
};
struct SubConstOp {
  uint32_t operator()(uint32_t c, uint32_t off) const { return c > off ? c - off : 0; }
};
}  // namespace

void AddConst555(uint16_t* p, uint8_t r, uint8_t g, uint8_t b) {
  *p = Pack<Layout555>(Each(ComponentsOf<Layout555>(*p), Fields{r, g, b}, AddConstOp{}));
}
void AddConst565(uint16_t* p, uint8_t r, uint8_t g, uint8_t b) {
  *p = Pack<Layout565>(Each(ComponentsOf<Layout565>(*p), Fields{r, g, b}, AddConstOp{}));
}
void AddConst888(uint32_t* p, uint8_t r, uint8_t g, uint8_t b) {
  *p = FromFields888(Each(FieldsOf888(*p), Fields{r, g, b}, AddConstOp{}));
}

void SubConst555(uint16_t* p, uint8_t r, uint8_t g, uint8_t b) {
  *p = Pack<Layout555>(Each(ComponentsOf<Layout555>(*p), Fields{r, g, b}, SubConstOp{}));
}
void SubConst565(uint16_t* p, uint8_t r, uint8_t g, uint8_t b) {
  *p = Pack<Layout565>(Each(ComponentsOf<Layout565>(*p), Fields{r, g, b}, SubConstOp{}));
}
void SubConst888(uint32_t* p, uint8_t r, uint8_t g, uint8_t b) {
  *p = FromFields888(Each(FieldsOf888(*p), Fields{r, g, b}, SubConstOp{}));
}
