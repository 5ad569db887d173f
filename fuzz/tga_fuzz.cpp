// libFuzzer target: arbitrary bytes as a held TGA file, decoded by the byte-level entry
// points that nqTgaLoader uses (image/tga_decode.h), without the file system.
//
// For an image of at most kMaxPixels pixels it decodes the colour into surfaces of 1, 2
// and 3 bytes per pixel and the alpha into surfaces of 1 and 2 bytes per pixel. Every
// row sits between guard bytes (tests/support/guarded_surface.h), and the colour surfaces
// have spare bytes after width x P; all of them must come back untouched. A call that fails for any
// reason other than the right-to-left flag must leave the whole surface untouched. Each decode runs
// with the wide and with the portable pixel loops, which must agree byte for byte. Any breach
// traps, which libFuzzer reports as a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/surface.h"
#include "image/tga_decode.h"
#include "support/guarded_surface.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

using nqtest::GuardedSurface;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// With `shared`, for images larger than the file can describe (which must be refused
// without a write), the row table has the first row only: a decoder that went on to
// read further rows would be caught by ASan.
void DecodeBoth(const uint8_t* data, size_t size, const TgaHeader& hd, int32_t pixelSize,
                int32_t spare, bool alpha, bool shared) {
  const int32_t w = hd.width, h = hd.height;
  const int32_t rowBytes = w * pixelSize + spare;
  const GuardedSurface::Table table =
      shared ? GuardedSurface::Table::kFirstRowOnly : GuardedSurface::Table::kEveryRow;
  std::vector<uint8_t> first;
  int32_t firstResult = -1;
  for (bool wide : {true, false}) {
    AllowWideTgaLoops(wide);
    GuardedSurface s(w, h, rowBytes, table);
    int32_t ow = -1, oh = -1;
    const int32_t result = alpha ? DecodeTgaAlpha(data, size, s.desc(), &ow, &oh)
                                 : DecodeTgaImage(data, size, s.desc(), &ow, &oh);
    Check(result == 0 || result == 1);
    Check(ow == 0 && oh == 0);
    if (result == 0 && (hd.descriptor & kTgaDescriptorRightToLeft) == 0) Check(s.Untouched());
    if (shared) Check(result == 0 && s.Untouched());
    // Colour writes exactly width x P bytes per row; alpha writes width bytes, and for a
    // top-first image in a surface of 2 bytes per pixel the flip moves the rest of the
    // first width x 2 bytes: only the spare bytes and guards must stay.
    Check(s.OnlyFirstBytesWritten(static_cast<size_t>(w) * pixelSize));
    if (wide) {
      first = s.Block();
      firstResult = result;
    } else {
      Check(result == firstResult && s.Block() == first);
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
