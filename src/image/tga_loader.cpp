// nqTgaLoader: one whole file read into one block through nqFile; decoding is done by
// the byte-level functions of image/tga_decode.h over that block.
#include "image/tga_loader.h"

#include "image/tga_decode.h"

nqTgaLoader::nqTgaLoader() = default;

nqTgaLoader::nqTgaLoader(const char* fileName) { LoadFile(fileName); }

// As Unload, without its Close: the file's own destructor closes it, and never throws.
nqTgaLoader::~nqTgaLoader() { nq::platform::Free(bytes_); }

int32_t nqTgaLoader::LoadFile(const char* fileName) {
  // A second load replaces the first instead of losing its block.
  Unload();
  if (fileName == nullptr || !file_.OpenForRead(fileName)) {
    file_.Close();
    return 0;
  }
  // Sizes of 2 GiB and more count as negative and are refused, as is an empty file.
  const int32_t size = static_cast<int32_t>(file_.GetSize());
  if (size <= 0) {
    file_.Close();
    return 0;
  }
  uint8_t* block = static_cast<uint8_t*>(nq::platform::Allocate(static_cast<size_t>(size)));
  if (block == nullptr || !file_.SeekToBegin() || !file_.Read(block, size)) {
    nq::platform::Free(block);
    file_.Close();
    return 0;
  }
  bytes_ = block;
  size_ = static_cast<uint32_t>(size);
  return 1;
}

int32_t nqTgaLoader::GetImage(SurfaceDesc* surface, int32_t* width, int32_t* height) {
  return DecodeTgaImage(bytes_, size_, surface, width, height);
}

int32_t nqTgaLoader::GetAlpha(SurfaceDesc* surface, int32_t* width, int32_t* height) {
  return DecodeTgaAlpha(bytes_, size_, surface, width, height);
}

void nqTgaLoader::Unload() {
  nq::platform::Free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
  file_.Close();
}
