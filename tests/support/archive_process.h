// What the archive process tests and their child process agree on: the members the
// child adds, and its large first member.
#pragma once

#include <string>

#include "support/archive_builder.h"

namespace nqtest {

// The child's first member: zeros that take little room but make the edit take room
// for 512 blocks at their largest (33.5 MB) at once, so that the members after it never
// grow the file.
constexpr size_t kBallastSize = 32u << 20;

inline std::string CrashMemberName(int i) { return "m" + std::to_string(i); }

// Member i: compressible text, noise, exactly one block, or two blocks of noise.
inline Bytes CrashMember(int i) {
  const uint32_t seed = static_cast<uint32_t>(i) * 7919u + 1;
  switch (i % 4) {
    case 0:
      return Compressible(100000 + 1000 * (i % 50), seed);
    case 1:
      return Noise(5000 + 37 * (i % 100), seed);
    case 2:
      return Compressible(65536, seed);
    default:
      return Noise(70000, seed);
  }
}

}  // namespace nqtest
