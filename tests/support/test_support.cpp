/*
 * Gives each test its own scratch directory and moves whole files between disk and memory; the
 * text forms go through the byte forms, so line ends are never translated.
 */
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace nqtest {

TempDir::TempDir() {
  // Shared by all objects of the process, so two made at the same clock reading still get
  // different names.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    std::ostringstream name;
    name << "nqtest-" << stamp << "-" << counter.fetch_add(1);
    fs::path p = fs::temp_directory_path() / name.str();
    std::error_code ec;
    // True only when this call made the directory; a name already taken leads to another round
    // with the next counter value.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  // A file that cannot be opened yields no bytes, just like an empty one.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadWholeText(const std::string& path) {
  const std::vector<uint8_t> b = ReadWholeFile(path);
  return std::string(b.begin(), b.end());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string DataDir() { return NQ_TEST_DATA_DIR; }

}  // namespace nqtest
