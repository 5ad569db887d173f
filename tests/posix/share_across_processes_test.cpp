// Share modes hold between processes as well: the probe (another process) opens the
// file while this one holds it, and the other way round.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace {

namespace pf = nq::platform;
constexpr uint32_t R = pf::kGenericRead;
constexpr uint32_t W = pf::kGenericWrite;
constexpr uint32_t SR = pf::kFileShareRead;
constexpr uint32_t SW = pf::kFileShareWrite;
constexpr uint32_t SD = pf::kFileShareDelete;

// Prints bare hex digits without 0x, the form the probe parses back with strtoul in base 16: 26
// becomes "1a". A 32-bit value needs at most 8 digits and a terminator, so b has room.
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// Runs the probe; returns its exit status.
int Probe(const std::string& args) {
  // The command goes through the shell, which splits it at spaces, so a path passed in args must
  // hold no spaces or shell characters. The result is a wait status to be unpacked; -1 means the
  // shell did not exit normally.
  const int status = std::system((std::string(NQ_SHARE_PROBE) + " " + args).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One pair of opens: the holder's access and share, then the second opener's, and whether the
// second succeeds.
struct ShareCase {
  uint32_t heldAccess, heldShare, access, share;
  bool opens;
};

// Each side's access must be allowed by the other side's share. In the fourth row the holder
// permits reading, but the newcomer's SR does not permit the holder's W, so it is refused. The
// last row holds with no access, which conflicts with nothing even though it shares nothing.
const ShareCase kCases[] = {
    {R, SR, R, SR, true},
    {R, SR, W, SR | SW, false},
    {R, SR | SW, R, 0, false},
    {R | W, SR | SW, R, SR, false},
    {R | W, SR | SW, R, SR | SW, true},
    {W, SW, W, SW, true},
    {W, SR | SW, R, SR, false},
    {0, 0, R, 0, true},
};

TEST(ShareAcrossProcessesTest, AnotherProcessIsRefusedAsWin32Would) {
  nqtest::TempDir dir;
  const std::string path = dir.File("shared.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "data"));
  for (const ShareCase& c : kCases) {
    SCOPED_TRACE(Hex(c.heldAccess) + "/" + Hex(c.heldShare) + " then " + Hex(c.access) + "/" +
                 Hex(c.share));
    pf::FileHandle held = pf::FileOpen(path.c_str(), c.heldAccess, c.heldShare, pf::kOpenExisting);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(Probe("open " + path + " " + Hex(c.access) + " " + Hex(c.share)),
              c.opens ? 0 : static_cast<int>(pf::kErrorSharingViolation));
    EXPECT_TRUE(pf::FileClose(held));
  }
  // Read and write with no sharing would clash with a handle left over from the loop that has
  // either access.
  EXPECT_EQ(Probe("open " + path + " " + Hex(R | W) + " 0"), 0);  // all released
}

TEST(ShareAcrossProcessesTest, ThisProcessIsRefusedWhileAnotherHolds) {
  nqtest::TempDir dir;
  const std::string path = dir.File("held.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "data"));
  for (const ShareCase& c : kCases) {
    SCOPED_TRACE(Hex(c.heldAccess) + "/" + Hex(c.heldShare) + " then " + Hex(c.access) + "/" +
                 Hex(c.share));
    const std::string ready = path + ".ready";
    // A marker left by the previous round would end the wait below before the new probe holds the
    // file.
    std::remove(ready.c_str());
    const std::string command = std::string(NQ_SHARE_PROBE) + " hold " + path + " " +
                                Hex(c.heldAccess) + " " + Hex(c.heldShare);
    // Mode "w" makes the pipe the probe's standard input, so the probe holds the file until pclose
    // ends that input.
    std::FILE* child = popen(command.c_str(), "w");
    ASSERT_NE(child, nullptr);
    // Gives up after 10000 sleeps of 1 ms, so a probe that never opens the file fails the test
    // instead of hanging it.
    for (int i = 0; i < 10000 && !nqtest::FileExists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(nqtest::FileExists(ready));
    pf::FileHandle h = pf::FileOpen(path.c_str(), c.access, c.share, pf::kOpenExisting);
    EXPECT_EQ(h != nullptr, c.opens);
    if (h) {
      pf::FileClose(h);
    } else {
      EXPECT_EQ(pf::GetThreadError(), pf::kErrorSharingViolation);
    }
    // Truncation is refused too, and leaves the data.
    if (!c.opens) {
      // W is added because truncating needs write access. Reading the text back shows that the
      // refusal came before any data was cut.
      EXPECT_EQ(pf::FileOpen(path.c_str(), c.access | W, c.share, pf::kTruncateExisting), nullptr);
      EXPECT_EQ(nqtest::ReadWholeText(path), "data");
    }
    // Also waits for the probe to exit, so its hold is gone before the next round.
    EXPECT_EQ(pclose(child), 0);
  }
}

TEST(ShareAcrossProcessesTest, DeleteNeedsEveryProcessToShareDelete) {
  nqtest::TempDir dir;
  const std::string path = dir.File("del.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "data"));
  pf::FileHandle h = pf::FileOpen(path.c_str(), R, SR, pf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Probe("delete " + path), static_cast<int>(pf::kErrorSharingViolation));
  EXPECT_TRUE(pf::FileClose(h));
  h = pf::FileOpen(path.c_str(), R, SR | SD, pf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Probe("delete " + path), 0);
  EXPECT_TRUE(pf::FileClose(h));
  // Checked after the close, since under Win32 rules a deleted file's name may last until its last
  // handle closes.
  EXPECT_FALSE(nqtest::FileExists(path));
}

// Neither an open nor the delete check (which looks at the other processes' markers
// through a descriptor of its own) may wait for a FIFO's writer.
TEST(ShareAcrossProcessesTest, AFifoWithNoWriterBlocksNeitherOpenNorDelete) {
  nqtest::TempDir dir;
  const std::string path = dir.File("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A plain blocking open for reading would wait here forever, so a regression shows as a hang
  // rather than a failed check.
  pf::FileHandle h = pf::FileOpen(path.c_str(), R, SR | SW | SD, pf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(pf::FileClose(h));
  EXPECT_TRUE(pf::FileDelete(path.c_str()));
  EXPECT_FALSE(nqtest::FileExists(path));
}

}  // namespace
