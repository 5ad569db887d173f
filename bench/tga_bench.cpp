// Decoding 4096 x 4096 TGA images into host surfaces: our loader's GetImage and GetAlpha
// (on files it loaded through nqFile) against stb_image decoding the same bytes from
// memory plus a conversion into the same surface, and a memcpy of the surface's size as
// the limit. One run measures all of them and closes with a table of the ratios:
//   stb/ours      how many times faster than stb plus conversion (target: 4 or more)
//   ours/memcpy   uncompressed cases against the plain copy (target: 3 or less)
//   top/bottom    a top-first file against its bottom-first twin (target: 1.15 or less)
//
// Run with scripts/bench (five repetitions of each case, the fastest in the table); Google
// Benchmark's own flags pass through, and --portable measures the portable pixel loops.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/pixel_utils.h"
#include "image/surface.h"
#include "image/tga_decode.h"
#include "image/tga_format.h"
#include "image/tga_loader.h"
#include "recording_reporter.h"
#include "support/tga_builder.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

constexpr int kSide = 4096;

using Bytes = std::vector<uint8_t>;

// ---- Pictures ------------------------------------------------------------------------

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A photo-like picture, top row first, as blue, green, red, alpha: a sky of slow
// gradients with sparse noise (short runs), a textured ground with sensor-like noise
// (raw packets), and a few flat surfaces (long runs). Alpha is 255 but for a transparent
// band (0) and a soft edge.
Bytes MakePicture() {
  Bytes out(size_t(kSide) * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const uint32_t h = Hash(uint32_t(y) * kSide + uint32_t(x));
      double r, g, b;
      if (y < kSide / 4) {
        const double t = double(y) / (kSide / 4);
        r = 90 + 60 * t, g = 140 + 50 * t, b = 230 - 20 * t;
        if ((h & 7) == 0) r += int(h >> 8 & 3) - 1, b += int(h >> 10 & 3) - 1;
      } else if (x > 2600 && x < 3300 && y > 1500 && y < 2600) {
        r = 200, g = 196, b = 180;  // a wall
        if ((h & 63) == 0) g -= 8;
      } else {
        const double tex =
            40 * std::sin(x * 0.013) * std::cos(y * 0.009) + 25 * std::sin((x + y) * 0.05);
        const double noise = int(h % 13) - 6;
        r = 110 + tex + noise, g = 95 + 0.8 * tex + noise * 0.7, b = 60 + 0.5 * tex + noise;
      }
      uint8_t* p = &out[(size_t(y) * kSide + x) * 4];
      p[0] = Clamp(b), p[1] = Clamp(g), p[2] = Clamp(r);
      p[3] = (x < 300) ? 0 : (x < 400) ? uint8_t((x - 300) * 255 / 100) : 255;
    }
  }
  return out;
}

// The file's pixel data in stored order (bottom row first unless `topFirst`).
Bytes StoredPixels(const Bytes& picture, int depth, bool topFirst) {
  const int s = static_cast<int>(TgaPixelBytes(depth));
  Bytes out(size_t(kSide) * kSide * s);
  uint8_t* d = out.data();
  for (int r = 0; r < kSide; ++r) {
    const int y = topFirst ? r : kSide - 1 - r;
    const uint8_t* p = &picture[size_t(y) * kSide * 4];
    for (int x = 0; x < kSide; ++x, p += 4) {
      if (s == 4) {
        std::memcpy(d, p, 4), d += 4;
      } else if (s == 3) {
        std::memcpy(d, p, 3), d += 3;
      } else {
        const uint32_t v = RgbTo555(p[2], p[1], p[0]);
        *d++ = uint8_t(v), *d++ = uint8_t(v >> 8);
      }
    }
  }
  return out;
}

Bytes MakeFile(const Bytes& picture, int depth, bool rle, bool topFirst) {
  nqtest::TgaFields f;
  f.type = rle ? kTgaTypeTrueColourRle : kTgaTypeTrueColour;
  f.width = f.height = kSide;
  f.depth = uint8_t(depth);
  f.descriptor = uint8_t((topFirst ? kTgaDescriptorTopFirst : 0) | (depth == 32 ? 8 : 0));
  const Bytes stored = StoredPixels(picture, depth, topFirst);
  return nqtest::BuildTga(
      f, rle ? nqtest::EncodeTgaRle(stored, static_cast<int>(TgaPixelBytes(depth))) : stored);
}

// ---- Surfaces ------------------------------------------------------------------------

struct Surface {
  explicit Surface(int pixelSize) : pixels(size_t(kSide) * kSide * pixelSize), rows(kSide) {
    for (int y = 0; y < kSide; ++y) rows[y] = &pixels[size_t(y) * kSide * pixelSize];
    desc = SurfaceDesc{kSide, kSide, kSide * pixelSize, rows.data()};
    std::memset(pixels.data(), 1, pixels.size());  // touch every page before timing
  }
  Bytes pixels;
  std::vector<uint8_t*> rows;
  SurfaceDesc desc;
};

