// What the write-side archive tests share: a temporary directory of the test's own for
// the edits' "NEW" files (so that a file left behind is seen, whatever else runs at the
// same time), member contents from memory with fixed times, and whole-archive checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/memory_file.h"
#include "support/archive_fixture.h"

namespace nqtest {

// A fixed member time.
inline nqFileTime Time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 12,
                       uint16_t minute = 0, uint16_t second = 0) {
  // The day of week is stored as given; these tests need not compute it.
  return nqFileTime{year, month, 0, day, hour, minute, second, 0};
}

inline bool SameTime(const nqFileTime& a, const nqFileTime& b) {
  return a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek && a.day == b.day &&
         a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
         a.milliseconds == b.milliseconds;
}

// Points the process's temporary directory (TMPDIR on POSIX, TMP and TEMP on Windows)
// at `dir` while it lives.
class TemporaryDirectoryScope {
 public:
  explicit TemporaryDirectoryScope(const std::string& dir) {
    // A variable that was not set goes back to the directory it stood for, which has
    // the same effect on every reader of the temporary directory.
    std::error_code ec;
    const std::string before = std::filesystem::temp_directory_path(ec).string();
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      const char* old = std::getenv(name);
      saved_.push_back(std::string(name) + "=" + (old != nullptr && old[0] != '\0' ? old : before));
      Put(std::string(name) + "=" + dir);
    }
  }
  ~TemporaryDirectoryScope() {
    for (const std::string& entry : saved_) Put(entry);
  }
  TemporaryDirectoryScope(const TemporaryDirectoryScope&) = delete;
  TemporaryDirectoryScope& operator=(const TemporaryDirectoryScope&) = delete;

 private:
  // putenv keeps the string itself, so every string given to it lives to the end.
  static void Put(const std::string& entry) {
    static std::vector<std::string>* kept = new std::vector<std::string>;
    kept->push_back(entry);
    putenv(&kept->back()[0]);
  }
  std::vector<std::string> saved_;
};

// The files in `dir` whose names begin "NEW" (letters in any case).
inline std::vector<std::string> TemporaryLists(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 3 && (name[0] == 'N' || name[0] == 'n') &&
        (name[1] == 'E' || name[1] == 'e') && (name[2] == 'W' || name[2] == 'w')) {
      found.push_back(name);
    }
  }
  return found;
}

class ArchiveWriteTest : public ArchiveTest {
 protected:
  ArchiveWriteTest() : tmp_(MakeTmp()), scope_(tmp_) {}
  void TearDown() override {
    EXPECT_EQ(TemporaryLists(tmp_), std::vector<std::string>()) << "filelist files left";
    ArchiveTest::TearDown();
  }

  // Adds `bytes` as member `name` of the archive being edited, from a memory file. False
  // also when the memory file cannot take the bytes (an allocation that a test failed).
  static bool Add(nqArchive& archive, const std::string& path, const std::string& name,
                  const Bytes& bytes, const nqFileTime& time) {
    MemoryFile file;
    if (!file.Assign(name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), time) &&
        !bytes.empty()) {
      return false;
    }
    return archive.AddMemoryFile(path.c_str(), &file);
  }

  // A new, empty archive file of `slots` slots.
  std::string Create(const std::string& name, uint32_t slots, uint32_t flag = 0) {
    const std::string path = dir_.File(name);
    nqArchive archive;
    EXPECT_TRUE(archive.CreateArchive(path.c_str(), flag, slots));
    return path;
  }

  std::string tmp_;

 private:
  std::string MakeTmp() {
    const std::string path = dir_.File("tmp");
    std::filesystem::create_directory(path);
    return path;
  }
  TemporaryDirectoryScope scope_;
};

}  // namespace nqtest
