// nqArchive: opening (reports, the trailer, header checks), closing, lookup by name,
// the stored-size walk and the small member operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "platform/file.h"
#include "support/archive_fixture.h"

namespace {

namespace pf = nq::platform;
using nq::platform::Call;
using nqtest::ArchiveBuilder;
using nqtest::BlockMode;
using nqtest::Bytes;
using Texts = std::vector<std::string>;

class OpenTest : public nqtest::ArchiveTest {
 protected:
  // A small archive of three members.
  Bytes Sample() {
    ArchiveBuilder b(8, 3);
    b.Add("data\\x.tga", "the x image").Add("Readme.txt", "read me").Add("data/y.bin", "y");
    return b.Build();
  }
  std::string Content(nqArchive& a, const char* name) {
    Bytes out;
    if (!ReadAll(a, name, &out)) return "<none>";
    return std::string(out.begin(), out.end());
  }
};

TEST_F(OpenTest, OpenFailuresReportTheirTexts) {
  const std::string plain = Write("plain.bin", Bytes(100, 0));  // ends in four zero bytes
  const std::string tiny = Write("tiny.bin", Bytes{'N', 'Q'});
  const std::string missing = dir_.File("missing.arc");
  nqArchive a;
  EXPECT_FALSE(a.OpenArchive(nullptr, 0));
  EXPECT_FALSE(a.OpenArchive("", 0));
  EXPECT_EQ(Reports(), Texts(2, "50 nqArchive::OpenArchive():Open null file!"));
  EXPECT_FALSE(a.OpenArchive(missing.c_str(), 0));
  EXPECT_EQ(Reports(), Texts{"100 nqArchive::OpenArchive(" + missing + "):Open file failed!"});
  for (const std::string& p : {plain, tiny}) {
    EXPECT_FALSE(a.OpenArchive(p.c_str(), 0));
    EXPECT_EQ(Reports(),
              Texts{"100 nqArchive::OpenArchive(" + p + "):Invalid file version or bad format!"});
  }
  // A base past the end: the header read comes up short.
  const std::string good = Write("good.arc", Sample());
  EXPECT_FALSE(a.OpenArchive(good.c_str(), 5000));
  EXPECT_EQ(Reports(),
            Texts{"100 nqArchive::OpenArchive(" + good + "):Invalid file version or bad format!"});
  EXPECT_EQ(a.GetArchiveCount(), 0);

  // No pool block for the tables; the file is closed again.
  {
    pf::ScopedFault fault(Call::kHeapAlloc, 1, pf::kErrorNotEnoughMemory, true);
    EXPECT_FALSE(a.OpenArchive(good.c_str(), 0));
  }
  EXPECT_EQ(Reports(), Texts{"100 nqArchive::OpenArchive(" + good + "):AllocM failt!"});
  EXPECT_EQ(a.GetArchiveCount(), 0);
  pf::FileHandle exclusive =
      pf::FileOpen(good.c_str(), pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
  EXPECT_NE(exclusive, nullptr);
  if (exclusive) pf::FileClose(exclusive);
  EXPECT_TRUE(a.OpenArchive(good.c_str(), 0));
  EXPECT_EQ(Content(a, "README.TXT"), "read me");
}

// Each damaged header field is refused with the bad-format report before anything is
// taken from the pool (every pool allocation is made to fail: an attempt would report
// "AllocM failt!" instead).
TEST_F(OpenTest, HeadersThatDisagreeWithTheLayoutAreRefused) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"headerSize", 0, 44},
      {"magic", 4, 0x4341514Fu},
      {"version", 8, 0x00010001u},
      {"archiveSize one less", 16, 0},  // value filled in below
      {"hashTableOffset", 20, 56},
      {"fileIndexOffset", 24, 40 + 16 * 8 + 48},
      {"hashTableCount larger", 28, 9},
      {"fileIndexCount", 32, 7},
      // 40 + 64n wraps past 32 bits to a value that would fit the file.
      {"counts that wrap", 28, 0x04000002u},
  };
  const Bytes good = Sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    nqtest::Put32(bad, c.at, c.at == 16 ? static_cast<uint32_t>(good.size() - 1) : c.value);
    if (c.value == 0x04000002u) {
      nqtest::Put32(bad, 32, c.value);
      nqtest::Put32(bad, 24, 40 + 16 * c.value);
    }
    const std::string path = Write("bad.arc", bad);
    nqArchive a;
    {
      pf::ScopedFault fault(Call::kHeapAlloc, 1, pf::kErrorNotEnoughMemory, true);
      EXPECT_FALSE(a.OpenArchive(path.c_str(), 0));
    }
    EXPECT_EQ(Reports(), Texts{"100 nqArchive::OpenArchive(" + path +
                               "):Invalid file version or bad format!"});
    EXPECT_EQ(a.GetArchiveCount(), 0);
  }
  // Tables that run past the file: the file is cut inside the index table and the
  // header's size follows it.
  Bytes cut(good.begin(), good.begin() + 40 + 16 * 8 + 20);
  nqtest::Put32(cut, 16, static_cast<uint32_t>(cut.size()));
  const std::string path = Write("cut.arc", cut);
  nqArchive a;
  EXPECT_FALSE(a.OpenArchive(path.c_str(), 0));
  EXPECT_EQ(Reports(),
            Texts{"100 nqArchive::OpenArchive(" + path + "):Invalid file version or bad format!"});
}

