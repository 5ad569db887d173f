// The other process of the archive process tests.
//   archive_child crash PATH COUNT   edits PATH, adds a large member that takes the
//                                    room for the rest ("ready SIZE" with the file's
//                                    size), then members m0 ... m(COUNT-1), writing "I"
//                                    after the add of mI has returned; then "done", and
//                                    waits to be killed
//   archive_child hold PATH          edits PATH, writes "editing", waits for a line on
//                                    its standard input, adds the member "late", ends
//                                    the edit, writes "closed" and exits 0
// The temporary directory is the one TMPDIR names. Exit codes above 2 name the step
// that failed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive/memory_file.h"
#include "support/archive_process.h"

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  // One write per line, unbuffered, so that a kill loses no line already said.
  if (::write(1, text.data(), text.size()) < 0) std::_Exit(9);
}

bool Add(nqArchive& archive, const char* path, const std::string& name, const nqtest::Bytes& data) {
  MemoryFile file;
  const nqFileTime time = {2022, 2, 2, 2, 2, 2, 2, 2};
  return file.Assign(name.c_str(), data.data(), static_cast<uint32_t>(data.size()), time) &&
         archive.AddMemoryFile(path, &file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  const char* path = argv[2];
  nqArchive archive;
  if (!archive.EditArchive(path, 0)) return 3;
  if (what == "crash" && argc >= 4) {
    const int count = std::atoi(argv[3]);
    if (!Add(archive, path, "ballast", nqtest::Bytes(nqtest::kBallastSize, 0))) return 4;
    struct stat st;
    if (::stat(path, &st) != 0) return 5;
    Say("ready " + std::to_string(st.st_size));
    for (int i = 0; i < count; ++i) {
      if (!Add(archive, path, nqtest::CrashMemberName(i), nqtest::CrashMember(i))) return 6;
      Say(std::to_string(i));
    }
    Say("done");
    for (;;) ::pause();
  }
  if (what == "hold") {
    Say("editing");
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 7;
    if (!Add(archive, path, "late", nqtest::Bytes(1000, 'L'))) return 8;
    archive.CloseAllArchives();
    Say("closed");
    return 0;
  }
  return 2;
}
