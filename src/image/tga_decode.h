// Decoding a TGA file held in memory into a host surface: the byte-level entry points
// behind nqTgaLoader (image/tga_loader.h), usable on any bytes without a file. The
// format's fields and constants are in image/tga_format.h.
//
// The rules, which are the loader's too:
// - Only true-colour images are decoded: image type 2 (uncompressed) or 10 (run-length),
//   15, 16, 24 or 32 bits per pixel. 15- and 16-bit pixels are read as 5-5-5 with bit 15
//   ignored; a 32-bit pixel whose alpha is 0 has its colour made black.
// - The first 18 bytes are the header; the image ID and the colour map that it describes
//   are skipped, whatever the colour-map type says.
// - Nothing is ever read outside [bytes, bytes + size), and nothing is written outside
//   the first width x P bytes of each surface row. All sizes are computed in 64 bits.
// - A file too short for what its header describes is rejected before anything is
//   written, for both image types: for type 2 the held bytes must cover the header, the
//   image ID, the colour map and width x height pixels; for type 10 they must cover,
//   besides the header, ID and colour map, every packet header and every pixel that the
//   packets contribute to the image's width x height pixels (pixels of the last packet
//   beyond the image are neither read nor needed).
// - Rows land with the top of the picture in surface row 0 whatever the file's row order
//   (descriptor bit 0x20). Bit 0x10 (right-to-left) does not mirror anything; the pixels
//   are written and the result is 0.
#pragma once

#include <cstdint>

#include "image/surface.h"
#include "image/tga_format.h"

// The fixed 18-byte header at the start of every TGA file, field by field.
struct TgaHeader {
  uint8_t idLength;            // bytes of image ID after the header
  uint8_t colourMapType;       // not used by the decoder
  uint8_t imageType;           // kTgaType...; the decoder reads 2 and 10
  uint16_t colourMapFirst;     // not used by the decoder
  uint16_t colourMapLength;    // colour-map entries to skip
  uint8_t colourMapEntryBits;  // bits per colour-map entry (TgaColourMapEntryBytes)
  uint16_t xOrigin;            // not used by the decoder
  uint16_t yOrigin;            // not used by the decoder
  uint16_t width;
  uint16_t height;
  uint8_t pixelDepth;  // bits per stored pixel (TgaPixelBytes)
  uint8_t descriptor;  // kTgaDescriptor... bits
};

// Reads the header from the first 18 bytes. False (header untouched) when `bytes` is
// null or `size` is below 18.
bool ReadTgaHeader(const uint8_t* bytes, uint64_t size, TgaHeader* header);

// Where the pixel data starts: 18 + ID length + colour-map length x bytes per entry.
uint64_t TgaPixelDataOffset(const TgaHeader& header);

// Decodes the colour of the held file `bytes` (`size` bytes) into `surface`, packing each
// pixel for the surface's pixel size P = rowBytes / width by PackPixel (P 2: 5-6-5,
// P 3: blue, green, red; P 1 and 4: zero bytes).
//
// Both `width` and `height` (either may be null) are set to 0 first. With a null surface
// the header's width and height are stored and the result is 1, whatever the type and
// depth (0 when `bytes` is null or shorter than the header). With a surface, the result is 1 when
// every pixel was written, 0 when the descriptor has bit 0x10 (every pixel written all the same),
// and 0 with nothing written when: `bytes` is null or shorter than the header; the row table is
// null; the surface's width or height differs from the image's; its first row is null (height 1 or
// more); the width is 0; P is below 1 or above 4; the type or depth is not supported; the file is
// too short (see above). A surface of height 0 has no row to read or write: the result is then 1 (0
// with bit 0x10) when the header is otherwise acceptable. Pure function of its arguments; callable
// from any thread for distinct surfaces.
int32_t DecodeTgaImage(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
                       int32_t* height);

// As DecodeTgaImage, writing one alpha byte per pixel at byte offset column of its row:
// the fourth byte of a 32-bit pixel, 255 for 15-, 16- and 24-bit images. The surface's
// pixel size rowBytes / width must be 1 to 4 (a row must hold the width bytes written);
// it matters beyond that only for top-first images, whose rows are then exchanged over
// width x P bytes as FlipRows does after the alpha bytes are written.
int32_t DecodeTgaAlpha(const uint8_t* bytes, uint64_t size, SurfaceDesc* surface, int32_t* width,
                       int32_t* height);

// The decoder has a portable set of pixel loops and, on x86 processors with AVX2, a
// wider one that it uses by default. Both give the same bytes; tests and the fuzz
// target call this with false to run the portable set. Returns the previous setting.
// Process-wide; not meant to be changed while another thread decodes.
bool AllowWideTgaLoops(bool allow);