TEST_F(OpenTest, EmbeddedArchivesAreFoundThroughTheTrailer) {
  ArchiveBuilder b(4);
  b.Add("inner.txt", "inside a host");
  const Bytes host = nqtest::Compressible(1000, 1);
  const Bytes file = b.BuildIn(host);
  const std::string path = Write("host.bin", file);
  EXPECT_EQ(nqtest::Get32(file, file.size() - 4), 1000u);
  for (uint32_t offset : {0u, 1000u}) {
    nqArchive a;
    EXPECT_TRUE(a.OpenArchive(path.c_str(), offset)) << offset;
    EXPECT_EQ(Content(a, "inner.txt"), "inside a host");
  }
  // The wrong base, given explicitly, is not corrected through the trailer.
  nqArchive a;
  EXPECT_FALSE(a.OpenArchive(path.c_str(), 999));
  EXPECT_EQ(Reports(),
            Texts{"100 nqArchive::OpenArchive(" + path + "):Invalid file version or bad format!"});
}

// Every bad trailer ends in one bad-format report, and the lookup goes one level deep.
TEST_F(OpenTest, BadTrailersGiveOneReport) {
  ArchiveBuilder b(2);
  b.Add("m", "member");
  const Bytes archive = b.Build();
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes noHeader = nqtest::Compressible(500, 2);
  std::vector<Case> cases;
  auto withTrailer = [](Bytes bytes, uint32_t value) {
    bytes.resize(bytes.size() + 4);
    nqtest::Put32(bytes, bytes.size() - 4, value);
    return bytes;
  };
  cases.push_back({"zero", withTrailer(noHeader, 0)});
  cases.push_back({"the file size", withTrailer(noHeader, 504)});
  cases.push_back({"beyond the file", withTrailer(noHeader, 0xFFFFFFF0u)});
  cases.push_back({"its own bytes", withTrailer(noHeader, 500)});
  // The trailer names a base whose bytes are a further trailer naming a real archive:
  // the second one is not followed.
  Bytes nested = archive;
  nested.insert(nested.begin(), 8, 0xEE);
  nested.resize(nested.size() + 4);
  nqtest::Put32(nested, nested.size() - 4, 8);  // a correct trailer for base 8 ...
  Bytes outer = nested;
  const uint32_t inner = static_cast<uint32_t>(outer.size());
  outer.resize(outer.size() + 4);
  nqtest::Put32(outer, inner, 4);  // ... behind the outer one: base 4, no header there
  cases.push_back({"a trailer behind a trailer", outer});
  // An archive at the named base whose header does not fit the trailer's position.
  Bytes misplaced = b.BuildIn(Bytes(64, 1));
  misplaced.push_back(0);
  cases.push_back({"archive not directly before the trailer", misplaced});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("t.bin", c.file);
    nqArchive a;
    EXPECT_FALSE(a.OpenArchive(path.c_str(), 0));
    EXPECT_EQ(Reports(), Texts{"100 nqArchive::OpenArchive(" + path +
                               "):Invalid file version or bad format!"});
  }
}

