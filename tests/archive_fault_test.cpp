// Faults at every call of an edit: for each kind of call, the scenario below runs once
// per call number with that one call failing, until a run no longer reaches it. After
// each run the object is gone (which ends the edit), and then the archive must open,
// every member that was there before and every member whose add returned 1 must read
// back byte for byte and verify, and no filelist file may be left.
//
// The scenario edits an archive that has a file list (plain, and inside a host file),
// adds members of several shapes through each way in, and ends the edit; so the faults
// fall into the start of an edit, the stores, and its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/md5.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/archive_builder.h"
#include "support/archive_write_support.h"

namespace {

using namespace nqtest;
namespace pf = nq::platform;

struct Member {
  std::string name;
  Bytes data;
};

struct Kind {
  const char* what;
  pf::Call call;
  uint32_t error;
  bool shortTransfer;  // a transfer of 1 byte that reports success, instead of a failure
};

const Kind kKinds[] = {
    {"write", pf::Call::kWriteFile, pf::kErrorDiskFull, false},
    {"short write", pf::Call::kWriteFile, 0, true},
    {"set end", pf::Call::kSetEndOfFile, pf::kErrorDiskFull, false},
    {"flush", pf::Call::kFlushFileBuffers, pf::kErrorAccessDenied, false},
    {"allocation", pf::Call::kAlloc, pf::kErrorNotEnoughMemory, false},
    {"pool allocation", pf::Call::kHeapAlloc, pf::kErrorNotEnoughMemory, false},
    {"read", pf::Call::kReadFile, pf::kErrorAccessDenied, false},
    {"short read", pf::Call::kReadFile, 0, true},
    {"seek", pf::Call::kSetFilePointer, pf::kErrorAccessDenied, false},
    {"create", pf::Call::kCreateFile, pf::kErrorAccessDenied, false},
    {"delete", pf::Call::kDeleteFile, pf::kErrorAccessDenied, false},
    {"temporary directory", pf::Call::kGetTempPath, pf::kErrorAccessDenied, false},
    {"temporary name", pf::Call::kGetTempFileName, pf::kErrorAccessDenied, false},
};

struct Figures {
  int runs = 0, faults = 0, checked = 0, lost = 0;
};

class FaultTest : public ArchiveWriteTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    old_ = {{"old1", Compressible(70000, 1)}, {"old2", Noise(1000, 2)}};
    ArchiveBuilder builder(12);
    for (const Member& m : old_) builder.Add(m.name, m.data);
    host_ = Noise(GetParam(), 3);
    original_ = GetParam() == 0 ? builder.Build() : builder.BuildIn(host_);
    path_ = dir_.File("faults.nqa");
    diskSource_ = Write("disk.bin", Noise(66000, 4));
    emptySource_ = Write("empty.bin", Bytes());
  }

  // The scenario; returns the members whose adds returned 1.
  std::vector<Member> Run() {
    std::vector<Member> added;
    auto archive = std::make_unique<nqArchive>();
    if (!archive->EditArchive(path_.c_str(), 0)) return added;
    const Member m1{"m1", Compressible(150000, 5)};
    if (Add(*archive, path_, m1.name, m1.data, Time(2001, 1, 1))) added.push_back(m1);
    if (archive->AddFile(path_.c_str(), diskSource_.c_str(), "d", nullptr)) {
      added.push_back({"d\\disk.bin", Noise(66000, 4)});
    }
    if (archive->AddFile(path_.c_str(), emptySource_.c_str(), nullptr, nullptr)) {
      added.push_back({"empty.bin", Bytes()});
    }
    // One member from blocks coded apart, as a packing pipeline stores them.
    const Member m5{"m5", Compressible(70000, 6)};
    MemberHandle cursor;
    nq::archive::BlockDeflater coder;
    nq::archive::Md5Context md5;
    nq::archive::Md5Start(&md5);
    bool ok = archive->BeginMember(&cursor);
    for (size_t at = 0; ok && at < m5.data.size(); at += 65536) {
      nq::archive::EncodedBlock block;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, m5.data.size() - at));
      ok = coder.Encode(m5.data.data() + at, n, &block) &&
           archive->AppendEncodedBlock(&cursor, block, &md5);
    }
    if (ok && archive->FinishMember(&cursor, m5.name.c_str(), Time(2005, 5, 5), &md5)) {
      added.push_back(m5);
    }
    const Member m4{"m4", Compressible(10, 7)};
    if (Add(*archive, path_, m4.name, m4.data, Time(2004, 4, 4))) added.push_back(m4);
    archive.reset();  // ends the edit
    return added;
  }

  void Check(const std::vector<Member>& added, Figures* figures) {
    nqArchive reader;
    ASSERT_TRUE(reader.OpenArchive(path_.c_str(), 0));
    std::vector<Member> all = old_;
    all.insert(all.end(), added.begin(), added.end());
    for (const Member& m : all) {
      Bytes back;
      const bool same = ReadAll(reader, m.name.c_str(), &back) && back == m.data &&
                        reader.VerifyMember(path_.c_str(), m.name.c_str());
      EXPECT_TRUE(same) << m.name << (back == m.data ? "" : " (bytes differ)");
      ++figures->checked;
      if (!same) ++figures->lost;
    }
    // The host's bytes before the archive are never touched.
    const Bytes bytes = ReadWholeFile(path_);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + std::min(bytes.size(), host_.size())), host_);
    EXPECT_EQ(TemporaryLists(tmp_), std::vector<std::string>());
  }

  std::vector<Member> old_;
  Bytes host_, original_;
  std::string path_, diskSource_, emptySource_;
};

TEST_P(FaultTest, EveryCallOfAnEditMayFail) {
  Figures total;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    Figures figures;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      ASSERT_TRUE(WriteWholeFile(path_, original_));
      if (kind.shortTransfer) {
        pf::InjectShortTransfer(kind.call, nth, 1);
      } else {
        pf::InjectFault(kind.call, nth, kind.error);
      }
      const std::vector<Member> added = Run();
      const int seen =
          kind.shortTransfer ? pf::TransfersSeen(kind.call) : pf::FaultCallsSeen(kind.call);
      const bool reached = seen >= nth;
      pf::ClearFaults();
      Reports();  // whatever the fault made the edit report
      ++figures.runs;
      Check(added, &figures);
      if (HasFatalFailure()) return;
      if (!reached) break;
      ++figures.faults;
      ASSERT_LT(nth, 5000) << "the scenario does not end";
    }
    std::printf("[ faults   ] base %u, %-20s runs %d, faults %d, members checked %d, lost %d\n",
                GetParam(), kind.what, figures.runs, figures.faults, figures.checked, figures.lost);
    total.runs += figures.runs;
    total.faults += figures.faults;
    total.checked += figures.checked;
    total.lost += figures.lost;
  }
  std::printf("[ faults   ] base %u, all kinds: runs %d, faults %d, members checked %d, lost %d\n",
              GetParam(), total.runs, total.faults, total.checked, total.lost);
  EXPECT_EQ(total.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEmbedded, FaultTest, ::testing::Values(0u, 777u));

}  // namespace
