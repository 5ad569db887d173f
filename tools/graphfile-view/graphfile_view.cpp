// graphfile-view: decodes a TGA image through the graphfile module and writes it as PNG.
//
// The viewer is a host like any other: it loads the module by path (by default the one
// beside its own executable), hands it a registry of its own, and uses nothing but the
// module's exports and the IGraphFile interface. It links nothing of the base library
// and knows the module only through the SDK header, graphfile/graphfile.h; the TGA
// format's constants come from image/tga_format.h, which holds nothing else.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "graphfile/graphfile.h"
#include "host_loader.h"
#include "image/tga_format.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

using graphfile::ClassInfo;
using graphfile::IGraphFile;
using graphfile::IICF;
using graphfile::IInterface;
using graphfile::InterfaceId;
using graphfile::kNoInterfaceId;
using graphfile::SurfaceDesc;

constexpr const char* kUsage =
    "usage: graphfile-view [options] IMAGE.tga OUT.png\n"
    "       graphfile-view --info [options] IMAGE.tga [OUT.png]\n"
    "       graphfile-view --archive PACK [options] NAME OUT.png\n"
    "\n"
    "Decodes IMAGE.tga through the graphfile module and writes OUT.png.\n"
    "\n"
    "options:\n"
    "  --565          decode into a 16-bit 5-6-5 surface, expanded back to 8 bits per\n"
    "                 channel in the PNG (default: a 24-bit surface)\n"
    "  --alpha        write the alpha plane as a grey PNG\n"
    "  --info         print width, height, image type, depth and descriptor bits, read\n"
    "                 from the file's header; OUT.png is then optional\n"
    "  --archive PACK mount the archive PACK (made by graphfile-pack): a name not found\n"
    "                 on disk is read from its members, such as 'img\\a.tga'\n"
    "  --root DIR     the module's root directory: names not found as given are\n"
    "                 looked for under DIR\n"
    "  --log FILE     have the module write its diagnostics to FILE\n"
    "  --level N      the lowest severity written to the log (default 1; 50 warnings,\n"
    "                 100 errors); takes effect with --log\n"
    "  --module PATH  the module to load (default: the one beside this program, or\n"
    "                 the installed one)\n"
    "  --help         this text\n"
    "\n"
    "exit status: 0 written; 1 the image cannot be read, is rejected or cannot be\n"
    "written; 2 wrong usage; 3 the module cannot be loaded.\n";

// These values are the exit statuses that kUsage promises to users, so a change here needs the
// same change in that text.
enum ExitCode { kOk = 0, kImageFailed = 1, kUsageError = 2, kModuleFailed = 3 };

enum class Mode { kColour24, kColour565, kAlpha };

// An empty string in any of these fields means that the option or name was not given; Run and
// Decode test for that instead of keeping separate flags.
struct Options {
  Mode mode = Mode::kColour24;
  bool info = false;
  std::string root, log, module, image, out, archive;
  // Every int is an acceptable level, so no value of `level` can stand for "not given"; this flag
  // tells Run whether to call setReportLevel at all.
  bool haveLevel = false;
  int level = 1;
};

// Both strings are passed to fprintf whatever the format holds. A format may use none, one or two
// %s, since C ignores surplus arguments, but no third one and no other conversion. User text
// belongs in `a` and `b`, not in the format.
void Fail(const char* format, const std::string& a = "", const std::string& b = "") {
  std::fprintf(stderr, "graphfile-view: ");
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "\n");
}

