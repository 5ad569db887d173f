// nqTgaLoader: holds one whole TGA file in memory and decodes it into host surfaces.
//
// GetImage and GetAlpha are DecodeTgaImage and DecodeTgaAlpha (image/tga_decode.h) over
// the held bytes and follow their rules; with nothing held they return 0 and set the
// width and height to 0. A loader is used from one thread at a time; GetImage and
// GetAlpha change no state.
#pragma once

#include <cstdint>

#include "fileio/nq_file.h"
#include "image/surface.h"
#include "platform/alloc.h"

// The abstract loader: four operations in this order.
class nqImageLoader {
 public:
  // Reads the whole named file into memory; 1 when it is all there, else 0.
  virtual int32_t LoadFile(const char* fileName) = 0;
  // Null surface: stores the header's width and height, returns 1. Otherwise writes the
  // pixels packed for the surface's pixel size, row 0 the top of the picture; 1 or 0.
  virtual int32_t GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) = 0;
  // As GetImage, one alpha byte per pixel.
  virtual int32_t GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) = 0;
  // Frees the file's bytes and closes the file.
  virtual void Unload() = 0;

 protected:
  ~nqImageLoader() = default;
};

class nqTgaLoader final : public nqImageLoader, public nq::platform::HeapAllocated {
 public:
  nqTgaLoader();
  // Constructs, then LoadFile(fileName).
  explicit nqTgaLoader(const char* fileName);
  // Frees the bytes and closes the file, without throwing (fileio/nq_file.h).
  ~nqTgaLoader();
  nqTgaLoader(const nqTgaLoader&) = delete;
  nqTgaLoader& operator=(const nqTgaLoader&) = delete;

  // Drops any file held before, opens `fileName` through nqFile (disk, mounted archive,
  // root directory), reads it whole into one block and keeps the file open. 0, with
  // nothing held and the file closed, when the name is null, the file does not open,
  // its size is 0 or 2 GiB and more, no memory is left or the read is short. The block
  // comes from the platform's C heap (platform/alloc.h).
  int32_t LoadFile(const char* fileName) override;
  int32_t GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) override;
  int32_t GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) override;
  void Unload() override;

 private:
  uint8_t* bytes_ = nullptr;  // the whole file; null when nothing is loaded
  uint32_t size_ = 0;         // how many bytes bytes_ holds
  nqFile file_;
};
