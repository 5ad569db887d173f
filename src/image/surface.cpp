// Pixel packing for the host's surfaces, and turning a surface upside down.
//
// FlipRows exchanges whole rows through a small stack buffer rather than pixel by pixel:
// for rows that do not overlap in memory the bytes come out the same, and the rows are
// walked sequentially instead of with a stride of one row per pixel.
#include "image/surface.h"

#include <cstring>

#include "image/pixel_utils.h"

uint32_t PackPixel(uint8_t red, uint8_t green, uint8_t blue, int32_t pixelSize) {
  const uint32_t rgb = RgbTo888(red, green, blue);
  switch (pixelSize) {
    case 2:
      return Rgb888To565(rgb) & 0xFFFFu;
    case 3:
      return rgb;
    default:
      return 0;
  }
}

namespace {

// Exchanges `count` bytes at `a` and `b`. The middle copy is a memmove so that a row
// listed twice in the table (a == b) stays as it is.
void SwapBytes(uint8_t* a, uint8_t* b, uint64_t count) {
  uint8_t temp[512];
  while (count > 0) {
    const size_t n = count < sizeof temp ? static_cast<size_t>(count) : sizeof temp;
    std::memcpy(temp, a, n);
    std::memmove(a, b, n);
    std::memcpy(b, temp, n);
    a += n;
    b += n;
    count -= n;
  }
}

}  // namespace

void FlipRows(SurfaceDesc* surface) {
  if (surface == nullptr || surface->rows == nullptr) return;
  // Heights below 2 have no pairs; the row table is not read for them.
  if (surface->height < 2 || surface->rows[0] == nullptr) return;
  if (surface->width < 1) return;
  const int32_t pixelSize = surface->rowBytes / surface->width;
  if (pixelSize < 1) return;
  const uint64_t rowBytes =
      static_cast<uint64_t>(surface->width) * static_cast<uint64_t>(pixelSize);
  const int32_t half = surface->height / 2;
  for (int32_t i = 0; i < half; ++i) {
    SwapBytes(surface->rows[i], surface->rows[surface->height - 1 - i], rowBytes);
  }
}
