// Pixel packing and row flipping (image/surface.h).
#include "image/surface.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/guarded_surface.h"

namespace {

using nqtest::GuardedSurface;

TEST(PackPixelTest, PacksForEachPixelSize) {
  // Red 0x30, green 0x20, blue 0x10: 5-6-5 red 6, green 8, blue 2 (bytes 0x02, 0x31).
  EXPECT_EQ(PackPixel(0x30, 0x20, 0x10, 2), 0x3102u);
  EXPECT_EQ(PackPixel(0x30, 0x20, 0x10, 3), 0x302010u);
  for (int32_t size : {-1, 0, 1, 4, 5}) EXPECT_EQ(PackPixel(0x30, 0x20, 0x10, size), 0u) << size;
  EXPECT_EQ(PackPixel(255, 255, 255, 2), 0xFFFFu);
  EXPECT_EQ(PackPixel(248, 248, 248, 2), 0xFFDFu);  // red 31, green 62, blue 31
  EXPECT_EQ(PackPixel(7, 3, 7, 2), 0u);             // bits below the fields are cut
}

TEST(FlipRowsTest, ExchangesTheFirstWidthTimesPixelSizeBytesOfRowPairs) {
  struct Case {
    int32_t width, height, rowBytes;
  };
  // Heights 1 to 5 (odd heights keep their middle row), pixel sizes 1 to 6, spare bytes
  // after width x P that must stay where they are, and wide rows that take several
  // rounds of the exchange buffer.
  const Case cases[] = {{3, 1, 9},  {3, 2, 9},       {3, 3, 9},      {3, 4, 9},  {3, 5, 9},
                        {4, 4, 4},  {4, 3, 11},      {5, 4, 10},     {2, 3, 12}, {2, 4, 13},
                        {7, 3, 21}, {1000, 3, 3001}, {700, 4, 2800}, {1, 2, 1}};
  for (const Case& c : cases) {
    GuardedSurface fx(c.width, c.height, c.rowBytes);
    auto expected = fx.Rows();
    nqtest::ReferenceFlip(&expected, c.width, c.rowBytes / c.width);
    FlipRows(fx.desc());
    EXPECT_EQ(fx.Rows(), expected) << c.width << "x" << c.height << " row bytes " << c.rowBytes;
    EXPECT_TRUE(fx.GuardsIntact());
  }
}

TEST(FlipRowsTest, DoesNothingForMissingRowsOrNoPixels) {
  FlipRows(nullptr);
  SurfaceDesc noTable{2, 2, 4, nullptr};
  FlipRows(&noTable);

  GuardedSurface fx(2, 4, 6);
  uint8_t* first = fx.desc()->rows[0];
  fx.desc()->rows[0] = nullptr;
  FlipRows(fx.desc());
  fx.desc()->rows[0] = first;
  EXPECT_TRUE(fx.Untouched());

  // Width 0 or below: no pixel size can be derived, nothing moves. Row bytes below the
  // width give a pixel size of 0: nothing to exchange either.
  for (int32_t width : {0, -3}) {
    fx.desc()->width = width;
    FlipRows(fx.desc());
    EXPECT_TRUE(fx.Untouched()) << width;
  }
  fx.desc()->width = 7;
  FlipRows(fx.desc());
  EXPECT_TRUE(fx.Untouched());
  fx.desc()->width = 2;
  fx.desc()->rowBytes = -6;
  FlipRows(fx.desc());
  EXPECT_TRUE(fx.Untouched());
  // Heights below 2 have no pairs.
  fx.desc()->rowBytes = 6;
  for (int32_t height : {0, 1, -4}) {
    fx.desc()->height = height;
    FlipRows(fx.desc());
    EXPECT_TRUE(fx.Untouched()) << height;
  }
}

TEST(FlipRowsTest, ARowListedTwiceStaysAsItIs) {
  // Rows 0 and 2 are one block: the exchange of that pair leaves it unchanged.
  std::vector<uint8_t> a(6), b(6);
  for (int i = 0; i < 6; ++i) a[i] = static_cast<uint8_t>(i), b[i] = static_cast<uint8_t>(10 + i);
  uint8_t* table[3] = {a.data(), b.data(), a.data()};
  SurfaceDesc s{3, 3, 6, table};
  FlipRows(&s);
  EXPECT_EQ(a, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(b, (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));
}

}  // namespace
