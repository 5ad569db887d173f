// The block inflater behind the codec seam decodes exactly what zlib's uncompress
// decodes into an area of the stated size, and refuses exactly what it refuses: a table
// of made streams, then many damaged ones.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "archive/block_codec.h"
#include "support/archive_builder.h"

namespace {

using nqtest::Bytes;

// The reference: uncompress into exactly `size` bytes; success only when it fills them.
bool Reference(const Bytes& stream, uint32_t size, Bytes* out) {
  out->assign(size, 0);
  // `length` goes in as the room available and comes back as the bytes written.
  uLongf length = size;
  const int result =
      uncompress(out->data(), &length, stream.data(), static_cast<uLong>(stream.size()));
  // uncompress also reports Z_OK for a stream that ends early, so the length must be compared as
  // well.
  return result == Z_OK && length == size;
}

// Makes a complete zlib stream in one call; 15 window bits select the zlib header and checksum
// with a 32 KiB window.
Bytes Deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
              const Bytes* dictionary = nullptr) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  // The dictionary has to be set before the first deflate call, and the stream header then records
  // that one is needed.
  if (dictionary)
    deflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size()));
  // The bound depends on the settings given to deflateInit2, and is large enough for a single
  // Z_FINISH call to reach the end of the stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Runs one stream through both decoders and compares verdict, output and bounds. A failed ASSERT
// returns from this function only, so a caller that wants to stop must check for it.
void ExpectSameAsReference(nq::archive::BlockInflater& inflater, const Bytes& stream, uint32_t size,
                           const std::string& what) {
  // The 16 extra bytes hold a known pattern, so a write beyond `size` shows even when both
  // decoders agree on the verdict.
  Bytes expected, got(size + 16, 0xA5);
  const bool ok = Reference(stream, size, &expected);
  const bool ours =
      inflater.Inflate(stream.data(), static_cast<uint32_t>(stream.size()), got.data(), size);
  ASSERT_EQ(ours, ok) << what << " (" << nq::archive::BlockInflater::Name() << ")";
  for (size_t i = size; i < got.size(); ++i)
    ASSERT_EQ(got[i], 0xA5) << what << ": wrote past the area";
  // After a refusal the contents of the area are not compared.
  if (ok) {
    got.resize(size);
    ASSERT_EQ(got, expected) << what;
  }
}

TEST(BlockCodecTest, MadeStreams) {
  // One inflater serves all cases, so state left behind by a refused stream would show in the next
  // one.
  nq::archive::BlockInflater inflater;
  const Bytes text = nqtest::Compressible(65536, 1), noise = nqtest::Noise(100, 2);
  const Bytes dictionary = nqtest::Compressible(300, 3);
  struct Case {
    std::string what;
    Bytes stream;
    uint32_t size;
  };
  // The table states no expected verdict; that comes from Reference. The text is 65536 bytes, so
  // the sizes 65535 and 65537 miss it by one either way.
  std::vector<Case> cases = {
      {"default level", Deflate(text, 6), 65536},
      {"level 9", Deflate(text, 9), 65536},
      {"stored", Deflate(text, 0), 65536},
      {"huffman only", Deflate(text, 6, Z_HUFFMAN_ONLY), 65536},
      {"rle", Deflate(text, 6, Z_RLE), 65536},
      {"fixed codes", Deflate(text, 6, Z_FIXED), 65536},
      {"noise, longer than its data", Deflate(noise, 6), 100},
      {"one byte", Deflate(Bytes{42}, 6), 1},
      {"a size too small", Deflate(text, 6), 65535},
      {"a size too large", Deflate(text, 6), 65537},
      {"needs a dictionary", Deflate(text, 6, Z_DEFAULT_STRATEGY, &dictionary), 65536},
      {"empty input", Bytes{}, 10},
      {"only a header", Bytes{0x78, 0x9C}, 10},
  };
  Bytes trailing = Deflate(text, 6);
  // uncompress stops at the end of the stream, so the extra bytes do not make it fail.
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  cases.push_back({"bytes after the stream", trailing, 65536});
  Bytes cut = Deflate(text, 6);
  // This takes the last of the four Adler-32 bytes; the compressed data stays whole.
  cut.pop_back();
  cases.push_back({"checksum cut short", cut, 65536});
  cut.resize(cut.size() / 2);
  cases.push_back({"stream cut in half", cut, 65536});
  Bytes badSum = Deflate(text, 6);
  badSum.back() ^= 1;
  cases.push_back({"wrong checksum", badSum, 65536});
  Bytes badHeader = Deflate(text, 6);
  // The low four bits name the method, and deflate is 8. The header check modulo 31 no longer
  // holds either.
  badHeader[0] = 0x79;
  cases.push_back({"wrong method", badHeader, 65536});
  Bytes window = Deflate(text, 6);
  window[0] = 0x88;  // a window of 64 KiB
  // The two header bytes, read as one big-endian number, must be a multiple of 31. 0x8800 is
  // 34816, which leaves 3, so the second byte is 28 and the check passes; that leaves the window
  // size as the reason to refuse.
  window[1] = static_cast<uint8_t>(31 - (0x88 * 256) % 31);
  cases.push_back({"window larger than 32 KiB", window, 65536});
  for (uint32_t seed = 0; seed < 8; ++seed) {
    cases.push_back({"noise " + std::to_string(seed), nqtest::Noise(200, 10 + seed), 65536});
  }
  // The loop goes on after a failed case, so one run reports all that differ.
  for (const Case& c : cases) ExpectSameAsReference(inflater, c.stream, c.size, c.what);
}

TEST(BlockCodecTest, DamagedStreams) {
  nq::archive::BlockInflater inflater;
  // The fixed seed repeats the same random sequence on each run.
  std::mt19937 random(7);
  const std::vector<Bytes> sources = {nqtest::Compressible(65536, 4), nqtest::Compressible(3000, 5),
                                      nqtest::Noise(500, 6)};
  for (const Bytes& source : sources) {
    for (int level : {1, 6, 9}) {
      const Bytes stream = Deflate(source, level);
      // Three sources at three levels with 400 variants make 3600 streams.
      for (int i = 0; i < 400; ++i) {
        Bytes bad = stream;
        // One to three bits are flipped. Two flips can hit the same bit and cancel out, which
        // leaves an intact stream that both decoders should accept.
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
          // Mostly single bits, in the header and codes at the start more often.
          const size_t at = random() % 4 == 0 ? random() % std::min<size_t>(bad.size(), 40)
                                              : random() % bad.size();
          bad[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        ExpectSameAsReference(inflater, bad, static_cast<uint32_t>(source.size()),
                              "damaged stream " + std::to_string(i));
        // Stops at the first difference, since later streams would probably repeat the same
        // failure.
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
