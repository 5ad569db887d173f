// Parallel packing: the same bytes as AddFile member by member and as one thread, the
// checks AddFile makes, and failed writes that leave a consistent archive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/parallel_store.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace {

namespace pf = nq::platform;
namespace na = nq::archive;

constexpr uint32_t kSlots = 16;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

std::vector<uint8_t> Text(size_t n) {
  static const char kLine[] = "pixels, palettes and packed archives\n";
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(kLine[i % (sizeof(kLine) - 1)]);
  return v;
}

class ParallelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty; one byte; one block exactly; one block and a byte; a block that does not
    // compress; many blocks; a name in a folder.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"empty.dat", {}},
        {"one.bin", {42}},
        {"block.txt", Text(65536)},
        {"block1.txt", Text(65537)},
        {"noise.bin", Noise(65536, 7)},
        {"long.txt", Text(400000)},
        {"mixed.bin", Noise(150000, 9)},
    };
    for (const auto& f : files) {
      ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File(f.first), f.second));
      na::StoreItem item;
      item.sourcePath = dir_.File(f.first);
      item.memberName = (f.first == "mixed.bin") ? "sub\\mixed.bin" : f.first;
      items_.push_back(item);
      contents_.push_back(f.second);
    }
  }
  void TearDown() override { pf::ClearFaults(); }

  std::string NewArchive(const std::string& name, uint32_t slots = kSlots) {
    const std::string path = dir_.File(name);
    nqArchive a;
    EXPECT_TRUE(a.CreateArchive(path.c_str(), 0, slots));
    return path;
  }

  // The archive's bytes with the file list's time zeroed: the end of an edit dates it
  // by its temporary file, which differs from edit to edit.
  std::vector<uint8_t> Normalised(const std::string& path, uint32_t listSlot) {
    std::vector<uint8_t> b = nqtest::ReadWholeFile(path);
    const size_t at = na::kHeaderSize + na::kHashEntrySize * kSlots +
                      na::kIndexEntrySize * listSlot + offsetof(na::FileIndexEntry, fileTime);
    if (b.size() >= at + 16) std::memset(&b[at], 0, 16);
    return b;
  }

  // Every member reads back as its source and passes VerifyMember.
  void ExpectMembers(const std::string& path, const std::vector<na::StoreOutcome>& outcomes) {
    nqArchive a;
    ASSERT_TRUE(a.OpenArchive(path.c_str(), 0));
    for (size_t i = 0; i < items_.size(); ++i) {
      void* h = a.OpenMember(items_[i].memberName.c_str(), nullptr);
      if (outcomes[i].status != na::StoreStatus::kStored) {
        EXPECT_EQ(h, nullptr) << items_[i].memberName;
        if (h) a.CloseMember(h);
        continue;
      }
      ASSERT_NE(h, nullptr) << items_[i].memberName;
      std::vector<uint8_t> got(contents_[i].size() + 1);
      uint32_t count = static_cast<uint32_t>(got.size());
      uint32_t total = 0;
      while (count > 0) {
        count = static_cast<uint32_t>(got.size()) - total;
        ASSERT_TRUE(a.ReadMember(h, got.data() + total, &count));
        total += count;
        if (total == got.size()) break;
      }
      got.resize(total);
      EXPECT_EQ(got, contents_[i]) << items_[i].memberName;
      a.CloseMember(h);
      EXPECT_TRUE(a.VerifyMember(path.c_str(), items_[i].memberName.c_str()));
    }
  }

  nqtest::TempDir dir_;
  std::vector<na::StoreItem> items_;
  std::vector<std::vector<uint8_t>> contents_;
};

TEST_F(ParallelStoreTest, WritesWhatAddFileWritesOnAnyNumberOfThreads) {
  const std::string serial = NewArchive("serial.nqa");
  {
    nqArchive a;
    ASSERT_TRUE(a.EditArchive(serial.c_str(), 0));
    for (const na::StoreItem& item : items_) {
      ASSERT_TRUE(
          a.AddFile(serial.c_str(), item.sourcePath.c_str(), nullptr, item.memberName.c_str()));
    }
  }
  const std::vector<uint8_t> want = Normalised(serial, static_cast<uint32_t>(items_.size()));
  for (unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
    const std::string path = NewArchive("p" + std::to_string(threads) + ".nqa");
    std::vector<na::StoreOutcome> outcomes;
    size_t calls = 0;
    {
      nqArchive a;
      ASSERT_TRUE(a.EditArchive(path.c_str(), 0));
      EXPECT_TRUE(na::StoreFiles(&a, path.c_str(), items_, threads, &outcomes,
                                 [&](size_t members, uint64_t) { EXPECT_EQ(members, ++calls); }));
    }
    EXPECT_EQ(calls, items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
      EXPECT_EQ(outcomes[i].status, na::StoreStatus::kStored) << i;
      EXPECT_EQ(outcomes[i].size, contents_[i].size()) << i;
    }
    EXPECT_TRUE(Normalised(path, static_cast<uint32_t>(items_.size())) == want)
        << threads << " thread(s)";
    ExpectMembers(path, outcomes);
  }
}