// Parses the command line; returns -1 to go on, or the exit code to stop with.
int Parse(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves `i` past it, so the loop doesn't see
    // it again. The value is not inspected: in "--level -5" the "-5" is the level, not an unknown
    // option.
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) {
        Fail("%s needs a value (see --help)", arg);
        return false;
      }
      *into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kOk;
    } else if (arg == "--565") {
      o->mode = Mode::kColour565;
    } else if (arg == "--alpha") {
      o->mode = Mode::kAlpha;
    } else if (arg == "--info") {
      o->info = true;
    } else if (arg == "--root") {
      if (!value(&o->root)) return kUsageError;
    } else if (arg == "--archive") {
      if (!value(&o->archive)) return kUsageError;
    } else if (arg == "--log") {
      if (!value(&o->log)) return kUsageError;
    } else if (arg == "--module") {
      if (!value(&o->module)) return kUsageError;
    } else if (arg == "--level") {
      std::string text;
      if (!value(&text)) return kUsageError;
      char* end = nullptr;
      errno = 0;
      const long level = std::strtol(text.c_str(), &end, 10);
      // An empty text needs its own test because strtol then stops at the terminator, just as it
      // does after a good number. "12x" stops at 'x' and is refused. errno catches what overflows
      // a long, and the INT32 comparisons what fits a 64-bit long but not an int.
      if (text.empty() || *end != '\0' || errno != 0 || level < INT32_MIN || level > INT32_MAX) {
        Fail("--level needs a whole number, not '%s'", text);
        return kUsageError;
      }
      o->level = static_cast<int>(level);
      o->haveLevel = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Fail("unknown option '%s' (see --help)", arg);
      return kUsageError;
    } else {
      // A lone "-" also ends up here, since an option needs at least one more character. Names and
      // options may be mixed in any order; the count is checked after the loop.
      positional.push_back(arg);
    }
  }
  // A single name is enough only with --info; decoding needs an output too.
  if (positional.empty() || positional.size() > 2 || (positional.size() == 1 && !o->info)) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  if (o->info && !o->archive.empty()) {
    Fail("--info reads the file's own header and cannot look into an archive%s", "");
    return kUsageError;
  }
  o->image = positional[0];
  // `out` stays empty only when --info was given with one name, which Run takes as the sign to
  // stop after printing.
  if (positional.size() == 2) o->out = positional[1];
  return -1;
}

// ---- The host's registry: names get IDs 1, 2, 3... in the order first asked. ----------

class HostRegistry final : public IICF {
 public:
  // The count is kept for callers that look at it, but reaching 0 destroys nothing: the object's
  // lifetime is that of the variable in Run.
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override { return --refs_; }  // lives on the host's stack
  int32_t GetRefCount() override { return refs_; }
  int32_t GetVersion() override { return 1; }
  IInterface* QueryInterface(InterfaceId id, int32_t version) override {
    // The ID is looked up by name in this same registry, so the comparison holds whether or not
    // the module has asked for that name before; if not, the name gets its ID here.
    if (version != 1 || id != GetInterfaceId(GRAPHFILE_IICF)) return nullptr;
    AddRef();
    return this;
  }
  InterfaceId GetInterfaceId(const char* name) override {
    if (name == nullptr) return kNoInterfaceId;
    // A known name gets its old ID back: if "A" was asked first and "B" second, they are 1 and 2,
    // and asking for "A" again gives 1. Names are only ever appended, so an ID handed out never
    // changes its meaning.
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<InterfaceId>(i + 1);
    }
    names_.emplace_back(name);
    return static_cast<InterfaceId>(names_.size());
  }
  // The registry serves interface IDs and nothing more. The viewer takes its class from the table
  // that createObject returns, so creating and finding objects through the registry yields null.
  IInterface* CreateInstance(const char*, const char*, int32_t) override { return nullptr; }
  int32_t RegisterClass(const ClassInfo*) override { return 0; }
  int32_t RegisterObject(IInterface*, const char*) override { return 1; }
  IInterface* QueryObject(InterfaceId, int32_t) override { return nullptr; }
  IInterface* GetObject(const char*) override { return nullptr; }

 private:
  // Starts at 1 for the reference held by the owner, Run.
  int32_t refs_ = 1;
  std::vector<std::string> names_;
};

// ---- The module -----------------------------------------------------------------------

struct Module {
  // The function pointers lead into the loaded module and are valid only while `handle` stays
  // loaded.
  void* handle = nullptr;
  graphfile::CreateObjectFn createObject = nullptr;
  graphfile::SetReportFilenameFn setReportFilename = nullptr;
  graphfile::SetReportLevelFn setReportLevel = nullptr;
  graphfile::MountArchiveFn mountArchive = nullptr;
};

// The detour through an integer turns the data pointer into a function pointer, a cast that C++
// does not guarantee directly. Nothing checks that F matches the export's real signature, so the
// type and the name must be paired correctly by the caller. A missing export gives null.
template <class F>
F Find(void* handle, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<uintptr_t>(nqhost_symbol(handle, name)));
}

// Tests by opening for reading, so a file that is there but cannot be read counts as missing.
bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

