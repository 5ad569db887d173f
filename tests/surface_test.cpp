// Pixel packing and row flipping (image/surface.h).
#include "image/surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PackPixelTest, PacksForEachPixelSize) {
  // Red 0x30, green 0x20, blue 0x10: 5-6-5 red 6, green 8, blue 2 (bytes 0x02, 0x31).
  EXPECT_EQ(PackPixel(0x30, 0x20, 0x10, 2), 0x3102u);
  EXPECT_EQ(PackPixel(0x30, 0x20, 0x10, 3), 0x302010u);
  for (int32_t size : {-1, 0, 1, 4, 5}) EXPECT_EQ(PackPixel(0x30, 0x20, 0x10, size), 0u) << size;
  EXPECT_EQ(PackPixel(255, 255, 255, 2), 0xFFFFu);
  EXPECT_EQ(PackPixel(248, 248, 248, 2), 0xFFDFu);  // red 31, green 62, blue 31
  EXPECT_EQ(PackPixel(7, 3, 7, 2), 0u);             // bits below the fields are cut
}

// A surface whose rows are separate blocks with guard bytes on both sides and spare bytes
// after width x P, every byte of a row numbered distinctly.
class RowsFixture {
 public:
  RowsFixture(int32_t width, int32_t height, int32_t rowBytes)
      : rowBytes_(rowBytes), store_(height) {
    for (int32_t i = 0; i < height; ++i) {
      store_[i].assign(kGuard + static_cast<size_t>(rowBytes) + kGuard, 0xEE);
      for (int32_t j = 0; j < rowBytes; ++j)
        store_[i][kGuard + j] = static_cast<uint8_t>(i * 31 + j);
      table_.push_back(store_[i].data() + kGuard);
    }
    desc_ = SurfaceDesc{width, height, rowBytes, table_.empty() ? nullptr : table_.data()};
  }
  SurfaceDesc* desc() { return &desc_; }
  std::vector<uint8_t> Row(int32_t i) const {
    return std::vector<uint8_t>(store_[i].begin() + kGuard, store_[i].begin() + kGuard + rowBytes_);
  }
  std::vector<std::vector<uint8_t>> AllRows() const {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < store_.size(); ++i) out.push_back(Row(static_cast<int32_t>(i)));
    return out;
  }
  bool GuardsIntact() const {
    for (const auto& row : store_) {
      for (size_t j = 0; j < kGuard; ++j) {
        if (row[j] != 0xEE || row[row.size() - 1 - j] != 0xEE) return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kGuard = 16;
  int32_t rowBytes_;
  std::vector<std::vector<uint8_t>> store_;
  std::vector<uint8_t*> table_;
  SurfaceDesc desc_;
};

// The exchange as first described: column by column from the right, P bytes at a time.
void ReferenceFlip(std::vector<std::vector<uint8_t>>* rows, int32_t width, int32_t pixelSize) {
  const int32_t height = static_cast<int32_t>(rows->size());
  for (int32_t c = width - 1; c >= 0; --c) {
    for (int32_t i = 0; i < height / 2; ++i) {
      for (int32_t b = 0; b < pixelSize; ++b) {
        std::swap((*rows)[i][c * pixelSize + b], (*rows)[height - 1 - i][c * pixelSize + b]);
      }
    }
  }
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
    RowsFixture fx(c.width, c.height, c.rowBytes);
    auto expected = fx.AllRows();
    ReferenceFlip(&expected, c.width, c.rowBytes / c.width);
    FlipRows(fx.desc());
    EXPECT_EQ(fx.AllRows(), expected) << c.width << "x" << c.height << " row bytes " << c.rowBytes;
    EXPECT_TRUE(fx.GuardsIntact());
  }
}

TEST(FlipRowsTest, DoesNothingForMissingRowsOrNoPixels) {
  FlipRows(nullptr);
  SurfaceDesc noTable{2, 2, 4, nullptr};
  FlipRows(&noTable);

  RowsFixture fx(2, 4, 6);
  const auto before = fx.AllRows();
  uint8_t* first = fx.desc()->rows[0];
  fx.desc()->rows[0] = nullptr;
  FlipRows(fx.desc());
  fx.desc()->rows[0] = first;
  EXPECT_EQ(fx.AllRows(), before);

  // Width 0 or below: no pixel size can be derived, nothing moves. Row bytes below the
  // width give a pixel size of 0: nothing to exchange either.
  for (int32_t width : {0, -3}) {
    fx.desc()->width = width;
    FlipRows(fx.desc());
    EXPECT_EQ(fx.AllRows(), before) << width;
  }
  fx.desc()->width = 7;
  FlipRows(fx.desc());
  EXPECT_EQ(fx.AllRows(), before);
  fx.desc()->width = 2;
  fx.desc()->rowBytes = -6;
  FlipRows(fx.desc());
  EXPECT_EQ(fx.AllRows(), before);
  // Heights below 2 have no pairs.
  fx.desc()->rowBytes = 6;
  for (int32_t height : {0, 1, -4}) {
    fx.desc()->height = height;
    FlipRows(fx.desc());
    EXPECT_EQ(fx.AllRows(), before) << height;
  }
  EXPECT_TRUE(fx.GuardsIntact());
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
