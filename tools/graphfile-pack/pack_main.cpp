// graphfile-pack: packs files into the library's archives, lists, extracts, checks and
// copies their members. See Usage() and each verb's help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pack_time.h"
#include "pack_tool.h"

namespace nqpack {
namespace {

// Shown for a plain --help and for help on an unknown verb. The verb list in it is kept by hand,
// so a new row in kVerbs needs a line here too.
const char kUsage[] =
    "usage: graphfile-pack VERB [options] ARGS...\n"
    "\n"
    "Packs files and folders into archives and takes them out again.\n"
    "\n"
    "verbs:\n"
    "  create ARCHIVE [PATH...]        pack files and whole folders into a new archive\n"
    "  add ARCHIVE PATH...             add files and folders to an archive\n"
    "  list ARCHIVE [GLOB...]          list the members (-l for details, --json)\n"
    "  extract ARCHIVE [MEMBER|GLOB...] unpack members below -C DIR (default: here)\n"
    "  cat ARCHIVE MEMBER              write one member to standard output\n"
    "  verify ARCHIVE [MEMBER|GLOB...] check digests and that every block inflates\n"
    "  copy SRC DST MEMBER|GLOB...     copy members into another archive, not recoded\n"
    "  info ARCHIVE                    the header, slots, data area and unused bytes\n"
    "  repair ARCHIVE                  put right what an interrupted edit left behind\n"
    "\n"
    "A MEMBER is a member's whole name, '/' or '\\' and letters in either case; a GLOB\n"
    "has * ? or [...] in it. 'graphfile-pack VERB --help' explains a verb and its\n"
    "options; '--' ends the options.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// A row describes a verb to both main and Parse: main finds it by name and calls `run`, and Parse
// checks the operand count and the options against it. A new option needs its exact spelling in
// `options` and a branch in Parse; with only the first, it would be accepted with a value and have
// no effect.
struct Verb {
  const char* name;
  int (*run)(const Options&);
  int minArgs, maxArgs;  // operands; -1: any number
  const char* options;   // the options the verb takes, space-separated
  const char* help;
};

// main prints this after a verb's own help when the verb takes --mtime, which create and add do,
// so the two share one text.
const char kStoreHelp[] =
    "  --dir PREFIX     put the members below PREFIX in the archive\n"
    "  --include GLOB   store only files whose path below PATH matches (repeatable)\n"
    "  --exclude GLOB   leave out files and folders whose path matches (repeatable;\n"
    "                   it wins over --include)\n"
    "  -j N             code blocks on N threads (default: every core); the archive\n"
    "                   is the same byte for byte whatever N is\n"
    "  --mtime TIME     give every member this time: ISO 8601 in UTC such as\n"
    "                   2025-01-15T08:30:00Z, or @SECONDS since 1970; without it,\n"
    "                   SOURCE_DATE_EPOCH is honoured, else each file's own time\n"
    "Members are named by their path relative to each PATH given, joined with '\\'\n"
    "(a file given by itself is named by its file name), at most 259 bytes. A name\n"
    "cannot start with '.': the dots that start a name's first folder are dropped\n"
    "(.git\\x becomes git\\x), and a file whose own name starts with '.' directly in\n"
    "a PATH given cannot be stored and is reported. Folders are walked depth-first\n"
    "with names in byte order, so the same tree and time give the same archive.\n"
    "Globs: * within a name, ** across folders, ?, [abc]; a glob without a separator\n"
    "matches the last part of the path. Symbolic links to folders are not followed.\n";

// The operand counts include the archive itself: copy asks for 3, which are SRC, DST and at least
// one member, and cat for exactly 2. An empty option string makes Parse refuse options for that
// verb.
const Verb kVerbs[] = {
    {"create", Create, 1, -1, "--slots --flag --dir --include --exclude --embed -j --mtime",
     "usage: graphfile-pack create ARCHIVE [PATH...] [options]\n"
     "Creates ARCHIVE (replacing it) and packs the files and folders given.\n"
     "  --slots N        the number of member slots, fixed for good (default: the\n"
     "                   members, one for the file list, and a quarter more, at least\n"
     "                   16 more, as room to grow)\n"
     "  --flag N         the archive's flag word, decimal or 0x hex (default 0)\n"
     "  --embed HOST     write ARCHIVE as a copy of HOST with the archive after it\n"
     "                   (and its trailer); HOST itself is not changed\n"},
    {"add", Add, 2, -1, "--dir --include --exclude -j --mtime",
     "usage: graphfile-pack add ARCHIVE PATH... [options]\n"
     "Adds files and folders to ARCHIVE. A name already in it is an error.\n"},
    {"list", List, 1, -1, "-l --json",
     "usage: graphfile-pack list ARCHIVE [GLOB...] [options]\n"
     "Lists the members named in the archive's file list, in the order of adding.\n"
     "  -l               columns: size, stored size, stored size as a percentage of\n"
     "                   the size, time (UTC), MD5 digest of the stored blocks, name\n"
     "  --json           one JSON object per member and line, with the keys name,\n"
     "                   size, stored, ratio (stored / size), time and md5\n"
     "A member listed but not found by its name is reported, and the exit status is 1.\n"},
    {"extract", Extract, 1, -1, "-C -j --overwrite",
     "usage: graphfile-pack extract ARCHIVE [-C DIR] [MEMBER|GLOB...] [options]\n"
     "Unpacks the members (all of them by default) below DIR.\n"
     "  -C DIR           the target folder (made when missing; default: here)\n"
     "  -j N             unpack on N threads (default: every core)\n"
     "  --overwrite      replace files that exist (never links or folders); without\n"
     "                   it a file that exists is reported and left alone\n"
     "Names that would leave DIR are refused: '..' parts, absolute names, drive\n"
     "letters, UNC names, device names such as CON, and paths through symbolic links\n"
     "below DIR (DIR itself may be a link to a folder). '/' and '\\' both separate.\n"
     "Members that share blocks are warned about, and the output is capped at what\n"
     "the archive's blocks can honestly hold.\n"},
    {"cat", Cat, 2, 2, "",
     "usage: graphfile-pack cat ARCHIVE MEMBER\n"
     "Writes the member's bytes to standard output. Exit status 1 when there is no\n"
     "such member or its data is damaged (what was written by then stays written).\n"},
    {"verify", Verify, 1, -1, "",
     "usage: graphfile-pack verify ARCHIVE [MEMBER|GLOB...]\n"
     "Checks each member's MD5 digest and that every block inflates to its size.\n"
     "Lists what failed, and what could not be checked; exit 1 if anything did.\n"},
    {"copy", Copy, 3, -1, "--slots",
     "usage: graphfile-pack copy SRC DST MEMBER|GLOB... [options]\n"
     "Copies members block by block, without recoding, from SRC into DST (created\n"
     "when missing; nothing is made when no member is selected). A name already in\n"
     "DST is reported and not copied.\n"
     "  --slots N        the slot count of a new DST (default as for create)\n"},
    {"info", Info, 1, 1, "",
     "usage: graphfile-pack info ARCHIVE\n"
     "Shows the header, the embedded base (0 for an archive that is a file of its\n"
     "own), slots used and free, the data area and the bytes in it that no member\n"
     "references (left by failed adds or by edits that were cut short).\n"},
    {"repair", Repair, 1, 1, "--from --offset",
     "usage: graphfile-pack repair ARCHIVE [options]\n"
     "Puts right what an edit that was cut short (a crash, a kill) leaves behind:\n"
     "  - a missing file list: restored from the temporary file (NEW*.tmp in the\n"
     "    temporary folder) that the edit left, which is then deleted;\n"
     "  - a header whose archive size does not match the file, so that the archive\n"
     "    does not open.\n"
     "It changes nothing unless the header is valid otherwise and every member's\n"
     "blocks lie whole inside the file (a file cut short in a download is refused:\n"
     "its lost data cannot be restored). The archive then ends right behind the\n"
     "furthest block a member uses: bytes after it, which no member references\n"
     "(room the edit had taken ahead, an add that never finished), are cut off, the\n"
     "header's size is set to that end, and an embedded archive's trailer is\n"
     "written behind it. No member's bytes are moved or changed, and the bytes of a\n"
     "host file before the archive are never touched.\n"
     "  --from FILE      take the file list from FILE instead of searching for it\n"
     "  --offset BASE    the archive starts at BASE inside its file\n"},
};

// Names are compared exactly, case included. The pointer leads into the static table, so it stays
// valid for the whole run; null means an unknown verb.
const Verb* FindVerb(const std::string& name) {
  for (const Verb& v : kVerbs) {
    if (name == v.name) return &v;
  }
  return nullptr;
}

bool Takes(const Verb& v, const std::string& option) {
  // The spaces around both strings make the search match whole words: "--slot" is not found in "
  // --slots --flag ", because a space would have to follow the t.
  const std::string list = std::string(" ") + v.options + " ";
  return list.find(" " + option + " ") != std::string::npos;
}

// Returns the exit status so that a caller can report and leave in one statement. Parse passes it
// on to main, which tells it from -1, the value for success. `v` may be null when no verb is
// known.
int Usage(const std::string& message, const Verb* v) {
  std::fprintf(stderr, "graphfile-pack: %s\n", message.c_str());
  if (v) {
    std::fprintf(stderr, "usage: see 'graphfile-pack %s --help'\n", v->name);
  } else {
    std::fprintf(stderr, "usage: graphfile-pack VERB [options] ARGS... (see --help)\n");
  }
  return kExitUsage;
}

bool Number(const std::string& s, uint32_t* out) {
  // Ten characters are enough for 4294967295 and for 0xFFFFFFFF, and they keep v far from
  // overflowing 64 bits. Longer input is refused even if the extra characters are leading zeros.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  // "0x" alone has size 2, goes to the decimal branch and fails there at the x. For 0x1F, v
  // becomes 1 and then 1 * 16 + 15 = 31.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      const int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  // Ten decimal digits can pass 32 bits, as 4294967296 does; *out stays untouched then, as in the
  // other failures.
  if (v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Returns -1 when `o` is filled, or the exit status of an error that is already reported; main
// relies on the sign to tell them apart. Options and operands may be mixed in any order, and `o`
// can be half filled after an error.
int Parse(int argc, char** argv, const Verb& v, Options* o) {
  bool operandsOnly = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // A single "-" and an empty string count as operands, as does everything after "--".
    if (operandsOnly || a.size() < 2 || a[0] != '-') {
      o->args.push_back(a);
      continue;
    }
    if (a == "--") {
      operandsOnly = true;
      continue;
    }
    // The option is split into a name and a value: --slots=20 gives --slots and 20, and -j8 gives
    // -j and 8. haveValue is kept apart from the text because --dir= has a value that is empty,
    // and then the next argument must not be taken for it.
    std::string name = a, value;
    bool haveValue = false;
    if (a.compare(0, 2, "--") == 0) {
      const size_t eq = a.find('=');
      // The first '=' splits, so --from=a=b has the value a=b. The short form knows no '=': -j=8
      // gives "=8", which Number refuses.
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        haveValue = true;
      }
    } else if (a.size() > 2) {  // -j8, -Cdir
      name = a.substr(0, 2);
      value = a.substr(2);
      haveValue = true;
    }
    if (!Takes(v, name)) {
      if (name == "-l" && a.size() > 2) return Usage("unknown option '" + a + "'", &v);
      return Usage(std::string("'") + v.name + "' takes no option '" + name + "'", &v);
    }
    // These three stand alone. They leave the loop body before the step that fetches a value, so
    // the argument after them stays an operand or an option of its own.
    const bool flagOnly = name == "-l" || name == "--json" || name == "--overwrite";
    if (flagOnly) {
      if (haveValue) return Usage("'" + name + "' takes no value", &v);
      if (name == "-l") o->longList = true;
      if (name == "--json") o->json = true;
      if (name == "--overwrite") o->overwrite = true;
      continue;
    }
    if (!haveValue) {
      if (i + 1 >= argc) return Usage("'" + name + "' needs a value", &v);
      // The next argument is taken as it is, even when it starts with '-': -C --overwrite makes
      // --overwrite the folder. Moving i on keeps the loop from reading it a second time.
      value = argv[++i];
    }
    uint32_t n = 0;
    if (name == "--slots" || name == "--flag" || name == "-j" || name == "--offset") {
      if (!Number(value, &n))
        return Usage("'" + name + "' needs a whole number, not '" + value + "'", &v);
      if (name == "--slots") {
        // haveSlots tells a given 0 from no --slots at all.
        o->haveSlots = true;
        o->slots = n;
      } else if (name == "--flag") {
        o->flag = n;
      } else if (name == "--offset") {
        o->offset = n;
      } else {
        // 0 is refused because Jobs reads it as not given and would use the hardware's thread
        // count.
        if (n == 0 || n > 1024) return Usage("-j needs a number of threads from 1 to 1024", &v);
        o->jobs = n;
      }
    } else if (name == "--dir") {
      o->dirPrefix = value;
    } else if (name == "--include") {
      // Include and exclude patterns add up when the option is repeated; for the options with a
      // single value the last one wins.
      o->filter.include.push_back(value);
    } else if (name == "--exclude") {
      o->filter.exclude.push_back(value);
    } else if (name == "--embed") {
      o->embedHost = value;
    } else if (name == "-C") {
      o->outDir = value;
    } else if (name == "--from") {
      o->repairFrom = value;
    } else if (name == "--mtime") {
      std::string error;
      if (!ParseTime(value, &o->time, &error)) return Usage("--mtime: " + error, &v);
      o->haveTime = true;
    }
  }
  const int n = static_cast<int>(o->args.size());
  if (n < v.minArgs) return Usage(std::string("'") + v.name + "' needs more operands", &v);
  if (v.maxArgs >= 0 && n > v.maxArgs) {
    return Usage(
        std::string("'") + v.name + "' takes at most " + std::to_string(v.maxArgs) + " operand(s)",
        &v);
  }
  // An explicit --mtime wins over the environment. Verbs that take no --mtime do not look at the
  // variable here, so a malformed value does not stop list or verify.
  if (!o->haveTime && Takes(v, "--mtime")) {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
      std::string error;
      if (!ParseEpoch(epoch, &o->time, &error)) return Usage("SOURCE_DATE_EPOCH: " + error, &v);
      o->haveTime = true;
    }
  }
  return -1;
}

}  // namespace
}  // namespace nqpack

// Help is settled first, then the verb, then the options, and only then does the verb run. The
// status is kExitOk for help, kExitUsage for a bad command line, and otherwise what the verb
// returns.
int main(int argc, char** argv) {
  using namespace nqpack;
  if (argc < 2) return Usage("no verb given", nullptr);
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    // An unknown verb after help is not an error: the general text is printed instead.
    if (argc > 2 && FindVerb(argv[2])) {
      std::fputs(FindVerb(argv[2])->help, stdout);
      return kExitOk;
    }
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const Verb* v = FindVerb(first);
  if (v == nullptr) return Usage("unknown verb '" + first + "'", nullptr);
  // Runs before Parse so that "create --help" works without the archive operand that Parse would
  // ask for. It stops at "--", since what follows is an operand: "cat ARCHIVE -- --help" asks for
  // the member named --help.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(v->help, stdout);
      if (Takes(*v, "--mtime")) std::fputs(kStoreHelp, stdout);
      return kExitOk;
    }
  }
  Options o;
  o.verb = v->name;
  const int parsed = Parse(argc, argv, *v, &o);
  if (parsed >= 0) return parsed;
  return v->run(o);
}