TEST_F(OpenTest, APathIsOpenedOnceWhateverItsLetterCase) {
  const std::string path = Write("Pack.arc", Sample());
  nqArchive a;
  EXPECT_TRUE(a.OpenArchive(path.c_str(), 0));
  std::string other = path;
  for (char& c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(a.OpenArchive(other.c_str(), 0));  // not opened: the name is taken
  EXPECT_EQ(a.GetArchiveCount(), 1);
  ASSERT_NE(a.FindArchiveByPath(other.c_str()), nullptr);
  EXPECT_EQ(a.FindArchiveByPath(other.c_str())->flag, 3u);
  EXPECT_EQ(a.FindArchiveByPath("elsewhere"), nullptr);
  // Another spelling of the same file is another archive.
  const std::string spelled = dir_.Path() + "/./Pack.arc";
  EXPECT_TRUE(a.OpenArchive(spelled.c_str(), 0));
  EXPECT_EQ(a.GetArchiveCount(), 2);

  a.CloseAllArchives();
  EXPECT_EQ(a.GetArchiveCount(), 0);
  EXPECT_EQ(a.OpenMember("Readme.txt", nullptr), nullptr);
  pf::FileHandle exclusive =
      pf::FileOpen(path.c_str(), pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
  EXPECT_NE(exclusive, nullptr);  // the file was released
  if (exclusive) pf::FileClose(exclusive);
}

TEST_F(OpenTest, NamesAreFoundByTheirHashPair) {
  ArchiveBuilder b(8);
  b.Add("data\\x.tga", "x").Add("a*b", "wild").Add("what?", "wild").Add("Mixed.Case", "m");
  const std::string path = Write("names.arc", b.Build());
  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(path.c_str(), 0));
  struct Case {
    const char* name;
    const char* content;  // null: not found
  } cases[] = {
      {"data\\x.tga", "x"},
      {"DATA\\X.TGA", "x"},
      {".\\data\\x.tga", "x"},
      {"/./\\data\\x.tga", "x"},
      {"data/x.tga", nullptr},
      {"mixed.case", "m"},
      {"a*b", nullptr},
      {"what?", nullptr},
      {"", nullptr},
      {"x.tga", nullptr},
      {"(filelist)", "data\\x.tga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* m = a.OpenMember(c.name, nullptr);
    EXPECT_EQ(m != nullptr, c.content != nullptr);
    if (m == nullptr) continue;
    Bytes got(300);
    uint32_t count = static_cast<uint32_t>(got.size());
    EXPECT_TRUE(a.ReadMember(m, got.data(), &count));
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(got.data()), std::min<uint32_t>(count, 260)).c_str(),
        std::string(c.content));
    a.CloseMember(m);
  }
  EXPECT_EQ(a.OpenMember(nullptr, nullptr), nullptr);
  EXPECT_EQ(a.GetOpenMemberCount(), 0);
}

TEST_F(OpenTest, TheFirstOpenedArchiveAndTheLowestSlotWin) {
  ArchiveBuilder first(4), second(4);
  first.Add("shared", "from the first").Add("only-first", "1");
  second.Add("shared", "from the second").Add("only-second", "2");
  // Two slots with the same hash pair: the lower one wins.
  ArchiveBuilder twins(4);
  twins.Add("twin", "slot 0").Add("other", "slot 1").WithoutFileList();
  Bytes t = twins.Build();
  const nqtest::MemberLayout& slot1 = twins.Layout("other");
  nqtest::Put32(t, slot1.hashEntry, nqtest::FormatHash(1, "twin"));
  nqtest::Put32(t, slot1.hashEntry + 4, nqtest::FormatHash(2, "twin"));

  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(Write("1.arc", first.Build()).c_str(), 0));
  ASSERT_TRUE(a.OpenArchive(Write("2.arc", second.Build()).c_str(), 0));
  ASSERT_TRUE(a.OpenArchive(Write("t.arc", t).c_str(), 0));
  EXPECT_EQ(Content(a, "shared"), "from the first");
  EXPECT_EQ(Content(a, "only-second"), "2");
  EXPECT_EQ(Content(a, "twin"), "slot 0");
  EXPECT_EQ(Content(a, "other"), "<none>");
}

