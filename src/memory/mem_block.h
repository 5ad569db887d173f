// The block record that both memory pools keep for every block they hand out.
#pragma once

#include <cstdint>

// State of a block record.
constexpr uint32_t kBlockInUse = 1;
constexpr uint32_t kBlockFreed = 2;

struct nqMemBlock {
  // Start of the block; also the record's key in the pool's ordered map.
  void* address;
  // The block's counted size: the requested size for nqVRomMem, the padded size (or
  // the whole array's size) for nqVRamMem.
  uint32_t size;
  // kBlockInUse while handed out, kBlockFreed once FreeM has given it back.
  uint32_t state;
  // 1 when handed out; FreeM decreases it and frees the block at zero or below.
  int32_t useCount;
};
