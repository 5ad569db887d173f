// The TGA file format as this system reads and writes it: the fixed header's fields,
// the image types, the descriptor bits, the stored pixel sizes and the run-length
// packet header. Constants and constexpr helpers only, with no dependencies, so that
// the decoder, the tools and the tests all name the format the same way.
#pragma once

#include <cstdint>

// ---- The header ----------------------------------------------------------------------
// 18 bytes at the start of every file; the 2-byte fields are little-endian. After it
// come the image ID (its length is the first byte), the colour map (length x entry
// bytes), then the pixel data.

constexpr uint32_t kTgaHeaderSize = 18;

// Byte offsets of the header fields.
enum : uint32_t {
  kTgaOffIdLength = 0,            // 1 byte: bytes of image ID after the header
  kTgaOffColourMapType = 1,       // 1 byte
  kTgaOffImageType = 2,           // 1 byte: see the image types below
  kTgaOffColourMapFirst = 3,      // 2 bytes
  kTgaOffColourMapLength = 5,     // 2 bytes: entries in the colour map
  kTgaOffColourMapEntryBits = 7,  // 1 byte: bits per colour-map entry
  kTgaOffXOrigin = 8,             // 2 bytes
  kTgaOffYOrigin = 10,            // 2 bytes
  kTgaOffWidth = 12,              // 2 bytes, unsigned
  kTgaOffHeight = 14,             // 2 bytes, unsigned
  kTgaOffPixelDepth = 16,         // 1 byte: bits per stored pixel
  kTgaOffDescriptor = 17,         // 1 byte: see the descriptor bits below
};

// Image types. The decoder reads the two true-colour types only.
enum : uint8_t {
  kTgaTypeNoImage = 0,
  kTgaTypeColourMapped = 1,
  kTgaTypeTrueColour = 2,  // uncompressed
  kTgaTypeGrey = 3,
  kTgaTypeColourMappedRle = 9,
  kTgaTypeTrueColourRle = 10,  // run-length encoded
  kTgaTypeGreyRle = 11,
};

// Descriptor bits.
enum : uint8_t {
  kTgaDescriptorAlphaBits = 0x0F,    // attribute (alpha) bits per pixel; not read
  kTgaDescriptorRightToLeft = 0x10,  // pixels stored right to left
  kTgaDescriptorTopFirst = 0x20,     // rows stored top row first (else bottom row first)
};

// Bytes of one colour-map entry of `bits` bits: whole bytes, rounded up.
constexpr uint32_t TgaColourMapEntryBytes(uint32_t bits) { return (bits + 7) / 8; }

// ---- Pixels --------------------------------------------------------------------------

// Bytes per stored pixel for the depths the decoder reads, 0 for any other: 15 and 16
// bits take 2 bytes (a 5-5-5 value, bit 15 unused), 24 take 3 (blue, green, red), 32
// take 4 (blue, green, red, alpha).
constexpr uint32_t TgaPixelBytes(uint32_t depth) {
  return depth == 15 || depth == 16 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 0;
}

// ---- Run-length packets --------------------------------------------------------------
// Each packet starts with one header byte h. With bit 0x80 set it is a run: one stored
// pixel that stands for TgaPacketPixels(h) pixels. Otherwise it is a raw packet:
// TgaPacketPixels(h) stored pixels follow. Packets run on across row ends.

constexpr uint8_t kTgaRunPacket = 0x80;
constexpr uint32_t kTgaPacketMaxPixels = 128;

constexpr bool TgaPacketIsRun(uint32_t header) { return (header & kTgaRunPacket) != 0; }
// 1 to 128.
constexpr uint32_t TgaPacketPixels(uint32_t header) { return (header & 0x7Fu) + 1; }
