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

namespace nq::platform {

// Appends `more` to `path` (kMaxPath bytes) as PathAppendA does: leading backslashes
// of `more` are dropped (unless it starts "\\"); when `more` is empty, `path` stays;
// when `path` is empty or `more` is absolute ("X:..." or "\\..."), `more` replaces it;
// otherwise a backslash goes between the two unless `path` already ends in one. The
// result is then canonicalised as CanonicalizePath does. False (and `path` emptied)
// when the joined path would not fit into kMaxPath bytes; false for null arguments.
bool AppendPath(char* path, const char* more);

// Removes one trailing backslash, as PathRemoveBackslashA does, unless the path is a
// root ("\", "X:\", "\\server" or "\\server\share"). Returns a pointer to the new end
// (the terminating zero) when a backslash was removed, otherwise to the last character
// (to the zero itself for an empty path); null for a null path. Only '\' counts.
char* RemoveTrailingBackslash(char* path);

// Splits `path` as _splitpath does into drive ("X:" when the second character is ':'),
// directory (up to and including the last '\' or '/'), name (up to the last '.' after
// the directory) and extension (from that '.' on). Each output that is not null takes
// kMaxPath bytes; a path longer than kMaxPath - 1 characters is cut to that first, so
// no part can overflow. As in the run-time library, a part longer than its limit
// (drive 2, the others 255 characters) leaves every part empty.
void SplitPath(const char* path, char* drive, char* directory, char* name, char* extension);

// The absolute form of `path` as _fullpath does it: relative to the current directory,
// "." and ".." elements resolved (never above the root), repeated separators folded.
// A null or empty path gives the current directory. Returns `out`, or null when the
// result does not fit into `length` bytes or the current directory cannot be had.
// Windows: the real _fullpath ('\' separators, a drive). POSIX: '/' separators, and
// '\' taken as a separator too.
char* FullPath(char* out, const char* path, uint32_t length);

}  // namespace nq::platform
