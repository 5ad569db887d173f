// Building TGA files from their fields, for the tests, the benchmark and the sample
// maker: the header laid out by the format's offsets (image/tga_format.h), and the
// run-length encoding of pixel data. Header-only and free of any test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/tga_format.h"

namespace nqtest {

// The header fields of a file to build, and its image ID. Fields that the decoder does
// not read (colour-map type and first entry, origin) are written as given.
struct TgaFields {
  uint8_t type = kTgaTypeTrueColour;
  uint8_t depth = 24;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t descriptor = 0;
  std::vector<uint8_t> id;
  uint8_t colourMapType = 0;
  uint16_t colourMapFirst = 0;
  uint16_t colourMapLength = 0;
  uint8_t colourMapBits = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
};

// The header, the image ID, a colour map of the size the header describes (every byte
// `mapFill`), then `pixelData` as it is.
inline std::vector<uint8_t> BuildTga(const TgaFields& f, const std::vector<uint8_t>& pixelData,
                                     uint8_t mapFill = 0xCC) {
  std::vector<uint8_t> out(kTgaHeaderSize, 0);
  auto put16 = [&out](uint32_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  out[kTgaOffIdLength] = static_cast<uint8_t>(f.id.size());
  out[kTgaOffColourMapType] = f.colourMapType;
  out[kTgaOffImageType] = f.type;
  put16(kTgaOffColourMapFirst, f.colourMapFirst);
  put16(kTgaOffColourMapLength, f.colourMapLength);
  out[kTgaOffColourMapEntryBits] = f.colourMapBits;
  put16(kTgaOffXOrigin, f.xOrigin);
  put16(kTgaOffYOrigin, f.yOrigin);
  put16(kTgaOffWidth, f.width);
  put16(kTgaOffHeight, f.height);
  out[kTgaOffPixelDepth] = f.depth;
  out[kTgaOffDescriptor] = f.descriptor;
  out.insert(out.end(), f.id.begin(), f.id.end());
  out.insert(out.end(), size_t{f.colourMapLength} * TgaColourMapEntryBytes(f.colourMapBits),
             mapFill);
  out.insert(out.end(), pixelData.begin(), pixelData.end());
  return out;
}

// Greedy run-length encoding of `pixels` (`s` bytes each): runs of two or more equal
// pixels become run packets, the rest raw packets, 128 pixels at most each. Packets run
// across row ends, as the format allows; with `rowPixels` above 0 they stop at the end
// of every row of that many pixels instead.
inline std::vector<uint8_t> EncodeTgaRle(const std::vector<uint8_t>& pixels, int s,
                                         size_t rowPixels = 0) {
  const size_t n = pixels.size() / s;
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(&pixels[a * s], &pixels[b * s], s) == 0;
  };
  std::vector<uint8_t> out;
  out.reserve(pixels.size() + pixels.size() / 64);
  size_t i = 0;
  while (i < n) {
    // The packet may take pixels up to `end`: the image's end, or its row's.
    size_t end = n;
    if (rowPixels > 0 && (i / rowPixels + 1) * rowPixels < n) end = (i / rowPixels + 1) * rowPixels;
    size_t run = 1;
    while (i + run < end && run < kTgaPacketMaxPixels && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(kTgaRunPacket | (run - 1)));
      out.insert(out.end(), &pixels[i * s], &pixels[i * s] + s);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < end && raw < kTgaPacketMaxPixels &&
           !(i + raw + 1 < end && same(i + raw, i + raw + 1))) {
      ++raw;
    }
    out.push_back(static_cast<uint8_t>(raw - 1));
    out.insert(out.end(), &pixels[i * s], &pixels[(i + raw) * s]);
    i += raw;
  }
  return out;
}

}  // namespace nqtest
