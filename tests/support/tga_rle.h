// Run-length encoding of TGA pixel data, for the tests and the benchmark that build
// their own type 10 files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nqtest {

// Greedy run-length encoding across the whole pixel stream (row ends included): runs of
// two or more equal pixels become run packets, the rest raw packets, 128 at most each.
// `s` is the number of bytes per pixel.
inline std::vector<uint8_t> EncodeTgaRle(const std::vector<uint8_t>& pixels, int s) {
  const size_t n = pixels.size() / s;
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(&pixels[a * s], &pixels[b * s], s) == 0;
  };
  std::vector<uint8_t> out;
  out.reserve(pixels.size() + pixels.size() / 64);
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), &pixels[i * s], &pixels[i * s] + s);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(static_cast<uint8_t>(raw - 1));
    out.insert(out.end(), &pixels[i * s], &pixels[(i + raw) * s]);
    i += raw;
  }
  return out;
}

}  // namespace nqtest
