// The platform file layer: dispositions, share modes, pointer and size, the error
// numbers each failure leaves, and the fault seam. The same expectations hold for the
// real Win32 calls under Wine and for our POSIX layer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace {

namespace pf = nq::platform;
using pf::Call;
using pf::FileHandle;

constexpr uint32_t R = pf::kGenericRead;
constexpr uint32_t W = pf::kGenericWrite;
constexpr uint32_t RW = R | W;
constexpr uint32_t SR = pf::kFileShareRead;
constexpr uint32_t SW = pf::kFileShareWrite;
constexpr uint32_t SD = pf::kFileShareDelete;

class PlatformFileTest : public ::testing::Test {
 protected:
  void TearDown() override { pf::ClearFaults(); }

  // Opens, expecting success.
  FileHandle Open(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition) {
    FileHandle h = pf::FileOpen(path.c_str(), access, share, disposition);
    EXPECT_NE(h, nullptr) << path << " error " << pf::GetThreadError();
    return h;
  }

  // Opens, expecting failure with `error`.
  void ExpectOpenFails(const std::string& path, uint32_t access, uint32_t share,
                       uint32_t disposition, uint32_t error) {
    pf::SetThreadError(0);
    FileHandle h = pf::FileOpen(path.c_str(), access, share, disposition);
    EXPECT_EQ(h, nullptr) << path;
    EXPECT_EQ(pf::GetThreadError(), error) << path;
    if (h) pf::FileClose(h);
  }

  uint64_t Size(FileHandle h) {
    uint64_t size = ~uint64_t{0};
    EXPECT_TRUE(pf::FileGetSize(h, &size));
    return size;
  }

  nqtest::TempDir dir_;
};

TEST_F(PlatformFileTest, DispositionsCreateOpenAndTruncate) {
  struct DispositionCase {
    uint32_t disposition;
    bool opensMissing;
    bool opensExisting;
    bool truncates;
    uint32_t missingError;   // when it cannot open a missing file
    uint32_t existingError;  // after it opened (or failed to open) an existing one
  };
  const DispositionCase cases[] = {
      {pf::kCreateNew, true, false, false, 0, pf::kErrorFileExists},
      {pf::kCreateAlways, true, true, true, 0, pf::kErrorAlreadyExists},
      {pf::kOpenExisting, false, true, false, pf::kErrorFileNotFound, 0},
      {pf::kOpenAlways, true, true, false, 0, pf::kErrorAlreadyExists},
      {pf::kTruncateExisting, false, true, true, pf::kErrorFileNotFound, 0},
  };
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.disposition);
    const std::string missing = dir_.File("missing" + std::to_string(c.disposition));
    const std::string existing = dir_.File("existing" + std::to_string(c.disposition));
    ASSERT_TRUE(nqtest::WriteWholeFile(existing, "12345"));

    pf::SetThreadError(12345);
    FileHandle h = pf::FileOpen(missing.c_str(), RW, 0, c.disposition);
    EXPECT_EQ(h != nullptr, c.opensMissing);
    EXPECT_EQ(pf::GetThreadError(), c.missingError);
    if (h) {
      EXPECT_EQ(Size(h), 0u);
      EXPECT_TRUE(pf::FileClose(h));
    }
    EXPECT_EQ(nqtest::FileExists(missing), c.opensMissing);

    pf::SetThreadError(12345);
    h = pf::FileOpen(existing.c_str(), RW, 0, c.disposition);
    EXPECT_EQ(h != nullptr, c.opensExisting);
    EXPECT_EQ(pf::GetThreadError(), c.existingError);
    if (h) {
      EXPECT_EQ(Size(h), c.truncates ? 0u : 5u);
      EXPECT_TRUE(pf::FileClose(h));
    }
  }
}

