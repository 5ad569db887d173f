// The host's surface, and packing decoded pixels into it.
#pragma once

#include <cstdint>

// A pixel buffer owned by the caller. The pixel size is rowBytes / width (integer
// division), so a row holds exactly width x pixel size bytes that the decoder writes;
// bytes beyond that are never touched. rows[0] is the top row of the picture.
struct SurfaceDesc {
  int32_t width;
  int32_t height;
  int32_t rowBytes;
  uint8_t** rows;
};
static_assert(sizeof(SurfaceDesc) == 3 * 4 + sizeof(void*) + (sizeof(void*) == 8 ? 4 : 0),
              "SurfaceDesc: three 32-bit fields and a pointer");

// Packs 8-bit red, green and blue for a pixel of `pixelSize` bytes. A pixel of P bytes
// receives the first P bytes of the result in little-endian order: for 2, the 5-6-5
// value (Rgb888To565, image/pixel_utils.h); for 3, blue, green, red. Any other size
// gives 0.
uint32_t PackPixel(uint8_t red, uint8_t green, uint8_t blue, int32_t pixelSize);

// Turns the surface upside down: rows i and height-1-i exchange their first
// width x pixel size bytes, for any pixel size of 1 or more (above 4 too); the bytes
// after them and the row pointers stay as they are. Does nothing for a null surface,
// row table or first row, a height below 2, a width below 1 (no pixel size can be
// derived) or a pixel size of 0 or below. Rows are exchanged whole through a small stack
// buffer, which gives the same bytes as a pixel-by-pixel exchange for rows that do not
// overlap in memory (a row listed twice stays unchanged). Allocates nothing.
void FlipRows(SurfaceDesc* surface);
