// A host surface for the tests and the fuzz target that shows every byte written where
// it should not be, and the reference row flip. Header-only and free of any test
// framework.
//
// The rows lie in one block, each between guard bytes: guard, row 0, guard, row 1, ...,
// guard. The bytes of the block start with a pattern of their positions, so that a byte
// written outside a row, a row written at the wrong place and a flip that moves the
// wrong bytes all show when the block is compared with how it was made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "image/surface.h"

namespace nqtest {

using Bytes = std::vector<uint8_t>;
using RowSet = std::vector<Bytes>;

class GuardedSurface {
 public:
  static constexpr size_t kGuard = 16;

  // kFirstRowOnly: the row table holds the first row alone, for calls that must refuse
  // the surface before they read any other row (ASan shows a read past the table).
  enum class Table { kEveryRow, kFirstRowOnly };

  // `rowBytes` below 0 gives rows of no bytes; a height below 1 gives none, and a table
  // of one null row that must not be read.
  GuardedSurface(int32_t width, int32_t height, int32_t rowBytes, Table table = Table::kEveryRow)
      : span_(rowBytes > 0 ? static_cast<size_t>(rowBytes) : 0),
        count_(height < 1                      ? 0
               : table == Table::kFirstRowOnly ? 1
                                               : static_cast<size_t>(height)),
        block_(kGuard + count_ * (span_ + kGuard)),
        table_(count_ > 0 ? count_ : 1, nullptr) {
    MakeInitial(block_.data(), block_.size());
    for (size_t i = 0; i < count_; ++i) table_[i] = block_.data() + Offset(i);
    desc_ = SurfaceDesc{width, height, rowBytes, table_.data()};
  }
  GuardedSurface(const GuardedSurface&) = delete;
  GuardedSurface& operator=(const GuardedSurface&) = delete;

  SurfaceDesc* desc() { return &desc_; }

  // Each row's rowBytes bytes as they are now, and as they were made.
  RowSet Rows() const { return RowsOf(block_); }
  RowSet InitialRows() const {
    Bytes initial(block_.size());
    MakeInitial(initial.data(), initial.size());
    return RowsOf(initial);
  }

  // The whole block, guards included: two surfaces of one shape hold the same bytes
  // when their blocks are equal.
  const Bytes& Block() const { return block_; }

  // Every byte, guards included, as made.
  bool Untouched() const { return Same(0, block_.size()); }
  // Every byte outside the first `written` bytes of each row as made: the guards, and
  // the rest of each row.
  bool OnlyFirstBytesWritten(size_t written) const {
    if (written > span_) written = span_;
    size_t from = 0;
    for (size_t i = 0; i <= count_; ++i) {
      const size_t to = i < count_ ? Offset(i) : block_.size();
      if (!Same(from, to)) return false;
      if (i < count_) from = Offset(i) + written;
    }
    return true;
  }
  bool GuardsIntact() const { return OnlyFirstBytesWritten(span_); }

 private:
  // The initial bytes, repeated over the block: a prime length, so that rows of any
  // length rarely start alike.
  static const Bytes& Pattern() {
    static const Bytes pattern = [] {
      Bytes p(4093);
      for (size_t k = 0; k < p.size(); ++k) {
        const uint32_t x = static_cast<uint32_t>(k + 1) * 2654435761u;
        p[k] = static_cast<uint8_t>((x ^ (x >> 15)) >> 8);
      }
      return p;
    }();
    return pattern;
  }
  size_t Offset(size_t row) const { return kGuard + row * (span_ + kGuard); }
  // Calls each(position, initial bytes, count) over block positions [from, to), in
  // pieces that lie whole in the pattern; stops at the first false.
  template <class Each>
  static bool ForInitial(size_t from, size_t to, Each each) {
    const Bytes& pattern = Pattern();
    while (from < to) {
      const size_t at = from % pattern.size();
      const size_t n = std::min(pattern.size() - at, to - from);
      if (!each(from, &pattern[at], n)) return false;
      from += n;
    }
    return true;
  }
  // Writes the initial bytes of a block of `size` bytes to `out`.
  static void MakeInitial(uint8_t* out, size_t size) {
    ForInitial(0, size, [out](size_t k, const uint8_t* p, size_t n) {
      std::memcpy(out + k, p, n);
      return true;
    });
  }
  // Whether block positions [from, to) hold their initial bytes.
  bool Same(size_t from, size_t to) const {
    return ForInitial(from, to, [this](size_t k, const uint8_t* p, size_t n) {
      return std::memcmp(&block_[k], p, n) == 0;
    });
  }
  RowSet RowsOf(const Bytes& block) const {
    RowSet out;
    for (size_t i = 0; i < count_; ++i) {
      out.emplace_back(block.begin() + Offset(i), block.begin() + Offset(i) + span_);
    }
    return out;
  }

  size_t span_;
  size_t count_;
  Bytes block_;
  std::vector<uint8_t*> table_;
  SurfaceDesc desc_;
};

// The row flip as first described: column by column from the right, and within a
// column the pairs of rows i and height-1-i, `pixelSize` bytes at a time.
inline void ReferenceFlip(RowSet* rows, int32_t width, int32_t pixelSize) {
  const int32_t height = static_cast<int32_t>(rows->size());
  for (int32_t c = width - 1; c >= 0; --c) {
    for (int32_t i = 0; i < height / 2; ++i) {
      for (int32_t b = 0; b < pixelSize; ++b) {
        std::swap((*rows)[i][c * pixelSize + b], (*rows)[height - 1 - i][c * pixelSize + b]);
      }
    }
  }
}

}  // namespace nqtest