TEST_F(PlatformFileTest, FailedOpensLeaveTheWin32ErrorNumbers) {
  const std::string file = dir_.File("f.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(file, "abc"));
  const std::string missingDir = dir_.File("no-dir") + "\\x.bin";
  struct OpenCase {
    std::string path;
    uint32_t access, share, disposition, error;
  };
  const OpenCase cases[] = {
      {dir_.File("none.bin"), R, SR, pf::kOpenExisting, pf::kErrorFileNotFound},
      {missingDir, RW, 0, pf::kOpenAlways, pf::kErrorPathNotFound},
      {missingDir, R, 0, pf::kOpenExisting, pf::kErrorPathNotFound},
      {file + "\\x.bin", R, 0, pf::kOpenExisting, pf::kErrorPathNotFound},
      {file, RW, 0, pf::kCreateNew, pf::kErrorFileExists},
      {dir_.Path(), R, SR | SW, pf::kOpenExisting, pf::kErrorAccessDenied},
      {"", R, 0, pf::kOpenExisting, pf::kErrorPathNotFound},
      // The ANSI calls take paths of MAX_PATH characters and the terminator's place (260
      // in all), not one more; a name too long for the file system is just not there.
      {std::string(250, 'n'), R, 0, pf::kOpenExisting, pf::kErrorFileNotFound},
      {std::string(259, 'n'), R, 0, pf::kOpenExisting, pf::kErrorFileNotFound},
      {std::string(260, 'n'), RW, 0, pf::kCreateAlways, pf::kErrorFileNotFound},
      {std::string(261, 'n'), R, 0, pf::kOpenExisting, pf::kErrorFilenameTooLong},
      {std::string(300, 'n'), RW, 0, pf::kCreateAlways, pf::kErrorFilenameTooLong},
      {std::string(257, 'd') + "\\x", R, 0, pf::kOpenExisting, pf::kErrorPathNotFound},
      {file, R, 0, 0, pf::kErrorInvalidParameter},
      {file, R, 0, 6, pf::kErrorInvalidParameter},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.path.size() > 60 ? std::to_string(c.path.size()) + " characters" : c.path);
    ExpectOpenFails(c.path, c.access, c.share, c.disposition, c.error);
  }
}

