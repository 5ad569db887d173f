// The archive's speed against its peers, one run, on one generated corpus, closing with a
// table of ratios against their targets:
//   md5           our MD5 against OpenSSL's on the corpus bytes, 64 KiB per update
//   inflate       zlib's uncompress against libdeflate's whole-block inflate on the
//                 corpus's 64 KiB blocks as the writer compresses them (the read side
//                 moves to libdeflate on Linux if it is 1.5x faster or more)
//   read, seek, pack, add, tool   the archive and its tools, once they are built
//
// The corpus is asset-like: TGA textures (some run-length encoded), text, structured
// binaries and incompressible data, made deterministically and cached under
// build/bench-corpus/ together with its zip and tar for the peer tools. Options, before
// Google Benchmark's own:
//   --corpus_mb=N     corpus size in MB (default 300; e.g. 24 for a quick run)
//   --corpus_root=D   where corpora are cached (default build/bench-corpus)
//   --jobs=N          the -j / -p of the parallel tool runs (default: every core)
//   --pack_tool=P     the archive tool to measure (default: the one built beside)
// Run with scripts/bench (the fastest of a few repetitions goes into the table).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/block_codec.h"
#include "archive/format.h"
#include "archive/md5.h"
#include "platform/file.h"
#include "recording_reporter.h"
#include "support/tga_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ar = nq::archive;
namespace pf = nq::platform;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 65536;

struct Options {
  size_t corpusMb = 300;
  fs::path root = NQ_BENCH_CORPUS_ROOT;
  int jobs = 0;
  fs::path packTool = NQ_BENCH_PACK_TOOL;  // empty while the tool is not built
};
Options g_options;

int Cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "archive_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- Deterministic generation --------------------------------------------------------

class Random {
 public:
  explicit Random(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) * n >> 32); }
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }

 private:
  uint64_t s_;
};

uint32_t Hash2(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

// Smooth value noise on a grid of `cell` pixels, 0..255.
int ValueNoise(int x, int y, int cell, uint32_t seed) {
  const int gx = x / cell, gy = y / cell;
  const int fx = (x % cell) * 256 / cell, fy = (y % cell) * 256 / cell;
  const int a = Hash2(gx, gy, seed) & 255, b = Hash2(gx + 1, gy, seed) & 255;
  const int c = Hash2(gx, gy + 1, seed) & 255, d = Hash2(gx + 1, gy + 1, seed) & 255;
  const int top = a + ((b - a) * fx >> 8), bottom = c + ((d - c) * fx >> 8);
  return top + ((bottom - top) * fy >> 8);
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A texture: a tinted two-scale noise pattern with per-pixel grain of a chosen strength;
// `flat` pictures quantise it into bands of equal pixels, as painted or indexed art is.
Bytes MakeTga(Random& random, int width, int height, int depth, bool rle) {
  const uint32_t seed = static_cast<uint32_t>(random.Next());
  const int grain = static_cast<int>(random.Below(4)) * 5;
  const bool flat = rle;
  const int tint[3] = {static_cast<int>(random.Below(160)), static_cast<int>(random.Below(160)),
                       static_cast<int>(random.Below(160))};
  const int s = depth / 8;
  Bytes pixels(static_cast<size_t>(width) * height * s);
  uint8_t* p = pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += s) {
      int v = (ValueNoise(x, y, 64, seed) * 3 + ValueNoise(x, y, 9, seed + 1)) / 4;
      if (flat) v &= ~31;
      const int n =
          grain == 0 ? 0 : static_cast<int>(Hash2(x, y, seed + 2) % (2 * grain + 1)) - grain;
      p[0] = Clamp(tint[0] + v / 2 + n);
      p[1] = Clamp(tint[1] + v / 3 + n);
      p[2] = Clamp(tint[2] + v / 4 + n);
      if (s == 4) p[3] = x < width / 8 ? 0 : 255;
    }
  }
  nqtest::TgaFields fields;
  fields.type = rle ? kTgaTypeTrueColourRle : kTgaTypeTrueColour;
  fields.depth = static_cast<uint8_t>(depth);
  fields.width = static_cast<uint16_t>(width);
  fields.height = static_cast<uint16_t>(height);
  fields.descriptor = static_cast<uint8_t>(depth == 32 ? 8 : 0);
  return nqtest::BuildTga(fields, rle ? nqtest::EncodeTgaRle(pixels, s) : pixels);
}