// The module beside this program (the build tree, and an installed tree on Windows),
// else where an installed tree keeps it: NQ_INSTALLED_MODULE_DIR, relative to the
// directory of this program (CMake defines it from the install directories).
std::string DefaultModulePath() {
  char dir[4096];
  // Without a known directory the bare file name is returned, which leaves the search to the
  // system's loader.
  if (!nqhost_exe_dir(dir, sizeof dir)) return GRAPHFILE_MODULE_FILE;
  const std::string beside = std::string(dir) + GRAPHFILE_MODULE_FILE;
  const std::string installed =
      std::string(dir) + NQ_INSTALLED_MODULE_DIR + nqhost_separator + GRAPHFILE_MODULE_FILE;
  // The installed path is chosen only when it exists and the one beside the program does not. When
  // neither exists the path beside the program is returned, and the load error then names that
  // one.
  return Exists(beside) || !Exists(installed) ? beside : installed;
}

bool LoadModule(const std::string& path, Module* m) {
  char error[1024] = "";
  m->handle = nqhost_load(path.c_str(), error, sizeof error);
  if (m->handle == nullptr) {
    Fail("cannot load the module '%s': %s", path, error);
    return false;
  }
  m->createObject = Find<graphfile::CreateObjectFn>(m->handle, GRAPHFILE_NAME_CreateObject);
  m->setReportFilename =
      Find<graphfile::SetReportFilenameFn>(m->handle, GRAPHFILE_NAME_Graphfile_SetReportFilename);
  m->setReportLevel =
      Find<graphfile::SetReportLevelFn>(m->handle, GRAPHFILE_NAME_Graphfile_SetReportLevel);
  m->mountArchive =
      Find<graphfile::MountArchiveFn>(m->handle, GRAPHFILE_NAME_Graphfile_MountArchive);
  // All four exports are required, even those that only --log, --level or --archive would use, so
  // Run can call them without testing for null.
  if (m->createObject == nullptr || m->setReportFilename == nullptr ||
      m->setReportLevel == nullptr || m->mountArchive == nullptr) {
    Fail("'%s' is not the graphfile module: its exports are missing", path);
    // The pointers found so far are left in *m but are dead after the unload; a caller must not
    // use them when this returns false.
    nqhost_unload(m->handle);
    m->handle = nullptr;
    return false;
  }
  return true;
}

// ---- The file's header, read by the viewer itself -------------------------------------

struct TgaHeader {
  // True only when a whole header was read; the fields below `size` mean something only then.
  bool read = false;
  long size = 0;
  int idLength = 0, type = 0, width = 0, height = 0, depth = 0, descriptor = 0;
};

// Opens `name` as given, else under the root directory, as the module does.
TgaHeader ReadHeader(const std::string& name, const std::string& root) {
  TgaHeader h;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr && !root.empty()) {
    const char last = root.back();
    const std::string joined = (last == '/' || last == '\\') ? root + name : root + "/" + name;
    f = std::fopen(joined.c_str(), "rb");
  }
  if (f == nullptr) return h;
  unsigned char b[kTgaHeaderSize];
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fseek(f, 0, SEEK_END);
  // The size is set before the length test below, so that Run can tell a short file (size above 0)
  // from one that could not be opened (size 0). An empty file also has size 0 and is reported as
  // unreadable.
  h.size = std::ftell(f);
  std::fclose(f);
  if (n < sizeof b) return h;
  h.read = true;
  h.idLength = b[kTgaOffIdLength];
  h.type = b[kTgaOffImageType];
  // Width and height are stored low byte first: the bytes 0x40 0x01 give 64 + 256 = 320. The shift
  // binds tighter than the '|'.
  h.width = b[kTgaOffWidth] | b[kTgaOffWidth + 1] << 8;
  h.height = b[kTgaOffHeight] | b[kTgaOffHeight + 1] << 8;
  h.depth = b[kTgaOffPixelDepth];
  h.descriptor = b[kTgaOffDescriptor];
  return h;
}

const char* TypeName(int type) {
  switch (type) {
    case kTgaTypeNoImage:
      return "no image data";
    case kTgaTypeColourMapped:
      return "colour-mapped";
    case kTgaTypeTrueColour:
      return "true-colour, uncompressed";
    case kTgaTypeGrey:
      return "grey, uncompressed";
    case kTgaTypeColourMappedRle:
      return "colour-mapped, run-length encoded";
    case kTgaTypeTrueColourRle:
      return "true-colour, run-length encoded";
    case kTgaTypeGreyRle:
      return "grey, run-length encoded";
    default:
      return "unknown";
  }
}

// Decode asks this to tell a picture the module handles but flags from one it rejects.
bool Supported(const TgaHeader& h) {
  return (h.type == kTgaTypeTrueColour || h.type == kTgaTypeTrueColourRle) &&
         TgaPixelBytes(h.depth) != 0;
}