TEST_F(PlatformFileTest, FailedCallsLeaveTheWin32ErrorNumbers) {
  const std::string file = dir_.File("f.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(file, "abc"));
  std::filesystem::create_directory(dir_.File("d"));
  const std::string missingDir = dir_.File("no-dir") + "\\x.bin";
  FileHandle readOnly = Open(file, R, SR | SW, pf::kOpenExisting);
  FileHandle writeOnly = Open(file, W, SR | SW, pf::kOpenExisting);
  ASSERT_NE(readOnly, nullptr);
  ASSERT_NE(writeOnly, nullptr);
  uint32_t done = 0;
  char buffer[4];
  // Each call must fail; a failed read or write must also say that it moved nothing.
  struct CallCase {
    const char* what;
    std::function<bool()> call;
    uint32_t error;
  };
  const CallCase cases[] = {
      {"write with read access",
       [&] { return pf::FileWrite(readOnly, "x", 1, &done) || done != 0; }, pf::kErrorAccessDenied},
      {"flush with read access", [&] { return pf::FileFlush(readOnly); }, pf::kErrorAccessDenied},
      {"read with write access",
       [&] { return pf::FileRead(writeOnly, buffer, 1, &done) || done != 0; },
       pf::kErrorAccessDenied},
      {"seek before the start", [&] { return pf::FileSeek(readOnly, -1, pf::kFileBegin, nullptr); },
       pf::kErrorNegativeSeek},
      {"seek from origin 3", [&] { return pf::FileSeek(readOnly, 0, 3, nullptr); },
       pf::kErrorInvalidParameter},
      {"delete a missing file", [&] { return pf::FileDelete(dir_.File("none.bin").c_str()); },
       pf::kErrorFileNotFound},
      {"delete in a missing directory", [&] { return pf::FileDelete(missingDir.c_str()); },
       pf::kErrorPathNotFound},
      {"delete a directory", [&] { return pf::FileDelete(dir_.File("d").c_str()); },
       pf::kErrorAccessDenied},
      {"delete 260 characters", [&] { return pf::FileDelete(std::string(260, 'n').c_str()); },
       pf::kErrorFileNotFound},
      {"delete 261 characters", [&] { return pf::FileDelete(std::string(261, 'n').c_str()); },
       pf::kErrorFilenameTooLong},
      {"delete 300 characters", [&] { return pf::FileDelete(std::string(300, 'n').c_str()); },
       pf::kErrorFilenameTooLong},
  };
  for (const CallCase& c : cases) {
    pf::SetThreadError(0);
    done = 99;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(pf::GetThreadError(), c.error) << c.what;
  }
  EXPECT_FALSE(pf::FileSetEnd(readOnly));  // (Wine's error number for this one varies)
  EXPECT_TRUE(pf::FileClose(writeOnly));
  EXPECT_TRUE(pf::FileClose(readOnly));
  EXPECT_EQ(nqtest::ReadWholeText(file), "abc");
}

// Paths of up to 260 characters reach their file for every call; one more is refused
// before the file system is asked.
TEST_F(PlatformFileTest, PathsOfUpTo260Characters) {
  for (size_t length : {259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    std::string path = dir_.Path() + "\\";
    ASSERT_LT(path.size(), length);
    ASSERT_LE(length - path.size(), 255u);  // a name the file system takes
    path.append(length - path.size(), 'p');
    if (length > 260) {
      ExpectOpenFails(path, RW, 0, pf::kCreateNew, pf::kErrorFilenameTooLong);
      pf::SetThreadError(0);
      EXPECT_FALSE(pf::FileDelete(path.c_str()));
      EXPECT_EQ(pf::GetThreadError(), pf::kErrorFilenameTooLong);
      continue;
    }
    FileHandle h = Open(path, RW, 0, pf::kCreateNew);
    uint32_t done = 0;
    EXPECT_TRUE(pf::FileWrite(h, "long", 4, &done));
    EXPECT_TRUE(pf::FileClose(h));
    h = Open(path, R, SR, pf::kOpenExisting);
    EXPECT_EQ(Size(h), 4u);
    EXPECT_TRUE(pf::FileClose(h));
    EXPECT_TRUE(pf::FileDelete(path.c_str()));
    ExpectOpenFails(path, R, SR, pf::kOpenExisting, pf::kErrorFileNotFound);
  }
}

TEST_F(PlatformFileTest, BothSeparatorsWork) {
  std::filesystem::create_directory(dir_.File("sub"));
  const std::string back = dir_.Path() + "\\sub\\f.bin";
  const std::string forward = dir_.Path() + "/sub/f.bin";
  FileHandle h = Open(back, RW, 0, pf::kCreateNew);
  uint32_t done = 0;
  EXPECT_TRUE(pf::FileWrite(h, "sep", 3, &done));
  EXPECT_TRUE(pf::FileClose(h));
  EXPECT_EQ(nqtest::ReadWholeText(forward), "sep");
  EXPECT_TRUE(pf::FileDelete(forward.c_str()));
  EXPECT_FALSE(nqtest::FileExists(forward));
}

// ".." takes off the element before it by name, as Win32 resolves paths: that element
// need not exist, nor be a directory.
TEST_F(PlatformFileTest, DotDotElementsAreResolvedByName) {
  std::filesystem::create_directory(dir_.File("sub"));
  ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File("sub") + "/f.bin", "dots"));
  for (const std::string& path :
       {dir_.Path() + "\\none\\..\\sub\\f.bin", dir_.Path() + "/sub/f.bin/../x/./../f.bin"}) {
    SCOPED_TRACE(path);
    FileHandle h = Open(path, R, SR, pf::kOpenExisting);
    if (h) {
      EXPECT_EQ(Size(h), 4u);
      EXPECT_TRUE(pf::FileClose(h));
    }
  }
  EXPECT_TRUE(pf::FileDelete((dir_.Path() + "\\none\\..\\sub\\f.bin").c_str()));
  EXPECT_FALSE(nqtest::FileExists(dir_.File("sub") + "/f.bin"));
}

