// Path strings as the Shell path functions treat them.
#pragma once

#include <cstdint>

namespace nq::platform {

// The size of every path buffer: 259 characters and the terminating zero.
constexpr int kMaxPath = 260;

// Canonicalises `path` into `out` (kMaxPath bytes) as PathCanonicalizeA does: removes
// "." elements, and ".." elements together with the element before them, without
// going above the root ("\", "X:\" or "\\server"); only '\' separates elements here.
// A relative path whose ".." runs out of elements becomes rooted ("a\..\b" gives "\b");
// an empty path gives "\". A trailing "." element is kept.
// Returns false when either pointer is null, or when the path does not fit into
// kMaxPath bytes (kErrorInsufficientBuffer); `out` then holds an empty string (when
// not null). Windows: the real PathCanonicalizeA.
bool CanonicalizePath(char* out, const char* path);

}  // namespace nq::platform
