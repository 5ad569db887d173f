// make-sample: draws the project's sample picture and stores it as a TGA file; it also
// writes the PNG that graphfile-view must produce from that file, so that a test can
// compare the two byte for byte.
//
//   make-sample [--depth 15|16|24|32] [--raw] [--top-first] [--type N] OUT.tga
//   make-sample [--depth ...] --expect colour|565|alpha OUT.png
//
// The picture (96 x 64) can only be read one way up: a red band along the top, a blue
// band along the bottom, a sky-to-ground gradient between them and a white arrow
// pointing up. Its alpha runs from 40 at the top to 255 at the bottom. The default file
// is tests/data/sample.tga: 24 bits, run-length encoded, bottom row first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/pixel_utils.h"
#include "image/tga_format.h"
#include "support/tga_builder.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct Rgba {
  uint8_t r, g, b, a;
};

// The picture, (x, y) with y counted from the top.
Rgba Pixel(int x, int y) {
  const uint8_t alpha = static_cast<uint8_t>(40 + 215 * y / (kHeight - 1));
  if (y < 8) return {220, 30, 30, alpha};  // red band on top
  if (y >= kHeight - 8) {                  // blue band at the bottom, finely striped
    return {30, 50, static_cast<uint8_t>(210 - (x % 3) * 25), alpha};
  }
  const int dx = x < 48 ? 47 - x : x - 48;  // distance from the centre line
  const bool head = y >= 12 && y < 30 && dx <= (y - 12);
  const bool shaft = y >= 30 && y < 50 && dx < 5;
  if (head || shaft) return {255, 255, 255, alpha};
  // Light sky blue near the top darkening to a green ground near the bottom.
  const int t = (y - 8) * 255 / (kHeight - 17);
  return {static_cast<uint8_t>(150 - t / 3 + x / 8), static_cast<uint8_t>(200 - t / 4),
          static_cast<uint8_t>(240 - t * 3 / 4), alpha};
}

struct Options {
  int depth = 24;
  bool raw = false;
  bool topFirst = false;
  int type = -1;  // -1: 2 or 10 by --raw
  std::string expect;
  std::string out;
};

// The bytes of one pixel in the file, for the file's depth.
std::vector<uint8_t> Encode(const Rgba& p, int depth) {
  switch (depth) {
    case 15:
    case 16: {
      const uint32_t v = RgbTo555(p.r, p.g, p.b) | (depth == 16 ? 0x8000 : 0);
      return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    }
    case 32:
      return {p.b, p.g, p.r, p.a};
    default:
      return {p.b, p.g, p.r};
  }
}

// What decoding the file gives back: 5 bits per channel for 15 and 16 bits, black where
// a 32-bit pixel's alpha is 0, alpha 255 where the file has none.
Rgba Decoded(const Rgba& p, int depth) {
  if (depth == 15 || depth == 16) {
    return {static_cast<uint8_t>(p.r & 0xF8), static_cast<uint8_t>(p.g & 0xF8),
            static_cast<uint8_t>(p.b & 0xF8), 255};
  }
  if (depth == 32) return p.a == 0 ? Rgba{0, 0, 0, 0} : p;
  return {p.r, p.g, p.b, 255};
}

bool WriteTga(const Options& o) {
  nqtest::TgaFields fields;
  fields.type = static_cast<uint8_t>(o.type >= 0 ? o.type
                                     : o.raw     ? kTgaTypeTrueColour
                                                 : kTgaTypeTrueColourRle);
  fields.width = kWidth;
  fields.height = kHeight;
  fields.depth = static_cast<uint8_t>(o.depth);
  // The alpha bits: 8 of a 32-bit pixel, the top bit of a 16-bit one.
  fields.descriptor =
      static_cast<uint8_t>((o.topFirst ? kTgaDescriptorTopFirst : 0) | (o.depth == 32   ? 8
                                                                        : o.depth == 16 ? 1
                                                                                        : 0));
  std::vector<uint8_t> stored;
  for (int row = 0; row < kHeight; ++row) {
    const int y = o.topFirst ? row : kHeight - 1 - row;
    for (int x = 0; x < kWidth; ++x) {
      const std::vector<uint8_t> b = Encode(Pixel(x, y), o.depth);
      stored.insert(stored.end(), b.begin(), b.end());
    }
  }
  // The run-length types get packets that stay within their row.
  const bool rle = fields.type == kTgaTypeTrueColourRle || fields.type == kTgaTypeColourMappedRle ||
                   fields.type == kTgaTypeGreyRle;
  const std::vector<uint8_t> f = nqtest::BuildTga(
      fields, rle ? nqtest::EncodeTgaRle(stored, static_cast<int>(TgaPixelBytes(o.depth)), kWidth)
                  : stored);
  std::FILE* out = std::fopen(o.out.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

// The PNG that graphfile-view writes for the file of this depth, in its mode.
bool WriteExpectedPng(const Options& o) {
  const bool alpha = o.expect == "alpha";
  const int channels = alpha ? 1 : 3;
  std::vector<uint8_t> png;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgba p = Decoded(Pixel(x, y), o.depth);
      if (alpha) {
        png.push_back(p.a);
      } else if (o.expect == "565") {
        const unsigned r = p.r >> 3, g = p.g >> 2, b = p.b >> 3;
        png.push_back(static_cast<uint8_t>(r << 3 | r >> 2));
        png.push_back(static_cast<uint8_t>(g << 2 | g >> 4));
        png.push_back(static_cast<uint8_t>(b << 3 | b >> 2));
      } else {
        png.push_back(p.r);
        png.push_back(p.g);
        png.push_back(p.b);
      }
    }
  }
  return stbi_write_png(o.out.c_str(), kWidth, kHeight, channels, png.data(), kWidth * channels) !=
         0;
}

int Usage() {
  std::fputs(
      "usage: make-sample [--depth 15|16|24|32] [--raw] [--top-first] [--type N] OUT.tga\n"
      "       make-sample [--depth 15|16|24|32] --expect colour|565|alpha OUT.png\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--depth" && i + 1 < argc) {
      o.depth = std::atoi(argv[++i]);
      if (o.depth != 15 && o.depth != 16 && o.depth != 24 && o.depth != 32) return Usage();
    } else if (arg == "--raw") {
      o.raw = true;
    } else if (arg == "--top-first") {
      o.topFirst = true;
    } else if (arg == "--type" && i + 1 < argc) {
      o.type = std::atoi(argv[++i]);
    } else if (arg == "--expect" && i + 1 < argc) {
      o.expect = argv[++i];
      if (o.expect != "colour" && o.expect != "565" && o.expect != "alpha") return Usage();
    } else if (!arg.empty() && arg[0] != '-' && o.out.empty()) {
      o.out = arg;
    } else {
      return Usage();
    }
  }
  if (o.out.empty()) return Usage();
  const bool ok = o.expect.empty() ? WriteTga(o) : WriteExpectedPng(o);
  if (!ok) {
    std::fprintf(stderr, "make-sample: cannot write %s\n", o.out.c_str());
    return 1;
  }
  return 0;
}