enum Target { kColour565 = 2, kColour888 = 3, kAlpha = 1 };

const char* TargetName(Target t) {
  return t == kColour565 ? "565" : t == kColour888 ? "888" : "alpha";
}

// stb_image's output (top row first, RGB or RGBA) into the same surface with the same
// pixel rules: 5-6-5 or blue, green, red, black where alpha is 0; or the alpha bytes.
void ConvertStb(const uint8_t* img, int comp, Target t, Surface* s) {
  for (int y = 0; y < kSide; ++y) {
    const uint8_t* p = img + size_t(y) * kSide * comp;
    uint8_t* d = s->rows[y];
    if (t == kAlpha) {
      if (comp == 4) {
        for (int x = 0; x < kSide; ++x) d[x] = p[x * 4 + 3];
      } else {
        std::memset(d, 255, kSide);
      }
      continue;
    }
    for (int x = 0; x < kSide; ++x, p += comp) {
      const uint8_t keep = (comp == 4 && p[3] == 0) ? 0 : 0xFF;
      const uint32_t r = p[0] & keep, g = p[1] & keep, b = p[2] & keep;
      if (t == kColour565) {
        const uint32_t v = RgbTo565(r, g, b);
        d[2 * x] = uint8_t(v), d[2 * x + 1] = uint8_t(v >> 8);
      } else {
        d[3 * x] = uint8_t(b), d[3 * x + 1] = uint8_t(g), d[3 * x + 2] = uint8_t(r);
      }
    }
  }
}

// ---- The cases -----------------------------------------------------------------------

struct Image {
  const char* name;  // u24, u32, r24, u16
  int depth;
  bool rle;
  bool uncompressed() const { return !rle; }
};
const Image kImages[] = {
    {"u24", 24, false}, {"u32", 32, false}, {"r24", 24, true}, {"u16", 16, false}};
const Target kTargets[] = {kColour565, kColour888, kAlpha};

std::map<std::string, Bytes>& Files() {
  static std::map<std::string, Bytes> files;
  return files;
}

std::string CaseName(const Image& im, bool topFirst, Target t) {
  return std::string(im.name) + "/" + (topFirst ? "top" : "bottom") + "/" + TargetName(t);
}

// Our side: the loader's GetImage or GetAlpha on the file it loaded.
void BenchOurs(benchmark::State& state, nqTgaLoader* loader, Target t) {
  Surface surface(t == kAlpha ? 1 : t);
  int32_t w, h;
  for (auto _ : state) {
    const int32_t ok = t == kAlpha ? loader->GetAlpha(&surface.desc, &w, &h)
                                   : loader->GetImage(&surface.desc, &w, &h);
    if (ok != 1) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(surface.pixels.data());
    benchmark::ClobberMemory();
  }
}

void BenchStb(benchmark::State& state, const Bytes* file, Target t) {
  Surface surface(t == kAlpha ? 1 : t);
  for (auto _ : state) {
    int w, h, comp;
    uint8_t* img = stbi_load_from_memory(file->data(), int(file->size()), &w, &h, &comp, 0);
    if (img == nullptr || w != kSide || h != kSide) {
      state.SkipWithError("stb_image failed");
      break;
    }
    ConvertStb(img, comp, t, &surface);
    stbi_image_free(img);
    benchmark::DoNotOptimize(surface.pixels.data());
    benchmark::ClobberMemory();
  }
}

void BenchMemcpy(benchmark::State& state, int pixelSize) {
  Surface from(pixelSize), to(pixelSize);
  for (auto _ : state) {
    std::memcpy(to.pixels.data(), from.pixels.data(), to.pixels.size());
    benchmark::DoNotOptimize(to.pixels.data());
    benchmark::ClobberMemory();
  }
}