void PrintInfo(const std::string& name, const TgaHeader& h) {
  std::printf("%s\n", name.c_str());
  std::printf("  width       %d\n", h.width);
  std::printf("  height      %d\n", h.height);
  std::printf("  image type  %d (%s)\n", h.type, TypeName(h.type));
  std::printf("  depth       %d bits per pixel\n", h.depth);
  std::printf("  descriptor  0x%02X: %d alpha bits, %s, %s\n", h.descriptor,
              h.descriptor & kTgaDescriptorAlphaBits,
              (h.descriptor & kTgaDescriptorTopFirst) ? "top row first" : "bottom row first",
              (h.descriptor & kTgaDescriptorRightToLeft) ? "right to left" : "left to right");
  std::printf("  file size   %ld bytes\n", h.size);
}

// ---- Decoding and writing -------------------------------------------------------------

// The surface's bytes turned into PNG channels: RGB for the colour modes, grey for alpha.
std::vector<uint8_t> ToPng(Mode mode, const std::vector<uint8_t>& surface, size_t pixels) {
  std::vector<uint8_t> png;
  // The alpha surface already has one byte per pixel and no padding, which is the layout of a grey
  // PNG.
  if (mode == Mode::kAlpha) return surface;
  png.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* out = &png[i * 3];
    if (mode == Mode::kColour24) {  // the surface holds blue, green, red
      out[0] = surface[i * 3 + 2];
      out[1] = surface[i * 3 + 1];
      out[2] = surface[i * 3 + 0];
    } else {  // 5-6-5, little-endian; each field widened by repeating its top bits
      const unsigned v = surface[i * 2] | surface[i * 2 + 1] << 8;
      const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
      // Filling the low bits this way maps the ends of the range exactly: red 31 becomes 248 | 7 =
      // 255 and 0 stays 0, while 16 becomes 128 | 4 = 132. Green has 6 bits, so 63 becomes 252 | 3
      // = 255.
      out[0] = static_cast<uint8_t>(r << 3 | r >> 2);
      out[1] = static_cast<uint8_t>(g << 2 | g >> 4);
      out[2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
  }
  return png;
}

int Decode(const Options& o, IGraphFile* g, const TgaHeader& header) {
  // The root must be set before Load, which looks the name up.
  if (!o.root.empty()) g->SetRootDirectory(o.root.c_str());
  if (g->Load(o.image.c_str(), 0) != 1) {
    if (!o.archive.empty()) {
      Fail("cannot read '%s': not on disk nor a member of the archive '%s'", o.image, o.archive);
    } else if (o.root.empty()) {
      Fail("cannot read '%s': no such file, or it cannot be opened", o.image);
    } else {
      Fail("cannot read '%s': not found as given nor under the root directory '%s'", o.image,
           o.root);
    }
    return kImageFailed;
  }
  int32_t width = 0, height = 0;
  // With a null surface the call only reports the size, which is needed to allocate the buffer for
  // the real call below.
  if (g->GetImage(nullptr, &width, &height) != 1 || width <= 0 || height <= 0) {
    Fail("'%s' holds no pixels (width or height 0)", o.image);
    return kImageFailed;
  }
  const int pixelSize = o.mode == Mode::kColour24 ? 3 : o.mode == Mode::kColour565 ? 2 : 1;
  // Both factors are widened before multiplying, because the product can exceed an int32_t: 65535
  // x 65535 is 4294836225.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> rows;
  // The size comes from the file, so a small file can ask for a huge buffer. Catching the failure
  // turns that into a message and exit status 1 instead of an abort.
  try {
    bytes.assign(pixels * static_cast<size_t>(pixelSize), 0);
    rows.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    Fail("'%s' is too large to decode here (%s pixels)", o.image,
         std::to_string(width) + " x " + std::to_string(height));
    return kImageFailed;
  }
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(pixelSize);
  // The row pointers point into `bytes`, which therefore must not be resized from here on. Row 0
  // is the first row written to the PNG.
  for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = &bytes[y * rowBytes];
  // Rows follow each other without padding, as ToPng and the PNG writer's stride expect; a 5-6-5
  // surface 96 pixels wide has rows of 192 bytes.
  SurfaceDesc surface{width, height, static_cast<int32_t>(rowBytes), rows.data()};
  const int32_t ok = o.mode == Mode::kAlpha ? g->GetAlpha(&surface, &width, &height)
                                            : g->GetImage(&surface, &width, &height);
  if (ok != 1) {
    // A result other than 1 is not always a failure. For a supported image stored right to left
    // only a warning is printed, and control falls through to write the PNG; the other branches
    // return. For a name not found on disk, such as an archive member, there is no header, and
    // only the general message is possible.
    if (header.read && Supported(header) && (header.descriptor & kTgaDescriptorRightToLeft)) {
      // The module writes such images all the same, unmirrored, and says so with 0.
      std::fprintf(stderr,
                   "graphfile-view: warning: '%s' is stored right to left; its pixels are "
                   "written unmirrored\n",
                   o.image.c_str());
    } else if (header.read) {
      Fail(
          "the module rejects '%s': %s (it reads true-colour TGA images, types 2 and 10, "
          "with 15, 16, 24 or 32 bits per pixel)",
          o.image,
          "image type " + std::to_string(header.type) + " (" + TypeName(header.type) + "), depth " +
              std::to_string(header.depth));
      return kImageFailed;
    } else {
      Fail("the module rejects '%s' (not a true-colour TGA image of type 2 or 10)", o.image);
      return kImageFailed;
    }
  }
  const int channels = o.mode == Mode::kAlpha ? 1 : 3;
  const std::vector<uint8_t> png = ToPng(o.mode, bytes, pixels);
  if (stbi_write_png(o.out.c_str(), surface.width, surface.height, channels, png.data(),
                     surface.width * channels) == 0) {
    Fail("cannot write '%s'", o.out);
    return kImageFailed;
  }
  std::printf("%s: %d x %d -> %s\n", o.image.c_str(), surface.width, surface.height, o.out.c_str());
  return kOk;
}

int Run(const Options& o) {
  // The header is read before the module is loaded, so --info alone works without any module;
  // Decode later uses it to explain a rejection.
  const TgaHeader header = ReadHeader(o.image, o.root);
  if (o.info) {
    if (!header.read) {
      Fail(header.size > 0 ? "'%s' is too short for a TGA header" : "cannot read '%s'", o.image);
      return kImageFailed;
    }
    PrintInfo(o.image, header);
    if (o.out.empty()) return kOk;
  }

  Module m;
  if (!LoadModule(o.module.empty() ? DefaultModulePath() : o.module, &m)) return kModuleFailed;
  // This registry must stay alive while the module's objects are in use, and the same one must
  // supply the ID for QueryInterface below, because IDs depend on the order in which names were
  // asked.
  HostRegistry registry;
  const ClassInfo* table = m.createObject(&registry);
  // The log and its level are set before mounting and decoding, so that what the module reports
  // during those steps can reach the file.
  if (!o.log.empty()) m.setReportFilename(o.log.c_str());
  if (o.haveLevel) m.setReportLevel(o.level);
  // Mounting has to precede Decode, whose Load may find the name only in the archive.
  if (!o.archive.empty() && m.mountArchive(o.archive.c_str()) != 1) {
    Fail("cannot mount '%s': no such file, or it is no archive", o.archive);
    return kImageFailed;
  }

  // Stays at this value when the class, its factory or the interface is missing; otherwise
  // Decode's result replaces it.
  int result = kModuleFailed;
  const ClassInfo* record = table;
  // The table ends with a record whose classId is null. Stopping there is not yet an error:
  // `record` is then that last entry, and a null factory in it leaves `object` null.
  while (record != nullptr && record->classId != nullptr &&
         std::strcmp(record->classId, GRAPHFILE_CLASS_ID) != 0) {
    ++record;
  }
  IInterface* object =
      (record != nullptr && record->factory != nullptr) ? record->factory(nullptr) : nullptr;
  IGraphFile* g = nullptr;
  if (object != nullptr) {
    g = static_cast<IGraphFile*>(
        object->QueryInterface(registry.GetInterfaceId(GRAPHFILE_IGRAPHFILE), 1));
    object->Release();  // the query's reference, if any, keeps it alive
  }
  if (g == nullptr) {
    Fail("the module offers no usable \"graphfile\" class");
  } else {
    result = Decode(o, g, header);
    // Gives back the reference that QueryInterface added; `g` must not be used afterwards.
    g->Release();
  }
  // The module stays loaded: its clean-ups at process exit close the log.
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int stop = Parse(argc, argv, &o);
  // Parse's -1 means go on. The test is for 0 and above because --help stops with kOk, which is 0.
  if (stop >= 0) return stop;
  return Run(o);
}