// Text: scripts and settings made of a fixed vocabulary, with numbers.
Bytes MakeText(Random& random, size_t size) {
  static const char* const kSyllables[] = {"ka",  "lo",  "mer", "tin", "sa",  "vor", "el",
                                           "dra", "qui", "no",  "zet", "ur",  "pan", "gri",
                                           "hal", "bo",  "sen", "ti",  "rok", "am"};
  std::vector<std::string> words;
  Random vocabulary(7);
  for (int i = 0; i < 600; ++i) {
    std::string w;
    for (uint32_t k = vocabulary.Between(1, 4); k > 0; --k) w += kSyllables[vocabulary.Below(20)];
    words.push_back(w);
  }
  std::string out;
  out.reserve(size + 256);
  int depth = 0;
  while (out.size() < size) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    switch (random.Below(4)) {
      case 0:
        out += words[random.Below(600)] + "_" + words[random.Below(600)] + " = " +
               std::to_string(random.Below(100000)) + ";\n";
        break;
      case 1:
        out += "function " + words[random.Below(600)] + "(" + words[random.Below(600)] + ") {\n";
        ++depth;
        break;
      case 2:
        if (depth > 0) {
          out += "}\n";
          --depth;
          break;
        }
        [[fallthrough]];
      default:
        out += "-- ";
        for (uint32_t k = random.Between(3, 12); k > 0; --k) out += words[random.Below(600)] + ' ';
        out += '\n';
        break;
    }
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// A model: a header, vertex records of floats moving smoothly, and an index list of
// small steps.
Bytes MakeModel(Random& random, size_t size) {
  Bytes out;
  out.reserve(size + 64);
  const char kMagic[8] = {'M', 'E', 'S', 'H', 1, 0, 0, 0};
  out.insert(out.end(), kMagic, kMagic + 8);
  const size_t vertexBytes = size * 3 / 4;
  float v[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  while (out.size() < vertexBytes) {
    for (float& f : v) f += (static_cast<int>(random.Below(2001)) - 1000) * 1e-4f;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
    out.insert(out.end(), b, b + sizeof v);
  }
  uint32_t index = 0;
  while (out.size() < size) {
    index += random.Below(5);
    const uint8_t b[4] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                          static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
    out.insert(out.end(), b, b + 4);
  }
  out.resize(size);
  return out;
}

// Already-compressed data (sound, video): random bytes.
Bytes MakeNoise(Random& random, size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t r = random.Next();
    std::memcpy(&out[i], &r, std::min<size_t>(8, size - i));
  }
  return out;
}

// ---- The corpus ----------------------------------------------------------------------

struct CorpusFile {
  std::string path;  // relative to files/, '/' between parts
  uint64_t size;
};

// The corpus of `mb` MB under `root`/corpus-<mb>mb-v1/: files/ (the tree), manifest.txt
// (written last; its presence means the tree is complete), and the peers' corpus.zip
// (zip -6 -r files) and corpus.tar, made on first use.
class Corpus {
 public:
  void Prepare(const fs::path& root, size_t mb) {
    dir_ = root / ("corpus-" + std::to_string(mb) + "mb-v1");
    if (!Load()) Generate(mb);
    std::printf("corpus: %s, %zu files, %.1f MB\n", dir_.string().c_str(), files_.size(),
                bytes_ / 1e6);
  }
  const fs::path& dir() const { return dir_; }
  fs::path tree() const { return dir_ / "files"; }
  fs::path scratch() const { return dir_ / "scratch"; }
  const std::vector<CorpusFile>& files() const { return files_; }
  uint64_t bytes() const { return bytes_; }

  // Every file's bytes, read once.
  const std::vector<Bytes>& Contents() {
    if (contents_.empty()) {
      for (const CorpusFile& f : files_) contents_.push_back(ReadFile(tree() / f.path));
    }
    return contents_;
  }

  // The peers' inputs, made once.
  fs::path Zip();
  fs::path Tar();

  static Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes out(fs::file_size(path));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!in) Fail("cannot read " + path.string());
    return out;
  }
  static void WriteFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("cannot write " + path.string());
  }

 private:
  bool Load() {
    std::ifstream in(dir_ / "manifest.txt");
    if (!in) return false;
    std::string path;
    uint64_t size;
    while (in >> size && std::getline(in >> std::ws, path)) {
      std::error_code ec;
      if (fs::file_size(tree() / path, ec) != size || ec) {
        files_.clear();
        return false;
      }
      files_.push_back({path, size});
      bytes_ += size;
    }
    return !files_.empty();
  }

  // Shares by bytes: textures 45%, text 15%, models 20%, incompressible 20%; each new
  // file goes to the kind furthest below its share.
  void Generate(size_t mb) {
    std::printf("corpus: generating %zu MB in %s\n", mb, dir_.string().c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
    const double kShare[4] = {0.45, 0.15, 0.20, 0.20};
    uint64_t made[4] = {0, 0, 0, 0};
    const uint64_t target = static_cast<uint64_t>(mb) * 1000000;
    Random random(20240611);
    files_.clear();
    bytes_ = 0;
    for (int i = 0; bytes_ < target; ++i) {
      int kind = 0;
      for (int k = 1; k < 4; ++k) {
        if (made[k] - kShare[k] * bytes_ < made[kind] - kShare[kind] * bytes_) kind = k;
      }
      Bytes bytes;
      std::string path;
      const std::string group = std::to_string(i / 40);
      if (kind == 0) {
        static const int kSides[] = {64, 128, 128, 256, 256, 512, 512, 1024};
        const int w = random.Below(32) == 0 ? 2048 : kSides[random.Below(8)];
        const int h = random.Below(4) == 0 ? w / 2 : w;
        const bool rle = random.Below(3) == 0;
        const int depth = random.Below(2) == 0 ? 24 : 32;
        bytes = MakeTga(random, w, h, depth, rle);
        path = "textures/set" + group + "/tex" + std::to_string(i) + ".tga";
      } else if (kind == 1) {
        bytes = MakeText(random, random.Between(500, 300000));
        path = "scripts/" + group + "/script" + std::to_string(i) + ".txt";
      } else if (kind == 2) {
        bytes = MakeModel(random, random.Between(10000, 2000000));
        path = "models/" + group + "/mesh" + std::to_string(i) + ".bin";
      } else {
        bytes = MakeNoise(random, random.Between(20000, 3000000));
        path = "sounds/" + group + "/sound" + std::to_string(i) + ".ogg";
      }
      WriteFile(tree() / path, bytes);
      files_.push_back({path, bytes.size()});
      made[kind] += bytes.size();
      bytes_ += bytes.size();
    }
    std::ofstream out(dir_ / "manifest.txt");
    for (const CorpusFile& f : files_) out << f.size << ' ' << f.path << '\n';
  }

  fs::path dir_;
  std::vector<CorpusFile> files_;
  uint64_t bytes_ = 0;
  std::vector<Bytes> contents_;
};

