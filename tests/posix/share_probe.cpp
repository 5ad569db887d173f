// The other process of the cross-process share tests.
//   share_probe open PATH ACCESS SHARE   exit 0 when it opens, 32 on a sharing violation
//   share_probe delete PATH              exit 0 when deleted, else the error number
//   share_probe hold PATH ACCESS SHARE   opens, creates PATH.ready, holds the file
//                                        until its standard input ends
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace pf = nq::platform;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  const char* path = argv[2];
  if (what == "delete") {
    return pf::FileDelete(path) ? 0 : static_cast<int>(pf::GetThreadError());
  }
  if (argc < 5) return 2;
  const uint32_t access = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16));
  const uint32_t share = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 16));
  pf::FileHandle h = pf::FileOpen(path, access, share, pf::kOpenExisting);
  if (h == nullptr) return static_cast<int>(pf::GetThreadError());
  if (what == "hold") {
    std::FILE* ready = std::fopen((std::string(path) + ".ready").c_str(), "w");
    if (ready) std::fclose(ready);
    while (std::fgetc(stdin) != EOF) {
    }
  }
  pf::FileClose(h);
  return 0;
}
