// graphfile-pack: the verbs and what they share (options, messages, progress, the
// archive's names). Each verb returns the process's exit code: 0 on success, 1 on a
// failure, 2 on a usage error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileio/nq_file.h"
#include "glob.h"

class nqArchive;

namespace nqpack {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct Options {
  std::string verb;
  std::vector<std::string> args;  // the operands, in order
  bool haveSlots = false;
  uint32_t slots = 0;
  uint32_t flag = 0;
  std::string dirPrefix;
  NameFilter filter;
  std::string embedHost;
  unsigned jobs = 0;  // 0: every core
  bool haveTime = false;
  nqFileTime time = {};
  bool longList = false;
  bool json = false;
  std::string outDir;
  bool overwrite = false;
  std::string repairFrom;
  uint32_t offset = 0;
};

// Verbs.
int Create(const Options& o);
int Add(const Options& o);
int List(const Options& o);
int Extract(const Options& o);
int Cat(const Options& o);
int Verify(const Options& o);
int Copy(const Options& o);
int Info(const Options& o);
int Repair(const Options& o);

// ---- Shared -----------------------------------------------------------------------------

// "graphfile-pack: SUBJECT: reason" on standard error.
void Fail(const std::string& subject, const std::string& reason);
void Warn(const std::string& subject, const std::string& reason);
// A line on standard output (below a progress bar, when one is drawn).
void Print(const std::string& line);
// A few words for a Win32 error number.
std::string ErrorText(uint32_t error);
// Why an archive cannot be opened for reading or editing (from the file and its bytes).
std::string WhyNotOpened(const std::string& path);

// The worker count for -j: the option, or every core.
unsigned Jobs(const Options& o);

// The names in the archive's "(filelist)", in the order of adding; false when the
// archive has no file list (or it cannot be read).
bool ReadFileList(nqArchive& archive, std::vector<std::string>* names);

// Selects names by operands: an operand with * ? [ is a glob (glob.h); any other names
// one member exactly (letters in either case, '/' and '\' alike). Operands that select
// nothing are returned in *unmatched. No operands select every name.
std::vector<std::string> Select(const std::vector<std::string>& names,
                                const std::vector<std::string>& operands,
                                std::vector<std::string>* unmatched);

// "2025-01-15T08:30:00Z".
std::string FormatTime(const nqFileTime& t);

// A progress bar on standard error, drawn only when standard error is a terminal; the
// tool's messages and Print take it off the line and put it back below them. Done
// ends it for good.
class Progress {
 public:
  Progress(const char* what, uint64_t total);
  ~Progress();
  void Update(uint64_t done);
  void Done();

 private:
  const char* what_;
  uint64_t total_;
  bool shown_;
  int last_;
};

// The default slot count of an archive for `members` members: one more for the file
// list, and a quarter more (at least 16) as room to grow.
uint32_t DefaultSlots(size_t members);

}  // namespace nqpack
