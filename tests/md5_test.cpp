// MD5: the RFC 1321 test suite, the lengths where the padding spills into a second
// block, and incremental updates split at random points giving the one-call digest.
#include "archive/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using nq::archive::Md5;
using nq::archive::Md5Context;
using nq::archive::Md5Finish;
using nq::archive::Md5Start;
using nq::archive::Md5Update;

std::string Hex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string OneCall(const void* data, size_t size) {
  uint8_t digest[16];
  Md5(data, size, digest);
  return Hex(digest);
}

// Bytes (i * 7 + 1) mod 256: no two neighbouring words alike.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(Md5Test, RfcTestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(OneCall(c.message, std::strlen(c.message)), c.digest) << '"' << c.message << '"';
  }
}

// 55 bytes leave room for the length in the last block; from 56 on the padding needs a
// block of its own; 64 and 128 end exactly on a block.
TEST(Md5Test, PaddingAroundTheBlockEnd) {
  struct Case {
    size_t size;
    const char* digest;
  };
  const Case kCases[] = {
      {55, "8c3eb046bcdb1f0ffe75fdbaf890cf13"},  {56, "d5e0fa3122448ddd3d843a9c5ed9e839"},
      {57, "839d97df06aa4f2d02f931151a66111d"},  {63, "1dd0d6ddeb881b118518c2881555f34b"},
      {64, "7b412e00d38c31b0845a4f502d39d5e3"},  {65, "ba03b626aceb7b09c86c2d544afe1dce"},
      {119, "dac58560b386c3d5b29ebbdec5197e10"}, {120, "6818845a0494b5fade3155f6a8e47b15"},
      {128, "912f49566518d1b4c883f811d86ddecc"},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> bytes = Pattern(c.size);
    EXPECT_EQ(OneCall(bytes.data(), bytes.size()), c.digest) << c.size << " bytes";
  }
}

TEST(Md5Test, MillionLetters) {
  const std::string million(1000000, 'a');
  EXPECT_EQ(OneCall(million.data(), million.size()), "7707d6ae4e027c70eea2a935c2296f21");
}

// Each message is fed in pieces cut at random points (a fixed seed), from an address
// that is not word-aligned, and with empty updates between; every way must give the
// one-call digest.
TEST(Md5Test, RandomSplitsGiveTheOneCallDigest) {
  const size_t kSizes[] = {0, 1, 63, 64, 65, 127, 129, 1000, 4096, 65536 + 3, 300000};
  std::mt19937 random(1321);
  for (size_t size : kSizes) {
    std::vector<uint8_t> storage(size + 8);
    for (uint8_t& b : storage) b = static_cast<uint8_t>(random());
    for (size_t offset = 0; offset < 4; ++offset) {
      const uint8_t* message = storage.data() + offset;
      const std::string expected = OneCall(message, size);
      for (int trial = 0; trial < 8; ++trial) {
        Md5Context context;
        Md5Start(&context);
        size_t done = 0;
        while (done < size) {
          // Short pieces mostly, now and then a long one that spans whole blocks.
          const size_t limit = (random() % 4 == 0) ? 5000 : 70;
          const size_t piece = std::min<size_t>(size - done, random() % (limit + 1));
          Md5Update(&context, message + done, piece);
          done += piece;
        }
        Md5Update(&context, nullptr, 0);
        uint8_t digest[16];
        Md5Finish(&context, digest);
        EXPECT_EQ(Hex(digest), expected)
            << size << " bytes at offset " << offset << ", trial " << trial;
      }
    }
  }
}

TEST(Md5Test, ContextStartsAgainAfterFinish) {
  Md5Context context;
  Md5Start(&context);
  Md5Update(&context, "message digest", 14);
  uint8_t digest[16];
  Md5Finish(&context, digest);
  Md5Start(&context);
  Md5Update(&context, "abc", 3);
  Md5Finish(&context, digest);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
