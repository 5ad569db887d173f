// The fixture of the archive tests: a fresh directory, the messages reported during the
// test, archive files written from builder bytes, and whole-member reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/archive_builder.h"
#include "support/report_capture.h"
#include "support/test_support.h"

namespace nqtest {

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : reports_(dir_.File("archive.log")) {}
  void TearDown() override {
    nq::platform::ClearFaults();
    EXPECT_EQ(Reports(), std::vector<std::string>()) << "messages nobody checked";
  }

  // Writes `bytes` as the file `name` in the test's directory and returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
  }
  // The messages reported since the last call, each "level text".
  std::vector<std::string> Reports() { return reports_.TakeLevelled(); }

  // Reads the member `name` whole through ReadMember in pieces of `piece` bytes. False
  // when it is not found or a read fails; `out` then holds what arrived.
  static bool ReadAll(nqArchive& archive, const char* name, Bytes* out, uint32_t piece = 7000) {
    out->clear();
    void* member = archive.OpenMember(name, nullptr);
    if (member == nullptr) return false;
    bool ok = true;
    Bytes buffer(piece);
    for (;;) {
      uint32_t count = piece;
      if (!archive.ReadMember(member, buffer.data(), &count)) {
        ok = false;
        out->insert(out->end(), buffer.begin(), buffer.begin() + count);
        break;
      }
      if (count == 0) break;
      out->insert(out->end(), buffer.begin(), buffer.begin() + count);
    }
    archive.CloseMember(member);
    return ok;
  }

  TempDir dir_;
  ReportCapture reports_;
};

}  // namespace nqtest