// A slot that is not used, or whose index offset names no entry of the index table,
// holds no member; the search goes on in the archives opened later.
TEST_F(OpenTest, SlotsOutsideTheIndexTableNameNoMember) {
  ArchiveBuilder b(3);
  b.Add("m", "in the damaged archive");
  const Bytes good = b.Build();
  const nqtest::MemberLayout& m = b.Layout("m");
  const uint32_t indexTable = 40 + 16 * 3;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"unused", m.hashEntry + 8, 0},
      {"offset 0", m.hashEntry + 12, 0},
      {"just before the table", m.hashEntry + 12, indexTable - 48},
      {"one past the table", m.hashEntry + 12, indexTable + 48 * 3},
      {"between two entries", m.hashEntry + 12, indexTable + 24},
      {"wrapping", m.hashEntry + 12, 0xFFFFFFF0u},
  };
  ArchiveBuilder fallback(2);
  fallback.Add("m", "from the fallback");
  const std::string second = Write("fallback.arc", fallback.Build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    nqtest::Put32(bad, c.at, c.value);
    nqArchive a;
    ASSERT_TRUE(a.OpenArchive(Write("bad.arc", bad).c_str(), 0));
    uint32_t stored = 99;
    EXPECT_EQ(a.OpenMember("m", &stored), nullptr);
    EXPECT_EQ(stored, 0u);
    ASSERT_TRUE(a.OpenArchive(second.c_str(), 0));
    EXPECT_EQ(Content(a, "m"), "from the fallback");
  }
  // The last entry of the table is inside it.
  Bytes last = good;
  nqtest::Put32(last, m.hashEntry + 12, indexTable + 48 * 2);
  nqtest::Put32(last, indexTable + 48 * 2 + 4, 0);  // an entry of an empty member
  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(Write("last.arc", last).c_str(), 0));
  EXPECT_EQ(Content(a, "m"), "");
}

TEST_F(OpenTest, StoredSizeWalk) {
  ArchiveBuilder b(8);
  b.Add("empty", Bytes{})
      .Add("plain100", nqtest::Noise(100, 1), BlockMode::kPlain)
      .Add("three", nqtest::Compressible(3 * 65536 - 7, 2))
      .Add("looped", nqtest::Compressible(4 * 65536, 3));
  Bytes bytes = b.Build();
  const auto& three = b.Layout("three");
  const auto& looped = b.Layout("looped");
  // looped: block 2 points back at block 1, so its chain never reaches its end.
  nqtest::Put32(bytes, looped.blocks[2] + 12, looped.blocks[1]);
  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(Write("s.arc", bytes).c_str(), 0));
  auto stored = [&](const char* name) {
    uint32_t size = 12345;
    void* m = a.OpenMember(name, &size);
    EXPECT_NE(m, nullptr);
    a.CloseMember(m);
    return size;
  };
  EXPECT_EQ(stored("empty"), 0u);
  EXPECT_EQ(stored("plain100"), 100u);
  uint32_t expected = 0;
  for (uint32_t at : three.blocks) expected += nqtest::Get32(bytes, at + 8);
  EXPECT_EQ(stored("three"), expected);
  // Blocks 0 to 2 pass the checks; block 1 again, as the member's last block, does not
  // end the chain, and the walk stops there.
  uint32_t prefix = 0;
  for (int i = 0; i < 3; ++i) prefix += nqtest::Get32(bytes, looped.blocks[i] + 8);
  EXPECT_EQ(stored("looped"), prefix);
}

