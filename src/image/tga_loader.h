// nqTgaLoader: holds one whole TGA file in memory and decodes it into host surfaces.
//
// Decoding is done by DecodeTgaImage and DecodeTgaAlpha (image/tga_decode.h) over the
// held bytes; their rules are the loader's:
// - Accepted: image type 2 (uncompressed) and 10 (run-length), 15, 16, 24 or 32 bits
//   per pixel; the image ID and colour map are skipped. Pixels are packed by PackPixel
//   for the surface's pixel size P = rowBytes / width; surface row 0 is the picture's
//   top whatever the file's row order. Descriptor bit 0x10 (right to left): the pixels
//   are written unmirrored and the result is 0.
// - Short files: a file whose held bytes end before what its header describes is
//   rejected with 0 before anything is written, for both types. Type 2 needs the header,
//   image ID, colour map and width x height pixels; type 10 needs every packet header
//   and every pixel that lands in the image (the unused tail of an over-long last packet
//   is not needed). Nothing is ever read outside the held bytes. A file shorter than the
//   18-byte header makes even the null-surface query fail (0, width and height 0).
// - Width 0, or a pixel size below 1 or above 4 (GetAlpha too: its rows must hold the
//   width bytes it writes): 0 with nothing written. The null-surface query still
//   reports the header's width and height.
// - All size arithmetic is 64-bit, so 65535 x 65535 images and the largest colour maps
//   cannot overflow; nothing beyond the first width x P bytes of any row is written.
// - A surface of height 0 has no row table entries to read; such a call writes nothing
//   and returns 1 (0 with bit 0x10) when the header is otherwise acceptable.
// - Null width or height pointers are allowed and simply not written.
// - Top-first files are written straight to their final rows instead of being decoded
//   upside down and flipped; for surfaces whose rows do not overlap the bytes are those
//   of decode-then-FlipRows (an alpha surface of 2 to 4 bytes per pixel, where the flip
//   also moves bytes the decoder does not write, is decoded and flipped).
// A loader is used from one thread at a time; GetImage and GetAlpha change no state.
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
