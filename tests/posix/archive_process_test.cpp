// Archives and other processes (POSIX): a child killed with SIGKILL at random moments
// while it adds members, and a second process that tries to edit or open an archive
// while an edit holds it.
#include "support/archive_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "support/archive_builder.h"
#include "support/archive_write_support.h"

extern char** environ;

namespace {

using namespace nqtest;

// A child process with a pipe to its standard input and one from its standard output.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, NQ_ARCHIVE_CHILD, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(toChild_);
    ::close(fromChild_);
  }
  bool Started() const { return pid_ > 0; }

  // The next line the child wrote, without its newline; false at the end.
  bool ReadLine(std::string* line) {
    line->clear();
    char c;
    for (;;) {
      const ssize_t n = ::read(fromChild_, &c, 1);
      if (n <= 0) return !line->empty();
      if (c == '\n') return true;
      *line += c;
    }
  }
  void Tell(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // The exit status, or -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

using ProcessTest = ArchiveWriteTest;

TEST_F(ProcessTest, AKilledEditLeavesAnArchiveThatOpensWithEveryMemberAdded) {
  constexpr int kRounds = 40;
  constexpr int kMembers = 400;
  const Bytes old = Compressible(20000, 99);
  const Bytes host = Noise(4096, 98);
  std::mt19937 random(20240229);  // fixed: the same kill moments on every run
  int kills = 0, midway = 0, checked = 0, lost = 0, recordsKept = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool embedded = round % 2 == 1;
    const std::string path = dir_.File("crash" + std::to_string(round) + ".nqa");
    ArchiveBuilder builder(kMembers + 8);
    builder.Add("old", old);
    ASSERT_TRUE(WriteWholeFile(path, embedded ? builder.BuildIn(host) : builder.Build()));

    Child child({"archive_child", "crash", path, std::to_string(kMembers)});
    ASSERT_TRUE(child.Started());
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ(line.compare(0, 6, "ready "), 0) << line;
    const uint64_t readySize = std::stoull(line.substr(6));
    // A random moment while the members go in (the adds take some 100 ms to 1 s).
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
    child.Kill();
    int reported = -1;
    bool done = false;
    while (child.ReadLine(&line)) {
      if (line == "done") {
        done = true;
      } else {
        reported = std::stoi(line);
      }
    }
    EXPECT_EQ(child.Wait(), -1);
    ++kills;
    if (!done) ++midway;

    // Nothing grew the file after the large member took its room.
    EXPECT_EQ(FileSize(path), readySize);
    nqArchive reader;
    ASSERT_TRUE(reader.OpenArchive(path.c_str(), 0));
    std::vector<std::pair<std::string, Bytes>> expected = {{"old", old}};
    for (int i = 0; i <= reported; ++i) expected.emplace_back(CrashMemberName(i), CrashMember(i));
    // The member after the last one reported may be in as well, whole.
    if (void* next = reader.OpenMember(CrashMemberName(reported + 1).c_str(), nullptr)) {
      reader.CloseMember(next);
      expected.emplace_back(CrashMemberName(reported + 1), CrashMember(reported + 1));
    }
    for (const auto& [name, data] : expected) {
      Bytes back;
      const bool same = ReadAll(reader, name.c_str(), &back) && back == data &&
                        reader.VerifyMember(path.c_str(), name.c_str());
      EXPECT_TRUE(same) << name;
      ++checked;
      if (!same) ++lost;
    }
    EXPECT_EQ(reader.OpenMember("(filelist)", nullptr), nullptr);
    // The large member: its digest checks every payload byte.
    EXPECT_TRUE(reader.VerifyMember(path.c_str(), "ballast"));
    ++checked;

    // The names of the edit are kept in its filelist file, in the order of adding.
    const std::vector<std::string> lists = TemporaryLists(tmp_);
    ASSERT_EQ(lists.size(), 1u);
    const std::string listPath = tmp_ + "/" + lists[0];
    const Bytes records = ReadWholeFile(listPath);
    ASSERT_GE(records.size(), 260u * (reported + 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records[0])), "old");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records[260])), "ballast");
    for (int i = 0; i <= reported; ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records[260 * (i + 2)])),
                CrashMemberName(i));
    }
    recordsKept += reported + 3;
    std::remove(listPath.c_str());
    if (HasFatalFailure()) return;
  }
  std::printf(
      "[ crash    ] rounds %d, kills %d (%d before the last add), members checked %d, "
      "lost %d, file-list records kept %d\n",
      kRounds, kills, midway, checked, lost, recordsKept);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(midway, kRounds / 2);
}

TEST_F(ProcessTest, AnotherProcessCannotEditOrOpenWhileAnEditLasts) {
  const std::string path = Create("held.nqa", 8);
  Child child({"archive_child", "hold", path});
  ASSERT_TRUE(child.Started());
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ(line, "editing");
  const Bytes before = ReadWholeFile(path);

  nqArchive editor, reader;
  EXPECT_FALSE(editor.EditArchive(path.c_str(), 0));
  EXPECT_FALSE(reader.OpenArchive(path.c_str(), 0));
  EXPECT_FALSE(reader.AddFile(path.c_str(), path.c_str(), nullptr, "x"));
  EXPECT_EQ(editor.GetArchiveCount(), 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "100 nqArchive::EditArchive(" + path + "):Open file failed!",
                           "100 nqArchive::OpenArchive(" + path + "):Open file failed!",
                           "100 nqArchive::OpenArchive(" + path + "):Open file failed!"}));
  EXPECT_EQ(ReadWholeFile(path), before);  // the losers wrote nothing

  child.Tell("go");
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(line, "closed");
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), 0));
  EXPECT_TRUE(reader.VerifyMember(path.c_str(), "late"));
  reader.CloseAllArchives();
  EXPECT_TRUE(editor.EditArchive(path.c_str(), 0));
}

}  // namespace
