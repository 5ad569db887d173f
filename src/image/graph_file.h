// nqGraphFile: the module's one class (class ID "graphfile"), behind IGraphFile.
//
// The object holds no pixels of its own: it owns at most one TGA loader, which holds
// the file's bytes and decodes them, and forwards the image operations to it. It has no
// lock; an object is used from one thread at a time.
#pragma once

#include "component/interfaces.h"
#include "platform/alloc.h"

class nqTgaLoader;

class nqGraphFile final : public nqRefCounted<nqGraphFile, IGraphFile>,
                          public nq::platform::HeapAllocated {
 public:
  // No loader, count 1.
  nqGraphFile() = default;
  // Releases the image as Close does. Deleting an object whose count is still above
  // zero (instead of releasing its last reference) first reports the warning
  // "nqGraphFile:Delete object before Release!" at level 50. Never throws: when a lock
  // cannot be taken the warning is lost and the image is released all the same.
  ~nqGraphFile();

  // Hands `directory` to the process-wide root-directory setter (fileio/nq_file.h).
  void SetRootDirectory(const char* directory) override;
  // A null or empty name returns 0 and changes nothing. Otherwise the current image is
  // dropped; with flag 0 a new loader reads the named file: 1 when all of it is in
  // memory, else 0 (the loader stays, holding nothing). A non-zero flag, or no memory
  // for a loader, returns 0 with no loader.
  int32_t Load(const char* fileName, int32_t flag) override;
  // Without a loader: 0, width and height untouched. Otherwise the loader's result.
  int32_t GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) override;
  int32_t GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) override;
  // Unloads and destroys the loader, if any.
  void Close() override;

 private:
  nqTgaLoader* loader_ = nullptr;
};

// The factory of the class record: a new object with one reference, or null when no
// memory is available. The argument is ignored.
IInterface* CreateGraphFile(void* unused);

// The graph-file class record: "graphfile", "graph file load interface", the factory.
inline constexpr const char kGraphFileClassId[] = "graphfile";
inline constexpr const char kGraphFileDescription[] = "graph file load interface";
inline constexpr ClassInfo kGraphFileClass{kGraphFileClassId, kGraphFileDescription,
                                           &CreateGraphFile};