Corpus g_corpus;

// ---- Running the peer tools ----------------------------------------------------------

// Runs `argv` (looked up on PATH; no shell) in `cwd`, its output to `out` (or
// /dev/null), and returns the wall time in seconds; a failure ends the run.
double Run(const std::vector<std::string>& argv, const fs::path& cwd,
           const fs::path& out = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(fd, 1) < 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + ' ';
    Fail("command failed: " + line);
  }
  return seconds;
}

fs::path Corpus::Zip() {
  const fs::path zip = dir_ / "corpus.zip";
  if (!fs::exists(zip)) {
    const fs::path part = dir_ / "corpus.zip.part.zip";
    fs::remove(part);
    Run({"zip", "-6", "-r", "-q", part.string(), "files"}, dir_);
    fs::rename(part, zip);
  }
  return zip;
}

fs::path Corpus::Tar() {
  const fs::path tar = dir_ / "corpus.tar";
  if (!fs::exists(tar)) {
    const fs::path part = dir_ / "corpus.tar.part";
    Run({"tar", "-cf", part.string(), "files"}, dir_);
    fs::rename(part, tar);
  }
  return tar;
}

// A fresh empty directory under scratch/.
fs::path EmptyDir(const std::string& name) {
  const fs::path dir = g_corpus.scratch() / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

// Google Benchmark body for a tool run: `prepare` (untimed) then `run` returning the
// seconds it took.
void BenchTool(benchmark::State& state, const std::function<void()>& prepare,
               const std::function<double()>& run) {
  for (auto _ : state) {
    prepare();
    state.SetIterationTime(run());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Registers one timed command: one iteration per repetition, manual time, and the
// fastest repetition kept for the table.
void RegisterToolRun(const std::string& name, std::function<void()> prepare,
                     std::function<double()> run) {
  benchmark::RegisterBenchmark(
      name.c_str(), [prepare, run](benchmark::State& state) { BenchTool(state, prepare, run); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->ComputeStatistics("min", Fastest);
}

// ---- MD5 -----------------------------------------------------------------------------

void BenchMd5Ours(benchmark::State& state) {
  const std::vector<Bytes>& contents = g_corpus.Contents();
  uint8_t digest[16];
  for (auto _ : state) {
    for (const Bytes& file : contents) {
      nq::archive::Md5Context context;
      nq::archive::Md5Start(&context);
      for (size_t at = 0; at < file.size(); at += kBlock) {
        nq::archive::Md5Update(&context, file.data() + at, std::min(kBlock, file.size() - at));
      }
      nq::archive::Md5Finish(&context, digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

void BenchMd5OpenSsl(benchmark::State& state) {
  const std::vector<Bytes>& contents = g_corpus.Contents();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    for (const Bytes& file : contents) {
      EVP_DigestInit_ex(context, EVP_md5(), nullptr);
      for (size_t at = 0; at < file.size(); at += kBlock) {
        EVP_DigestUpdate(context, file.data() + at, std::min(kBlock, file.size() - at));
      }
      EVP_DigestFinal_ex(context, digest, &length);
      benchmark::DoNotOptimize(digest);
    }
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

// Both digests agree on every file before anything is timed.
void CheckMd5() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (const Bytes& file : g_corpus.Contents()) {
    uint8_t ours[16], theirs[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    nq::archive::Md5(file.data(), file.size(), ours);
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, file.data(), file.size());
    EVP_DigestFinal_ex(context, theirs, &length);
    if (length != 16 || std::memcmp(ours, theirs, 16) != 0) Fail("MD5 digests differ");
  }
  EVP_MD_CTX_free(context);
}

// ---- Whole-block inflate: zlib against libdeflate ------------------------------------

struct CompressedBlock {
  Bytes data;
  size_t rawSize;
};

// The corpus cut into 64 KiB blocks per file and compressed as the writer does
// (compress2 at the default level); the blocks whose coded form fits in 65536 bytes,
// which are the ones stored compressed and inflated by a reader. Compressed on every core, once.
const std::vector<CompressedBlock>& CorpusBlocks() {
  static std::vector<CompressedBlock> blocks;
  if (!blocks.empty()) return blocks;
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  std::vector<Piece> pieces;
  for (const Bytes& file : g_corpus.Contents()) {
    for (size_t at = 0; at < file.size(); at += kBlock) {
      pieces.push_back({file.data() + at, std::min(kBlock, file.size() - at)});
    }
  }
  std::vector<CompressedBlock> all(pieces.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < std::min(Cores(), 8); ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < pieces.size();) {
        uLongf size = compressBound(static_cast<uLong>(pieces[i].size));
        all[i].data.resize(size);
        compress2(all[i].data.data(), &size, pieces[i].data, static_cast<uLong>(pieces[i].size),
                  Z_DEFAULT_COMPRESSION);
        all[i].data.resize(size);
        all[i].rawSize = pieces[i].size;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  uint64_t raw = 0, packed = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].data.size() > kBlock) continue;  // stored plain
    // libdeflate must give the same bytes as the block held.
    Bytes check(all[i].rawSize);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    const libdeflate_result r = libdeflate_zlib_decompress(
        d, all[i].data.data(), all[i].data.size(), check.data(), check.size(), &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || got != check.size() ||
        std::memcmp(check.data(), pieces[i].data, got) != 0) {
      Fail("libdeflate disagrees with the block's bytes");
    }
    raw += all[i].rawSize;
    packed += all[i].data.size();
    blocks.push_back(std::move(all[i]));
  }
  std::printf("blocks: %zu of %zu stored compressed (%.1f MB into %.1f MB)\n", blocks.size(),
              all.size(), raw / 1e6, packed / 1e6);
  return blocks;
}

uint64_t RawBytes(const std::vector<CompressedBlock>& blocks) {
  uint64_t n = 0;
  for (const CompressedBlock& b : blocks) n += b.rawSize;
  return n;
}

void BenchInflateZlib(benchmark::State& state) {
  const std::vector<CompressedBlock>& blocks = CorpusBlocks();
  Bytes out(kBlock);
  for (auto _ : state) {
    for (const CompressedBlock& b : blocks) {
      uLongf size = kBlock;
      if (uncompress(out.data(), &size, b.data.data(), static_cast<uLong>(b.data.size())) != Z_OK ||
          size != b.rawSize) {
        state.SkipWithError("uncompress failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RawBytes(blocks)));
}

void BenchInflateLibdeflate(benchmark::State& state) {
  const std::vector<CompressedBlock>& blocks = CorpusBlocks();
  Bytes out(kBlock);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (const CompressedBlock& b : blocks) {
      if (libdeflate_zlib_decompress(d, b.data.data(), b.data.size(), out.data(), b.rawSize,
                                     nullptr) != LIBDEFLATE_SUCCESS) {
        state.SkipWithError("libdeflate failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RawBytes(blocks)));
}

// ---- The limit loops' writer and reader ---------------------------------------------

// One member to pack: a file on disk and its name in the archive ('\' between parts).
struct Source {
  fs::path path;
  std::string name;
};

std::vector<Source> CorpusSources() {
  std::vector<Source> out;
  for (const CorpusFile& f : g_corpus.files()) {
    std::string name = f.path;
    std::replace(name.begin(), name.end(), '/', '\\');
    out.push_back({g_corpus.tree() / f.path, name});
  }
  return out;
}

// The least a packer must do, through the same file calls as the archive: read each
// file in 64 KiB pieces, compress each with the archive's block deflater (one reused
// deflate stream coding as compress2 at the default level into 65536 bytes; stored
// plain when that does not fit), digest the
// stored payload, and write header and payload; then the two tables and the header. No
// file list, no times, no checks. Its archives are valid ones: the read side's
// benchmarks read them.
class LimitPacker {
 public:
  LimitPacker() {
    piece_.resize(ar::kBlockSize);
    block_.resize(ar::kBlockHeaderSize + ar::kBlockSize);
  }

  void Pack(const std::vector<Source>& sources, const fs::path& out) {
    const uint32_t count = static_cast<uint32_t>(sources.size() * 2 + 16);
    pf::FileHandle file = pf::FileOpen(out.c_str(), pf::kGenericWrite, 0, pf::kCreateAlways);
    if (file == nullptr) Fail("cannot create " + out.string());
    uint32_t at = static_cast<uint32_t>(ar::DataAreaOffset(count));
    if (!pf::FileSeek(file, at, pf::kFileBegin, nullptr)) Fail("seek failed");
    std::vector<ar::HashTableEntry> slots(count);
    std::vector<ar::FileIndexEntry> entries(count);
    ar::HashKeyTable keys;
    ar::InitHashKeyTable(&keys);
    for (size_t i = 0; i < sources.size(); ++i) {
      ar::FileIndexEntry& entry = entries[i];
      entry = ar::FileIndexEntry{};
      entry.used = 1;
      at = PackOne(file, sources[i].path, at, &entry);
      const ar::HashPair hash = ar::HashNamePair(keys, sources[i].name.c_str());
      const uint32_t indexOffset =
          ar::kHeaderSize + ar::kHashEntrySize * count + ar::kIndexEntrySize * uint32_t(i);
      slots[i] = ar::HashTableEntry{hash.hash1, hash.hash2, 1, indexOffset};
    }
    Bytes tables(ar::DataAreaOffset(count));
    ar::EncodeHeader(
        ar::ArchiveHeader{ar::kHeaderSize, ar::kArchiveMagic, ar::kArchiveVersion, 0, at,
                          ar::kHeaderSize, ar::kHeaderSize + ar::kHashEntrySize * count, count,
                          count, 0},
        tables.data());
    for (uint32_t i = 0; i < count; ++i) {
      if (i >= sources.size()) {
        slots[i] = ar::HashTableEntry{0, 0, 0, 0};
        entries[i] = ar::FileIndexEntry{};
      }
      ar::EncodeHashEntry(slots[i], &tables[ar::kHeaderSize + ar::kHashEntrySize * i]);
      ar::EncodeIndexEntry(
          entries[i],
          &tables[ar::kHeaderSize + ar::kHashEntrySize * count + ar::kIndexEntrySize * i]);
    }
    uint32_t done = 0;
    if (!pf::FileSeek(file, 0, pf::kFileBegin, nullptr) ||
        !pf::FileWrite(file, tables.data(), uint32_t(tables.size()), &done) ||
        done != tables.size() || !pf::FileClose(file)) {
      Fail("cannot write " + out.string());
    }
  }

 private:
  // Packs one file at archive offset `at`; returns the offset after its blocks.
  uint32_t PackOne(pf::FileHandle out, const fs::path& path, uint32_t at,
                   ar::FileIndexEntry* entry) {
    pf::FileHandle in =
        pf::FileOpen(path.c_str(), pf::kGenericRead, pf::kFileShareRead, pf::kOpenExisting);
    if (in == nullptr) Fail("cannot open " + path.string());
    uint64_t size = 0;
    pf::FileGetSize(in, &size);
    entry->uncompressedSize = uint32_t(size);
    entry->blockCount = ar::BlocksFor(uint32_t(size));
    entry->firstBlockOffset = size == 0 ? 0 : at;
    ar::Md5Context md5;
    ar::Md5Start(&md5);
    for (uint32_t k = 0; k < entry->blockCount; ++k) {
      uint32_t got = 0;
      const uint32_t want = std::min<uint64_t>(ar::kBlockSize, size - uint64_t(k) * ar::kBlockSize);
      if (!pf::FileRead(in, piece_.data(), want, &got) || got != want) Fail("short read");
      uint8_t* payload = block_.data() + ar::kBlockHeaderSize;
      uint32_t coded = 0;
      const ar::BlockDeflater::Result result =
          deflater_.Deflate(piece_.data(), want, payload, &coded);
      if (result == ar::BlockDeflater::Result::kFailed) Fail("deflate failed");
      const bool packed = result == ar::BlockDeflater::Result::kCompressed;
      const uint32_t stored = packed ? coded : want;
      if (!packed) std::memcpy(payload, piece_.data(), want);
      const bool last = k + 1 == entry->blockCount;
      const uint32_t next = last ? 0 : at + ar::kBlockHeaderSize + stored;
      ar::EncodeBlockHeader(
          ar::BlockHeader{
              uint8_t(packed ? ar::kBlockCompressed : 0), {0, 0, 0}, want, stored, next},
          block_.data());
      ar::Md5Update(&md5, payload, stored);
      uint32_t done = 0;
      const uint32_t total = ar::kBlockHeaderSize + stored;
      if (!pf::FileWrite(out, block_.data(), total, &done) || done != total) Fail("write failed");
      at += total;
    }
    ar::Md5Finish(&md5, entry->digest);
    pf::FileClose(in);
    return at;
  }

  ar::BlockDeflater deflater_;
  Bytes piece_, block_;
};

// Where every block of every member of an archive lies, walked once through the
// format's helpers (untimed), for the read limit loop.
struct BlockPlace {
  uint32_t offset;  // of the block header
  uint32_t storedSize;
  uint32_t uncompressedSize;
  bool compressed;
};
struct MemberPlaces {
  std::string name;
  uint32_t size;
  std::vector<BlockPlace> blocks;
};

std::vector<MemberPlaces> WalkArchive(const fs::path& path, const std::vector<Source>& sources) {
  const Bytes bytes = Corpus::ReadFile(path);
  const ar::ArchiveHeader header = ar::DecodeHeader(bytes.data());
  std::vector<MemberPlaces> out;
  for (size_t i = 0; i < sources.size(); ++i) {
    const ar::FileIndexEntry entry =
        ar::DecodeIndexEntry(&bytes[header.fileIndexOffset + ar::kIndexEntrySize * uint32_t(i)]);
    MemberPlaces m{sources[i].name, entry.uncompressedSize, {}};
    for (uint32_t k = 0, at = entry.firstBlockOffset; k < entry.blockCount; ++k) {
      const ar::BlockHeader b = ar::DecodeBlockHeader(&bytes[at]);
      m.blocks.push_back(
          {at, b.storedSize, b.uncompressedSize, (b.compressed & ar::kBlockCompressed) != 0});
      at = b.nextBlockOffset;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The corpus packed by the limit packer, once (cached beside the corpus).
fs::path CorpusArchive() {
  const fs::path path = g_corpus.dir() / "corpus.nqa";
  if (!fs::exists(path)) {
    LimitPacker().Pack(CorpusSources(), g_corpus.dir() / "corpus.nqa.part");
    fs::rename(g_corpus.dir() / "corpus.nqa.part", path);
  }
  return path;
}

size_t LargestFile() {
  size_t n = 0;
  for (const CorpusFile& f : g_corpus.files()) n = std::max<size_t>(n, f.size);
  return n;
}

// ---- Read side -----------------------------------------------------------------------

// Every member of the corpus archive read whole through OpenMember and ReadMember.
void BenchReadMember(benchmark::State& state) {
  nqArchive archive;
  if (!archive.OpenArchive(CorpusArchive().c_str(), 0)) {
    state.SkipWithError("OpenArchive failed");
    return;
  }
  const std::vector<Source> sources = CorpusSources();
  Bytes out(LargestFile());
  for (auto _ : state) {
    for (const Source& s : sources) {
      void* member = archive.OpenMember(s.name.c_str(), nullptr);
      uint32_t count = archive.GetMemberSize(member);
      if (member == nullptr || !archive.ReadMember(member, out.data(), &count)) {
        state.SkipWithError(("cannot read " + s.name).c_str());
        return;
      }
      archive.CloseMember(member);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

// The limit: the same blocks read (one read each) and inflated by the same inflater.
void BenchReadLimit(benchmark::State& state) {
  const std::vector<MemberPlaces> members = WalkArchive(CorpusArchive(), CorpusSources());
  pf::FileHandle file = pf::FileOpen(CorpusArchive().c_str(), pf::kGenericRead, pf::kFileShareRead,
                                     pf::kOpenExisting);
  ar::BlockInflater inflater;
  Bytes in(ar::kBlockHeaderSize + ar::kBlockSize), out(LargestFile());
  for (auto _ : state) {
    for (const MemberPlaces& m : members) {
      uint8_t* to = out.data();
      for (const BlockPlace& b : m.blocks) {
        uint32_t done = 0;
        const uint32_t total = ar::kBlockHeaderSize + b.storedSize;
        if (!pf::FileSeek(file, b.offset, pf::kFileBegin, nullptr) ||
            !pf::FileRead(file, in.data(), total, &done) || done != total) {
          state.SkipWithError("read failed");
          return;
        }
        const ar::BlockHeader header = ar::DecodeBlockHeader(in.data());
        const uint8_t* payload = in.data() + ar::kBlockHeaderSize;
        if (!b.compressed) {
          std::memcpy(to, payload, header.storedSize);
        } else if (!inflater.Inflate(payload, header.storedSize, to, header.uncompressedSize)) {
          state.SkipWithError("inflate failed");
          return;
        }
        to += header.uncompressedSize;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  pf::FileClose(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

// A file of `mb` MiB on disk (cached beside the corpus): one sample of `unit` MiB,
// 16 blocks per MiB taken at even steps through the corpus, repeated, so that files of
// different sizes made from one unit hold blocks of the same kinds.
fs::path SampleFile(uint32_t mb, uint32_t unit) {
  const fs::path path =
      g_corpus.dir() / ("sample-" + std::to_string(mb) + "-of-" + std::to_string(unit) + ".bin");
  if (fs::exists(path)) return path;
  std::vector<const uint8_t*> blocks;
  for (const Bytes& f : g_corpus.Contents()) {
    for (size_t at = 0; at + kBlock <= f.size(); at += kBlock) blocks.push_back(&f[at]);
  }
  const size_t sampleBlocks = size_t(unit) * 16;
  Bytes sample;
  for (size_t i = 0; i < sampleBlocks; ++i) {
    const uint8_t* b = blocks[i * blocks.size() / sampleBlocks];
    sample.insert(sample.end(), b, b + kBlock);
  }
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    for (uint32_t i = 0; i < mb / unit; ++i) {
      out.write(reinterpret_cast<const char*>(sample.data()), std::streamsize(sample.size()));
    }
    if (!out) Fail("cannot write " + part.string());
  }
  fs::rename(part, path);
  return path;
}

// An archive of one member, "seek.bin", of `mb` MiB made from a 10 MiB unit.
fs::path SeekArchive(uint32_t mb) {
  const fs::path path = g_corpus.dir() / ("seek-" + std::to_string(mb) + "mb.nqa");
  if (fs::exists(path)) return path;
  const fs::path source = SampleFile(mb, 10);
  LimitPacker().Pack({{source, "seek.bin"}}, g_corpus.dir() / "seek.part");
  fs::rename(g_corpus.dir() / "seek.part", path);
  fs::remove(source);
  return path;
}

// 10,000 seeks to random places (the same ones for every size, scaled) with a 4-byte
// read at each.
void BenchSeek(benchmark::State& state, uint32_t mb) {
  nqArchive archive;
  if (!archive.OpenArchive(SeekArchive(mb).c_str(), 0)) {
    state.SkipWithError("OpenArchive failed");
    return;
  }
  for (auto _ : state) {
    void* member = archive.OpenMember("seek.bin", nullptr);
    const uint32_t size = archive.GetMemberSize(member);
    Random random(99);
    uint32_t sum = 0;
    for (int i = 0; i < 10000; ++i) {
      const uint32_t at = uint32_t(uint64_t(random.Below(1u << 30)) * (size - 4) >> 30);
      uint8_t word[4];
      uint32_t count = 4;
      if (!archive.SeekMember(member, int32_t(at), 0) ||
          !archive.ReadMember(member, word, &count) || count != 4) {
        state.SkipWithError("seek or read failed");
        return;
      }
      sum += word[0];
    }
    archive.CloseMember(member);
    benchmark::DoNotOptimize(sum);
  }
}

// ---- Write side ----------------------------------------------------------------------

// Packs `sources` into a new archive at `out` as a host would: CreateArchive,
// EditArchive, AddFile for each, CloseAllArchives (which stores the file list).
bool PackWithAddFile(const std::vector<Source>& sources, const fs::path& out) {
  nqArchive archive;
  const uint32_t count = static_cast<uint32_t>(sources.size() * 2 + 16);
  if (!archive.CreateArchive(out.c_str(), 0, count) || !archive.EditArchive(out.c_str(), 0)) {
    return false;
  }
  for (const Source& s : sources) {
    if (!archive.AddFile(out.c_str(), s.path.c_str(), nullptr, s.name.c_str())) return false;
  }
  archive.CloseAllArchives();
  return true;
}

void BenchPackAddFile(benchmark::State& state) {
  const std::vector<Source> sources = CorpusSources();
  const fs::path out = g_corpus.scratch() / "addfile.nqa";
  fs::create_directories(out.parent_path());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    if (!PackWithAddFile(sources, out)) {
      state.SkipWithError("AddFile failed");
      return;
    }
  }
  // What was packed reads back as the corpus (untimed).
  nqArchive archive;
  const std::vector<Bytes>& contents = g_corpus.Contents();
  Bytes back(LargestFile());
  for (size_t i = 0; i < sources.size() && archive.OpenArchive(out.c_str(), 0); ++i) {
    void* member = archive.OpenMember(sources[i].name.c_str(), nullptr);
    uint32_t count = uint32_t(back.size());
    if (member == nullptr || !archive.ReadMember(member, back.data(), &count) ||
        count != contents[i].size() || std::memcmp(back.data(), contents[i].data(), count) != 0) {
      state.SkipWithError(("packed member differs: " + sources[i].name).c_str());
    }
    archive.CloseMember(member);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

void BenchPackLimit(benchmark::State& state) {
  const std::vector<Source> sources = CorpusSources();
  const fs::path out = g_corpus.scratch() / "limit.nqa";
  fs::create_directories(out.parent_path());
  LimitPacker packer;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    packer.Pack(sources, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes()));
}

// One member of `mb` MB added to an empty archive: AddFile and the closing
// CloseAllArchives are timed, the creation is not.
void BenchAddOne(benchmark::State& state, uint32_t mb) {
  const fs::path source = SampleFile(mb, 32);
  const fs::path out = g_corpus.scratch() / "add-one.nqa";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);
    nqArchive archive;
    if (!archive.CreateArchive(out.c_str(), 0, 16) || !archive.EditArchive(out.c_str(), 0)) {
      state.SkipWithError("cannot create the archive");
      return;
    }
    state.ResumeTiming();
    if (!archive.AddFile(out.c_str(), source.c_str(), nullptr, "big.bin")) {
      state.SkipWithError("AddFile failed");
      return;
    }
    archive.CloseAllArchives();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (uint64_t(mb) << 20)));
}

// ---- The peers' runs -----------------------------------------------------------------

void RegisterPeers() {
  const int jobs = g_options.jobs;
  const auto& tool = RegisterToolRun;
  // zip updates an archive that exists, so each run starts from none.
  const fs::path zipOut = g_corpus.scratch() / "out.zip";
  tool(
      "peer/zip-6-r",
      [zipOut] { fs::create_directories(zipOut.parent_path()), fs::remove(zipOut); },
      [zipOut] {
        return Run({"zip", "-6", "-r", "-q", zipOut.string(), "files"}, g_corpus.dir());
      });
  tool(
      "peer/unzip-p", [] { g_corpus.Zip(); },
      [] {
        return Run({"unzip", "-p", g_corpus.Zip().string()}, g_corpus.dir());
      });
  tool(
      "peer/unzip-q", [] { EmptyDir("unzip"); },
      [] {
        return Run(
            {"unzip", "-q", g_corpus.Zip().string(), "-d", (g_corpus.scratch() / "unzip").string()},
            g_corpus.dir());
      });
  const fs::path gzOut = g_corpus.scratch() / "out.tar.gz";
  tool(
      "peer/pigz-6-pN", [gzOut] { g_corpus.Tar(), fs::create_directories(gzOut.parent_path()); },
      [gzOut, jobs] {
        return Run({"pigz", "-6", "-p", std::to_string(jobs), "-c", g_corpus.Tar().string()},
                   g_corpus.dir(), gzOut);
      });
}

// ---- The archive tool ---------------------------------------------------------------

// Whether the -j N archive came out byte for byte as the -j 1 one; empty when not
// both were made.
std::string g_toolIdentical;

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(a, ec) || !fs::exists(b, ec) || fs::file_size(a) != fs::file_size(b)) {
    return false;
  }
  return Corpus::ReadFile(a) == Corpus::ReadFile(b);
}

// graphfile-pack over the same tree as the peers, run from the corpus folder with
// every member's time fixed (so that runs can be compared byte for byte).
void RegisterTool() {
  if (g_options.packTool.empty() || !fs::exists(g_options.packTool)) return;
  const std::string tool = g_options.packTool.string();
  const std::string jobs = std::to_string(g_options.jobs);
  const auto& reg = RegisterToolRun;
  const fs::path many = g_corpus.scratch() / "tool-jN.nqa";
  const fs::path one = g_corpus.scratch() / "tool-j1.nqa";
  auto create = [tool](const fs::path& out, const std::string& j) {
    return Run({tool, "create", out.string(), "files", "-j", j, "--mtime", "@0"}, g_corpus.dir());
  };
  auto clear = [](const fs::path& out) {
    return [out] { fs::create_directories(out.parent_path()), fs::remove(out); };
  };
  reg("tool/create-jN", clear(many), [create, many, jobs] { return create(many, jobs); });
  reg("tool/create-j1", clear(one), [create, one] {
    const double seconds = create(one, "1");
    g_toolIdentical = SameBytes(one, g_corpus.scratch() / "tool-jN.nqa") ? "yes" : "NO";
    return seconds;
  });
  // The archive to extract: the tool's own, made once.
  const fs::path packed = g_corpus.dir() / "corpus-tool.nqa";
  reg(
      "tool/extract-jN",
      [create, packed, jobs] {
        if (!fs::exists(packed)) {
          create(g_corpus.dir() / "corpus-tool.part", jobs);
          fs::rename(g_corpus.dir() / "corpus-tool.part", packed);
        }
        EmptyDir("extract");
      },
      [tool, packed, jobs] {
        const fs::path into = g_corpus.scratch() / "extract";
        const double seconds = Run(
            {tool, "extract", packed.string(), "-C", into.string(), "-j", jobs}, g_corpus.dir());
        // The manual time is taken; what came out must be the corpus.
        for (const CorpusFile& f : g_corpus.files()) {
          if (!SameBytes(g_corpus.tree() / f.path, into / f.path))
            Fail("extracted " + f.path + " differs");
        }
        return seconds;
      });
}

// ---- The table -----------------------------------------------------------------------

// One line of the table: ratio = time(numerator) / time(denominator), checked against
// `target` (at least or at most); `waiting` names what the line still needs. A line
// with `choice` decides between two ways rather than passing or missing.
struct Row {
  const char* what;
  const char* numerator;
  const char* denominator;
  bool atLeast;
  double target;
  const char* waiting;
  const char* choice[2] = {nullptr, nullptr};  // when met, when not
};

const Row kRows[] = {
    {"MD5: OpenSSL / ours", "md5/openssl", "md5/ours", true, 0.9, ""},
    {"inflate: zlib / libdeflate (switch at 1.5)",
     "inflate/zlib",
     "inflate/libdeflate",
     true,
     1.5,
     "",
     {"switch to libdeflate", "stay on zlib"}},
    {"read: ReadMember / limit loop", "read/ReadMember", "read/limit", false, 1.10, ""},
    {"read: unzip -p / ReadMember", "peer/unzip-p", "read/ReadMember", true, 3.0, ""},
    {"seek: 100 MB / 10 MB member, per seek", "seek/100MB", "seek/10MB", false, 1.25, ""},
    {"pack: AddFile / limit loop", "pack/AddFile", "pack/limit", false, 1.10, ""},
    {"pack: zip -6 -r / AddFile", "peer/zip-6-r", "pack/AddFile", true, 1.0, ""},
    {"add: 256 MB / 32 MB member", "add/256MB", "add/32MB", false, 9.0, ""},
    {"create -jN: pigz -6 -pN / ours", "peer/pigz-6-pN", "tool/create-jN", true, 1.0, ""},
    {"extract -jN: unzip -q / ours", "peer/unzip-q", "tool/extract-jN", true, 4.0, ""},
    {"create -j1: zip -6 -r / ours", "peer/zip-6-r", "tool/create-j1", true, 1.0, ""},
};

void PrintTable(const RecordingReporter& rep) {
  std::printf("\nmachine: %d cores; tool runs with -j %d; corpus %.1f MB in %zu files\n", Cores(),
              g_options.jobs, g_corpus.bytes() / 1e6, g_corpus.files().size());
  std::printf("%-44s %10s %10s %8s %8s  %s\n", "ratio", "num ms", "den ms", "ratio", "target",
              "result");
  int missed = 0, waiting = 0;
  for (const Row& row : kRows) {
    const double* n = rep.Find(row.numerator);
    const double* d = rep.Find(row.denominator);
    const std::string target =
        std::string(row.atLeast ? ">=" : "<=") + std::to_string(row.target).substr(0, 4);
    if (n == nullptr || d == nullptr) {
      char ns[32] = "-", ds[32] = "-";
      if (n != nullptr) std::snprintf(ns, sizeof ns, "%.1f", *n);
      if (d != nullptr) std::snprintf(ds, sizeof ds, "%.1f", *d);
      std::printf("%-44s %10s %10s %8s %8s  %s\n", row.what, ns, ds, "-", target.c_str(),
                  *row.waiting ? (std::string("waiting on ") + row.waiting).c_str() : "not run");
      ++waiting;
      continue;
    }
    const double ratio = *n / *d;
    const bool ok = row.atLeast ? ratio >= row.target : ratio <= row.target;
    const char* result = row.choice[0] ? row.choice[ok ? 0 : 1] : ok ? "pass" : "MISS";
    missed += !ok && row.choice[0] == nullptr;
    std::printf("%-44s %10.1f %10.1f %8.2f %8s  %s\n", row.what, *n, *d, ratio, target.c_str(),
                result);
  }
  if (!g_toolIdentical.empty()) {
    std::printf("create -jN output byte-identical to -j 1: %s\n", g_toolIdentical.c_str());
    missed += g_toolIdentical != "yes";
  }
  std::printf("%d missed, %d not measured\n", missed, waiting);
}

bool TakeOption(const char* arg, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  g_options.jobs = Cores();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (TakeOption(argv[i], "--corpus_mb", &value)) {
      g_options.corpusMb = std::max<size_t>(1, std::strtoul(value.c_str(), nullptr, 10));
    } else if (TakeOption(argv[i], "--corpus_root", &value)) {
      g_options.root = value;
    } else if (TakeOption(argv[i], "--pack_tool", &value)) {
      g_options.packTool = value;
    } else if (TakeOption(argv[i], "--jobs", &value)) {
      g_options.jobs = std::max(1, std::atoi(value.c_str()));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);

  g_corpus.Prepare(g_options.root, g_options.corpusMb);
  CheckMd5();

  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest);
  };
  reg("md5/ours", BenchMd5Ours);
  reg("md5/openssl", BenchMd5OpenSsl);
  reg("inflate/zlib", BenchInflateZlib);
  reg("inflate/libdeflate", BenchInflateLibdeflate);
  reg("read/ReadMember", BenchReadMember);
  reg("read/limit", BenchReadLimit);
  reg("pack/AddFile", BenchPackAddFile);
  reg("pack/limit", BenchPackLimit);
  for (uint32_t mb : {32u, 256u}) {
    benchmark::RegisterBenchmark(("add/" + std::to_string(mb) + "MB").c_str(), BenchAddOne, mb)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest);
  }
  for (uint32_t mb : {10u, 100u}) {
    benchmark::RegisterBenchmark(("seek/" + std::to_string(mb) + "MB").c_str(), BenchSeek, mb)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest);
  }
  RegisterPeers();
  RegisterTool();

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  benchmark::Shutdown();
  return 0;
}