// Only reads `bytes` (a 32-bit file's pixels): the floor for anything that must look at
// every byte of them, such as the alpha plane of a 32-bit image.
void BenchRead(benchmark::State& state, const Bytes* bytes) {
  for (auto _ : state) {
    uint64_t acc = 0;
    const uint8_t* p = bytes->data();
    for (size_t i = 0; i + 32 <= bytes->size(); i += 32) {
      uint64_t w[4];
      std::memcpy(w, p + i, 32);
      acc += w[0] ^ w[1] ^ w[2] ^ w[3];
    }
    benchmark::DoNotOptimize(acc);
  }
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void PrintRatios(const RecordingReporter& rep) {
  std::printf("\n%-18s %9s %9s %9s %5s %11s %5s %10s %5s\n", "case", "ours ms", "stb ms",
              "stb/ours", ">=4", "ours/memcpy", "<=3", "top/bottom", "<=1.15");
  int missed = 0;
  for (const Image& im : kImages) {
    for (bool topFirst : {false, true}) {
      for (Target t : kTargets) {
        const std::string name = CaseName(im, topFirst, t);
        const double* ours = rep.Find("tga/" + name + "/ours");
        const double* stb = rep.Find("tga/" + name + "/stb");
        const double* copy = rep.Find(std::string("memcpy/") + TargetName(t));
        const double* twin = rep.Find("tga/" + CaseName(im, false, t) + "/ours");
        if (ours == nullptr) continue;
        std::printf("%-18s %9.2f", name.c_str(), *ours);
        if (stb != nullptr) {
          const double r = *stb / *ours;
          missed += r < 4;
          std::printf(" %9.2f %9.2f %5s", *stb, r, r >= 4 ? "ok" : "MISS");
        } else {
          std::printf(" %9s %9s %5s", "-", "-", "");
        }
        if (copy != nullptr && im.uncompressed()) {
          const double r = *ours / *copy;
          missed += r > 3;
          std::printf(" %11.2f %5s", r, r <= 3 ? "ok" : "MISS");
        } else {
          std::printf(" %11s %5s", "-", "");
        }
        if (topFirst && twin != nullptr) {
          const double r = *ours / *twin;
          missed += r > 1.15;
          std::printf(" %10.2f %5s", r, r <= 1.15 ? "ok" : "MISS");
        }
        std::printf("\n");
      }
    }
  }
  const double* read = rep.Find("read/u32");
  const double* copy1 = rep.Find("memcpy/alpha");
  if (read != nullptr && copy1 != nullptr) {
    std::printf(
        "reading the 64 MB of a 32-bit file's pixels alone: %.2f ms, %.2f x the memcpy of a\n"
        "16 MB alpha surface\n",
        *read, *read / *copy1);
  }
  std::printf("%s\n", missed == 0 ? "all targets met" : "some targets missed");
}

}  // namespace

int main(int argc, char** argv) {
  // --portable: our side with the portable pixel loops only (as on processors without
  // AVX2).
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--portable") == 0) {
      AllowWideTgaLoops(false);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  const Bytes picture = MakePicture();
  for (const Image& im : kImages) {
    for (bool topFirst : {false, true}) {
      Files()[std::string(im.name) + (topFirst ? "/top" : "/bottom")] =
          MakeFile(picture, im.depth, im.rle, topFirst);
    }
  }
  const Bytes& r24 = Files()["r24/bottom"];
  size_t runs = 0, raws = 0;
  for (size_t at = kTgaHeaderSize, k = 0; k < size_t(kSide) * kSide;) {
    const bool run = TgaPacketIsRun(r24[at]);
    const size_t count = TgaPacketPixels(r24[at]);
    ++(run ? runs : raws);
    at += 1 + (run ? 3 : 3 * count);
    k += count;
  }
  std::printf(
      "r24 file: %zu bytes (%.0f%% of uncompressed), %zu run and %zu raw packets, %.1f pixels per "
      "packet\n",
      r24.size(), 100.0 * r24.size() / (3.0 * kSide * kSide + kTgaHeaderSize), runs, raws,
      double(kSide) * kSide / double(runs + raws));

  benchmark::RegisterBenchmark("read/u32", BenchRead, &Files()["u32/bottom"])
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->ComputeStatistics("min", Fastest);
  for (Target t : kTargets) {
    benchmark::RegisterBenchmark((std::string("memcpy/") + TargetName(t)).c_str(), BenchMemcpy,
                                 t == kAlpha ? 1 : int(t))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest);
  }
  // Each file is written to a temporary directory and loaded by its own loader, as a
  // host would have it; stb_image reads the same bytes from memory.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tga_bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::unique_ptr<nqTgaLoader>> loaders;
  for (const Image& im : kImages) {
    for (bool topFirst : {false, true}) {
      const std::string key = std::string(im.name) + (topFirst ? "/top" : "/bottom");
      const Bytes* file = &Files()[key];
      const fs::path path = dir / (std::string(im.name) + (topFirst ? "_top.tga" : "_bottom.tga"));
      if (FILE* f = std::fopen(path.string().c_str(), "wb")) {
        std::fwrite(file->data(), 1, file->size(), f);
        std::fclose(f);
      }
      loaders.push_back(std::make_unique<nqTgaLoader>());
      if (loaders.back()->LoadFile(path.string().c_str()) != 1) {
        std::fprintf(stderr, "cannot load %s\n", path.string().c_str());
        return 1;
      }
      nqTgaLoader* loader = loaders.back().get();
      for (Target t : kTargets) {
        const std::string name = "tga/" + CaseName(im, topFirst, t);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), BenchOurs, loader, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((name + "/stb").c_str(), BenchStb, file, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", Fastest);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  loaders.clear();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
