// libFuzzer target: arbitrary bytes as a held TGA file, decoded by the byte-level entry
// points that nqTgaLoader uses (image/tga_decode.h), without the file system.
//
// For an image of at most kMaxPixels pixels it decodes the colour into surfaces of 1, 2
// and 3 bytes per pixel and the alpha into surfaces of 1 and 2 bytes per pixel. Every
// row sits between guard bytes, and the colour surfaces have spare bytes after
// width x P; all of them must come back untouched. A call that fails for any reason
// other than the right-to-left flag must leave the whole surface untouched. Each decode
// runs with the wide and with the portable pixel loops, which must agree byte for byte.
// Any breach traps, which libFuzzer reports as a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/surface.h"
#include "image/tga_decode.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
constexpr size_t kGuard = 16;
constexpr uint8_t kFill = 0xA7;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// True when bytes [from, to) of `b` all hold the fill.
bool Filled(const std::vector<uint8_t>& b, size_t from, size_t to) {
  if (from >= to) return true;
  return b[from] == kFill && std::memcmp(&b[from], &b[from + 1], to - from - 1) == 0;
}

// One block: for each row, kGuard bytes, then rowBytes bytes; a final kGuard after the
// last row. With `shared`, for images larger than the file can describe (which must be
// refused without a write), the row table has the first row only: a decoder that went
// on to read further rows would be caught by ASan.
struct Surface {
  Surface(int32_t width, int32_t height, int32_t rowBytes, bool shared)
      : stride(static_cast<size_t>(rowBytes) + kGuard),
        block(kGuard + stride * static_cast<size_t>(shared ? 1 : height), kFill),
        rows(shared ? 1 : static_cast<size_t>(height) + 1, nullptr) {
    const size_t count = shared ? 1 : static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) rows[i] = &block[kGuard + stride * i];
    desc = SurfaceDesc{width, height, rowBytes, rows.data()};
  }
  // Every byte outside the first `written` bytes of each row still holds the fill: the
  // guard before each row, the row's bytes from `written` on, the guard after the last.
  bool OutsideUntouched(size_t written) const {
    const size_t rowCount = (block.size() - kGuard) / stride;
    for (size_t r = 0; r <= rowCount; ++r) {
      const size_t base = stride * r;
      if (!Filled(block, base, base + kGuard)) return false;
      if (r == rowCount) break;
      if (!Filled(block, base + kGuard + written, base + stride)) return false;
    }
    return true;
  }
  bool Untouched() const { return Filled(block, 0, block.size()); }
  size_t stride;
  std::vector<uint8_t> block;
  std::vector<uint8_t*> rows;
  SurfaceDesc desc;
};

void DecodeBoth(const uint8_t* data, size_t size, const TgaHeader& hd, int32_t pixelSize,
                int32_t spare, bool alpha, bool shared) {
  const int32_t w = hd.width, h = hd.height;
  const int32_t rowBytes = w * pixelSize + spare;
  std::vector<uint8_t> first;
  int32_t firstResult = -1;
  for (bool wide : {true, false}) {
    AllowWideTgaLoops(wide);
    Surface s(w, h, rowBytes, shared);
    int32_t ow = -1, oh = -1;
    const int32_t result = alpha ? DecodeTgaAlpha(data, size, &s.desc, &ow, &oh)
                                 : DecodeTgaImage(data, size, &s.desc, &ow, &oh);
    Check(result == 0 || result == 1);
    Check(ow == 0 && oh == 0);
    if (result == 0 && (hd.descriptor & kTgaDescriptorRightToLeft) == 0) Check(s.Untouched());
    if (shared) Check(result == 0 && s.Untouched());
    // Colour writes exactly width x P bytes per row; alpha writes width bytes, and for a
    // top-first image in a surface of 2 bytes per pixel the flip moves the rest of the
    // first width x 2 bytes: only the spare bytes and guards must stay.
    Check(s.OutsideUntouched(static_cast<size_t>(w) * pixelSize));
    if (wide) {
      first = s.block;
      firstResult = result;
    } else {
      Check(result == firstResult && s.block == first);
    }
  }
  AllowWideTgaLoops(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TgaHeader hd;
  int32_t w = -1, h = -1;
  const int32_t query = DecodeTgaImage(data, size, nullptr, &w, &h);
  if (!ReadTgaHeader(data, size, &hd)) {
    Check(query == 0 && w == 0 && h == 0);
    return 0;
  }
  Check(query == 1 && w == hd.width && h == hd.height);
  if (hd.width == 0) return 0;
  // No file of `size` bytes describes more than 128 pixels per 2 bytes (a run packet of
  // 15-bit pixels): larger images get surfaces whose rows all share one block.
  const uint64_t pixels = uint64_t{hd.width} * hd.height;
  const bool shared = pixels > 64 * uint64_t{size};
  if (!shared && pixels > kMaxPixels) return 0;
  // Spare bytes after width x P, fewer than a pixel per row's worth: taken from the input.
  const int32_t spare = hd.width > 1 ? data[size - 1] % hd.width : 0;
  for (int32_t p = 1; p <= 3; ++p) DecodeBoth(data, size, hd, p, spare, false, shared);
  DecodeBoth(data, size, hd, 1, 0, true, shared);
  DecodeBoth(data, size, hd, 2, 0, true, shared);
  return 0;
}
