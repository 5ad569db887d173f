// graphfile-host: the smallest useful host of the graphfile module. It loads the
// module, finds the "graphfile" class, decodes one TGA image into a 24-bit surface and
// writes it as a binary PPM.
//
//   graphfile-host [--module PATH] IMAGE.tga OUT.ppm
//
// PATH defaults to the module of the SDK the host was built against. Exit status: 0
// written, 1 the image cannot be read or written, 2 wrong usage, 3 no usable module.
#include <graphfile/graphfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "load.h"

namespace {

// The registry the host hands to the module. The module only ever asks it for the ID
// of an interface name; this one numbers the names 1, 2, 3... in the order asked.
class Registry final : public graphfile::IICF {
 public:
  int32_t AddRef() override { return 1; }  // lives on main's stack
  int32_t Release() override { return 1; }
  int32_t GetRefCount() override { return 1; }
  int32_t GetVersion() override { return 1; }
  graphfile::IInterface* QueryInterface(graphfile::InterfaceId id, int32_t version) override {
    return version == 1 && id == GetInterfaceId(GRAPHFILE_IICF) ? this : nullptr;
  }
  graphfile::InterfaceId GetInterfaceId(const char* name) override {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<graphfile::InterfaceId>(i + 1);
    }
    names_.emplace_back(name);
    return static_cast<graphfile::InterfaceId>(names_.size());
  }
  graphfile::IInterface* CreateInstance(const char*, const char*, int32_t) override {
    return nullptr;
  }
  int32_t RegisterClass(const graphfile::ClassInfo*) override { return 0; }
  int32_t RegisterObject(graphfile::IInterface*, const char*) override { return 0; }
  graphfile::IInterface* QueryObject(graphfile::InterfaceId, int32_t) override { return nullptr; }
  graphfile::IInterface* GetObject(const char*) override { return nullptr; }

 private:
  std::vector<std::string> names_;
};

template <class F>
F Find(void* module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<uintptr_t>(FindExport(module, name)));
}

// Creates a graph-file object from the class table; null when the module has none.
graphfile::IGraphFile* CreateGraphFile(const graphfile::ClassInfo* table, Registry* registry) {
  for (; table != nullptr && table->classId != nullptr; ++table) {
    if (std::strcmp(table->classId, GRAPHFILE_CLASS_ID) != 0 || table->factory == nullptr) {
      continue;
    }
    graphfile::IInterface* object = table->factory(nullptr);
    if (object == nullptr) return nullptr;
    auto* graphFile = static_cast<graphfile::IGraphFile*>(
        object->QueryInterface(registry->GetInterfaceId(GRAPHFILE_IGRAPHFILE), 1));
    object->Release();  // the factory's reference; the query's keeps the object
    return graphFile;
  }
  return nullptr;
}

// Decodes the loaded image into blue, green, red rows and writes them as red, green, blue.
int WritePpm(graphfile::IGraphFile* image, const char* out) {
  int32_t width = 0, height = 0;
  if (image->GetImage(nullptr, &width, &height) != 1 || width <= 0 || height <= 0) return 1;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(height));
  std::vector<uint8_t*> rows(static_cast<size_t>(height));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = &pixels[y * rowBytes];
  graphfile::SurfaceDesc surface{width, height, static_cast<int32_t>(rowBytes), rows.data()};
  if (image->GetImage(&surface, &width, &height) != 1) return 1;
  for (size_t i = 0; i < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);

  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", surface.width, surface.height);
  const bool written = std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  return std::fclose(f) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = GRAPHFILE_HOST_MODULE;
  int arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "--module") == 0) {
    modulePath = argv[2];
    arg = 3;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: graphfile-host [--module PATH] IMAGE.tga OUT.ppm\n");
    return 2;
  }
  const char* image = argv[arg];
  const char* out = argv[arg + 1];

  std::string error;
  void* module = LoadModule(modulePath.c_str(), &error);
  if (module == nullptr) {
    std::fprintf(stderr, "graphfile-host: cannot load %s: %s\n", modulePath.c_str(), error.c_str());
    return 3;
  }
  auto createObject = Find<graphfile::CreateObjectFn>(module, GRAPHFILE_NAME_CreateObject);
  auto getClassCount = Find<graphfile::GetClassCountFn>(module, GRAPHFILE_NAME_GetClassCount);
  if (createObject == nullptr || getClassCount == nullptr) {
    std::fprintf(stderr, "graphfile-host: %s is not the graphfile module\n", modulePath.c_str());
    return 3;
  }

  Registry registry;
  const graphfile::ClassInfo* table = createObject(&registry);
  graphfile::IGraphFile* graphFile = CreateGraphFile(table, &registry);
  if (graphFile == nullptr) {
    std::fprintf(stderr, "graphfile-host: the module (%ld classes) has no graph-file class\n",
                 getClassCount());
    return 3;
  }
  int result = 1;
  if (graphFile->Load(image, 0) != 1) {
    std::fprintf(stderr, "graphfile-host: cannot read %s\n", image);
  } else if ((result = WritePpm(graphFile, out)) != 0) {
    std::fprintf(stderr, "graphfile-host: %s cannot be decoded into %s\n", image, out);
  } else {
    int32_t width = 0, height = 0;
    graphFile->GetImage(nullptr, &width, &height);
    std::printf("%s: %d x %d -> %s\n", image, width, height, out);
  }
  graphFile->Release();
  // The module stays loaded until the process ends; its clean-ups run then.
  return result;
}