TEST_F(OpenTest, SmallMemberOperations) {
  ArchiveBuilder b(4);
  b.Add("t", nqtest::Compressible(70000, 4), BlockMode::kAuto,
        nqFileTime{2023, 7, 1, 15, 9, 30, 5, 250});
  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(Write("m.arc", b.Build()).c_str(), 0));
  void* m = a.OpenMember("t", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a.GetOpenMemberCount(), 1);
  EXPECT_EQ(a.GetMemberSize(m), 70000u);
  EXPECT_EQ(a.GetMemberBlockCount(m), 2u);
  EXPECT_EQ(a.GetMemberPosition(m), 0u);
  nqFileTime t{};
  EXPECT_TRUE(a.GetMemberTime(m, &t));
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.milliseconds, 250);
  const MemberHandle* h = static_cast<const MemberHandle*>(m);
  EXPECT_EQ(h->kind, 1);
  EXPECT_EQ(h->archiveNumber, 0);
  EXPECT_EQ(h->firstBlock, b.Layout("t").blocks[0]);
  a.CloseMember(m);
  EXPECT_EQ(a.GetOpenMemberCount(), 0);

  // Null handles.
  a.CloseMember(nullptr);
  EXPECT_EQ(a.GetMemberSize(nullptr), 0u);
  for (auto call : {+[](nqArchive& x) { return x.GetMemberPosition(nullptr); },
                    +[](nqArchive& x) { return x.GetMemberBlockCount(nullptr); },
                    +[](nqArchive& x) { return uint32_t{x.GetMemberTime(nullptr, nullptr)}; }}) {
    pf::SetThreadError(0);
    EXPECT_EQ(call(a), 0u);
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorInvalidParameter);
  }
  uint32_t count = 4;
  EXPECT_FALSE(a.ReadMember(nullptr, &count, &count));
  EXPECT_FALSE(a.SeekMember(nullptr, 0, 0));

  // Pool buffers.
  EXPECT_EQ(a.AllocBufferCopy(-1, "x"), nullptr);
  char* copy = static_cast<char*>(a.AllocBufferCopy(6, "hello"));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  a.FreeBuffer(copy);
}

TEST_F(OpenTest, APoolWithoutBlocksGivesNoHandleOrAHandleThatCannotRead) {
  ArchiveBuilder b(2);
  b.Add("m", "data");
  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(Write("p.arc", b.Build()).c_str(), 0));
  {
    pf::ScopedFault fault(Call::kHeapAlloc, 1, pf::kErrorNotEnoughMemory);
    EXPECT_EQ(a.OpenMember("m", nullptr), nullptr);
  }
  void* m = nullptr;
  {
    pf::ScopedFault fault(Call::kHeapAlloc, 2, pf::kErrorNotEnoughMemory);  // the block buffer
    m = a.OpenMember("m", nullptr);
  }
  ASSERT_NE(m, nullptr);
  uint32_t count = 4;
  char buffer[4];
  pf::SetThreadError(0);
  EXPECT_FALSE(a.ReadMember(m, buffer, &count));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileInvalid);
  EXPECT_FALSE(a.SeekMember(m, 1, 0));
  EXPECT_TRUE(a.SeekMember(m, 10, 0));  // past the end: nothing to load
  a.CloseMember(m);
}

TEST(TrimLeadingSeparatorsTest, RemovesDotsAndSeparatorsAtTheStart) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{".\\data\\x", "data\\x"},
               {"/a/b", "a/b"},
               {"..\\..//x.", "x."},
               {"x/.", "x/."},
               {"./\\.", ""},
               {"", ""}};
  for (const Case& c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    nqArchive::TrimLeadingSeparators(buffer);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

// Threads share one object: each opens its own handles and reads through them.
TEST_F(OpenTest, ThreadsShareOneObject) {
  ArchiveBuilder b(16);
  std::vector<Bytes> contents;
  for (int i = 0; i < 8; ++i) {
    contents.push_back(nqtest::Compressible(30000 + 20000 * i, 10 + i));
    b.Add("m" + std::to_string(i), contents.back());
  }
  nqArchive a;
  ASSERT_TRUE(a.OpenArchive(Write("threads.arc", b.Build()).c_str(), 0));
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const int i = (t + round) % 8;
        Bytes out;
        if (ReadAll(a, ("m" + std::to_string(i)).c_str(), &out, 3000 + 1000 * t) &&
            out == contents[i]) {
          ++good[t];
        }
        uint32_t stored = 0;
        void* m = a.OpenMember("m0", &stored);
        a.SeekMember(m, 1000 * t, 0);
        a.CloseMember(m);
        a.GetArchiveCount();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 6));
  EXPECT_EQ(a.GetOpenMemberCount(), 0);
}

}  // namespace