// On few threads far more pieces than the ring holds, so that every piece of it is used
// many times over while members of several blocks are digested and written in order; on
// eight, more coders than a member has blocks, so that they leave their pieces to the
// coder that is digesting the member.
TEST_F(ParallelStoreTest, ReusesItsRingWithoutMixingPieces) {
  std::vector<na::StoreItem> items;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "many" + std::to_string(i) + ".bin";
    const size_t size = 65536 * static_cast<size_t>(1 + i % 4) + static_cast<size_t>(i * 977);
    ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File(name), i % 3 == 0 ? Noise(size, i) : Text(size)));
    na::StoreItem item;
    item.sourcePath = dir_.File(name);
    item.memberName = name;
    item.fixedTime = true;
    item.time = {2025, 1, 3, 15, 8, 30, 0, 0};
    items.push_back(item);
  }
  std::vector<std::vector<uint8_t>> archives;
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    const std::string path = NewArchive("many" + std::to_string(threads) + ".nqa", 64);
    nqArchive a;
    a.SetFileListTime(&items[0].time);
    ASSERT_TRUE(a.EditArchive(path.c_str(), 0));
    EXPECT_TRUE(na::StoreFiles(&a, path.c_str(), items, threads, nullptr));
    a.CloseAllArchives();
    archives.push_back(nqtest::ReadWholeFile(path));
    for (const na::StoreItem& item : items) {
      EXPECT_TRUE(a.OpenArchive(path.c_str(), 0));
      EXPECT_TRUE(a.VerifyMember(path.c_str(), item.memberName.c_str())) << item.memberName;
    }
  }
  EXPECT_TRUE(archives[1] == archives[0]);
  EXPECT_TRUE(archives[2] == archives[0]);
  EXPECT_TRUE(archives[3] == archives[0]);
}

TEST_F(ParallelStoreTest, MakesTheChecksAddFileMakesBeforeWritingAnything) {
  std::vector<na::StoreItem> items;
  na::StoreItem missing;
  missing.sourcePath = dir_.File("missing.bin");
  missing.memberName = "missing.bin";
  na::StoreItem longName = items_[1];
  longName.memberName = std::string(260, 'n');
  na::StoreItem again = items_[1];
  again.memberName = "ONE.BIN";  // the same name in other letter case
  items = {items_[1], missing, longName, again, items_[0], items_[2], items_[3], items_[4]};
  for (unsigned threads : {1u, 4u}) {
    const std::string p = NewArchive("checks" + std::to_string(threads) + ".nqa", 5);
    std::vector<na::StoreOutcome> out;
    nqArchive a;
    ASSERT_TRUE(a.EditArchive(p.c_str(), 0));
    EXPECT_FALSE(na::StoreFiles(&a, p.c_str(), items, threads, &out));
    ASSERT_EQ(out.size(), items.size());
    EXPECT_EQ(out[0].status, na::StoreStatus::kStored);
    EXPECT_EQ(out[1].status, na::StoreStatus::kOpenFailed);
    EXPECT_EQ(out[1].error, pf::kErrorFileNotFound);
    EXPECT_EQ(out[2].status, na::StoreStatus::kBadName);
    EXPECT_EQ(out[3].status, na::StoreStatus::kExists);
    EXPECT_EQ(out[3].error, pf::kErrorFileExists);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i].status, na::StoreStatus::kStored) << i;
    // Five slots, five members: the file list finds none at the end of the edit.
    na::StoreItem last = items_[5];
    std::vector<na::StoreOutcome> more;
    EXPECT_FALSE(na::StoreFiles(&a, p.c_str(), {last}, threads, &more));
    EXPECT_EQ(more[0].status, na::StoreStatus::kNoSlot);
    EXPECT_EQ(more[0].error, pf::kErrorCannotMake);  // as FinishMember and AddFile say it
  }
  // A read-only archive takes nothing.
  nqArchive reader;
  const std::string ro = NewArchive("ro.nqa");
  ASSERT_TRUE(reader.OpenArchive(ro.c_str(), 0));
  std::vector<na::StoreOutcome> out;
  EXPECT_FALSE(na::StoreFiles(&reader, ro.c_str(), {items_[1]}, 2, &out));
  EXPECT_EQ(out[0].status, na::StoreStatus::kNotWritable);
  EXPECT_EQ(out[0].error, pf::kErrorFileReadOnly);
}

TEST_F(ParallelStoreTest, AFailedWriteFailsItsMemberAndLeavesTheArchiveWhole) {
  for (unsigned threads : {1u, 4u}) {
    for (int nth : {1, 2, 7, 20, 60}) {
      const std::string path =
          NewArchive("fault" + std::to_string(threads) + "-" + std::to_string(nth) + ".nqa");
      std::vector<na::StoreOutcome> out;
      {
        nqArchive a;
        ASSERT_TRUE(a.EditArchive(path.c_str(), 0));
        pf::InjectFault(pf::Call::kWriteFile, nth, pf::kErrorDiskFull);
        EXPECT_FALSE(na::StoreFiles(&a, path.c_str(), items_, threads, &out))
            << threads << " " << nth;
        pf::ClearFaults();
      }
      size_t failed = 0;
      for (const na::StoreOutcome& o : out) {
        if (o.status == na::StoreStatus::kStored) continue;
        ++failed;
        EXPECT_EQ(o.status, na::StoreStatus::kWriteFailed);
        EXPECT_EQ(o.error, pf::kErrorDiskFull);
      }
      EXPECT_EQ(failed, 1u) << threads << " " << nth;
      ExpectMembers(path, out);
    }
  }
}

}  // namespace
