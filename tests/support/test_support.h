// Helpers shared by the test programs: a fresh temporary directory per test, and
// whole-file reads and writes through the C library (independent of nqFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nqtest {

// A new empty directory under the system's temporary directory, removed with all its
// contents when the object goes. Path() ends without a separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + separator + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteWholeFile(const std::string& path, const std::string& text);
// Empty when the file cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
std::string ReadWholeText(const std::string& path);
bool FileExists(const std::string& path);

// The directory of tests/data in the source tree.
std::string DataDir();

}  // namespace nqtest