TEST_F(PlatformFileTest, PointerSizeAndEnd) {
  const std::string path = dir_.File("p.bin");
  FileHandle h = Open(path, RW, 0, pf::kCreateAlways);
  uint32_t done = 0;
  ASSERT_TRUE(pf::FileWrite(h, "0123456789", 10, &done));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(Size(h), 10u);

  uint64_t at = 0;
  EXPECT_TRUE(pf::FileSeek(h, 0, pf::kFileCurrent, &at));
  EXPECT_EQ(at, 10u);
  EXPECT_TRUE(pf::FileSeek(h, -4, pf::kFileEnd, &at));
  EXPECT_EQ(at, 6u);
  EXPECT_FALSE(pf::FileSeek(h, -7, pf::kFileCurrent, &at));  // no move on failure
  EXPECT_TRUE(pf::FileSeek(h, 0, pf::kFileCurrent, &at));
  EXPECT_EQ(at, 6u);

  // Reading stops at the end and still succeeds.
  char buffer[16] = {};
  EXPECT_TRUE(pf::FileRead(h, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_TRUE(pf::FileRead(h, buffer, 1, &done));
  EXPECT_EQ(done, 0u);

  // 64-bit positions past the end; the end follows the pointer, which stays put.
  const int64_t far = (int64_t{1} << 32) + 3;
  EXPECT_TRUE(pf::FileSeek(h, far, pf::kFileBegin, &at));
  EXPECT_EQ(at, static_cast<uint64_t>(far));
  EXPECT_EQ(Size(h), 10u);
  EXPECT_TRUE(pf::FileSetEnd(h));
  EXPECT_EQ(Size(h), static_cast<uint64_t>(far));
  EXPECT_TRUE(pf::FileSeek(h, 0, pf::kFileCurrent, &at));
  EXPECT_EQ(at, static_cast<uint64_t>(far));
  EXPECT_TRUE(pf::FileSeek(h, 4, pf::kFileBegin, nullptr));
  EXPECT_TRUE(pf::FileSetEnd(h));
  EXPECT_EQ(Size(h), 4u);
  EXPECT_TRUE(pf::FileFlush(h));
  EXPECT_TRUE(pf::FileClose(h));
  EXPECT_EQ(nqtest::ReadWholeText(path), "0123");
}

TEST_F(PlatformFileTest, ShareModesAsWin32AppliesThem) {
  // An open (access, share) while one handle is held with (access, share).
  struct ShareCase {
    uint32_t heldAccess, heldShare, access, share;
    bool opens;
  };
  const ShareCase cases[] = {
      // The held handle's share mode must allow the new access...
      {R, SR, R, SR, true},
      {R, SR, W, SR, false},
      {R, SR, RW, SR | SW, false},
      {R, SR | SW, RW, SR, true},
      {RW, SR | SW, RW, SR | SW, true},
      {RW, 0, R, SR | SW, false},
      {W, SW, W, SW, true},
      {W, SW, R, SW, false},
      // ...and the new share mode must allow the held handle's access.
      {R, SR | SW, R, 0, false},
      {R, SR | SW, W, SW, false},
      {W, SR | SW, R, SR, false},
      {RW, SR | SW, R, SR, false},
      {RW, SR | SW, R, SR | SW, true},
      // A handle with neither read nor write access takes no part.
      {0, 0, R, SR, true},
      {R, 0, 0, 0, true},
      // Delete sharing plays no part between plain reads and writes.
      {R, SR | SD, R, SR, true},
      {R, SD, R, SR, false},
  };
  const std::string path = dir_.File("share.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "share"));
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.heldAccess << "/" << c.heldShare << " then "
                                    << c.access << "/" << c.share);
    FileHandle held = Open(path, c.heldAccess, c.heldShare, pf::kOpenExisting);
    pf::SetThreadError(0);
    FileHandle second = pf::FileOpen(path.c_str(), c.access, c.share, pf::kOpenExisting);
    EXPECT_EQ(second != nullptr, c.opens);
    if (second) {
      EXPECT_TRUE(pf::FileClose(second));
    } else {
      EXPECT_EQ(pf::GetThreadError(), pf::kErrorSharingViolation);
    }
    EXPECT_TRUE(pf::FileClose(held));
  }
}

TEST_F(PlatformFileTest, SharingIsCheckedAgainstEveryHandleBeforeTruncating) {
  const std::string path = dir_.File("t.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "keep me"));
  FileHandle a = Open(path, R, SR | SW, pf::kOpenExisting);
  FileHandle b = Open(path, R, SR, pf::kOpenExisting);  // denies writers
  // a would allow it, b does not: refused, and nothing is truncated.
  ExpectOpenFails(path, RW, SR | SW, pf::kCreateAlways, pf::kErrorSharingViolation);
  ExpectOpenFails(path, W, SR | SW, pf::kTruncateExisting, pf::kErrorSharingViolation);
  EXPECT_EQ(Size(a), 7u);
  EXPECT_TRUE(pf::FileClose(b));
  FileHandle c = Open(path, RW, SR | SW, pf::kCreateAlways);
  EXPECT_EQ(Size(a), 0u);
  EXPECT_TRUE(pf::FileClose(c));
  EXPECT_TRUE(pf::FileClose(a));

  // Deleting needs every handle with read or write access to share delete.
  FileHandle d = Open(path, R, SR | SD, pf::kOpenExisting);
  FileHandle noAccess = Open(path, 0, 0, pf::kOpenExisting);
  FileHandle e = Open(path, R, SR, pf::kOpenExisting);
  pf::SetThreadError(0);
  EXPECT_FALSE(pf::FileDelete(path.c_str()));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorSharingViolation);
  EXPECT_TRUE(pf::FileClose(e));
  EXPECT_TRUE(pf::FileDelete(path.c_str()));
  EXPECT_TRUE(pf::FileClose(noAccess));
  EXPECT_TRUE(pf::FileClose(d));
  EXPECT_FALSE(nqtest::FileExists(path));  // (Win32 removes the name at the last close)
}

TEST_F(PlatformFileTest, FaultSeamFailsTheChosenCall) {
  const std::string path = dir_.File("fault.bin");
  // The second open fails with the armed error; the ones before and after do not.
  pf::InjectFault(Call::kCreateFile, 2, pf::kErrorTooManyOpenFiles);
  FileHandle h = Open(path, RW, SR | SW, pf::kCreateAlways);
  ExpectOpenFails(path, R, SR | SW, pf::kOpenExisting, pf::kErrorTooManyOpenFiles);
  FileHandle h3 = Open(path, R, SR | SW, pf::kOpenExisting);
  EXPECT_EQ(pf::FaultCallsSeen(Call::kCreateFile), 3);
  EXPECT_TRUE(pf::FileClose(h3));

  // The third write fails: disk full, nothing written, the file stays as it was.
  pf::InjectFault(Call::kWriteFile, 3, pf::kErrorDiskFull);
  uint32_t done = 0;
  EXPECT_TRUE(pf::FileWrite(h, "aa", 2, &done));
  EXPECT_TRUE(pf::FileWrite(h, "bb", 2, &done));
  done = 77;
  EXPECT_FALSE(pf::FileWrite(h, "cc", 2, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorDiskFull);
  EXPECT_TRUE(pf::FileWrite(h, "dd", 2, &done));
  EXPECT_EQ(Size(h), 6u);

  // Sticky: every read fails until cleared.
  pf::InjectFault(Call::kReadFile, 1, pf::kErrorInvalidFunction, true);
  char buffer[8];
  EXPECT_TRUE(pf::FileSeek(h, 0, pf::kFileBegin, nullptr));
  EXPECT_FALSE(pf::FileRead(h, buffer, 2, &done));
  EXPECT_FALSE(pf::FileRead(h, buffer, 2, &done));
  pf::ClearFaults();
  EXPECT_TRUE(pf::FileRead(h, buffer, 2, &done));
  EXPECT_EQ(std::string(buffer, 2), "aa");

  // Each of the other calls, once.
  uint64_t value = 0;
  pf::InjectFault(Call::kSetFilePointer, 1, pf::kErrorInvalidParameter);
  EXPECT_FALSE(pf::FileSeek(h, 0, pf::kFileBegin, &value));
  pf::InjectFault(Call::kGetFileSize, 1, pf::kErrorInvalidHandle);
  EXPECT_FALSE(pf::FileGetSize(h, &value));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorInvalidHandle);
  pf::InjectFault(Call::kSetEndOfFile, 1, pf::kErrorDiskFull);
  EXPECT_FALSE(pf::FileSetEnd(h));
  EXPECT_EQ(Size(h), 6u);
  pf::InjectFault(Call::kFlushFileBuffers, 1, pf::kErrorDiskFull);
  EXPECT_FALSE(pf::FileFlush(h));
  EXPECT_TRUE(pf::FileFlush(h));
  // A failed close skips the real one: the handle still works and closes later.
  pf::InjectFault(Call::kCloseHandle, 1, pf::kErrorInvalidHandle);
  EXPECT_FALSE(pf::FileClose(h));
  EXPECT_EQ(Size(h), 6u);
  EXPECT_TRUE(pf::FileClose(h));
  pf::InjectFault(Call::kDeleteFile, 1, pf::kErrorAccessDenied);
  EXPECT_FALSE(pf::FileDelete(path.c_str()));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorAccessDenied);
  EXPECT_TRUE(nqtest::FileExists(path));
  EXPECT_TRUE(pf::FileDelete(path.c_str()));
}

}  // namespace
