// Canonicalisation with the results of PathCanonicalizeA.
//
// The path is copied element by element. The root ("\", "X:\", or "\\" with the
// server name) is copied first and never backed over. At the start of an element,
// ".\" is dropped, and ".." (followed by '\' or the end) removes the element before it
// together with its separator. When there is no element left to remove, the path ends
// at its root, and a relative path becomes rooted at "\". A leading ".." of a relative
// path stays, as does a trailing "." element. Only '\' separates elements.
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/path.h"

namespace nq::platform {

bool CanonicalizePath(char* out, const char* path) {
  if (out == nullptr || path == nullptr) {
    if (out) out[0] = '\0';
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  const size_t length = std::strlen(path);
  if (length >= static_cast<size_t>(kMaxPath)) {
    out[0] = '\0';
    SetThreadError(kErrorInsufficientBuffer);
    return false;
  }
  if (length == 0) {
    std::memcpy(out, "\\", 2);
    return true;
  }

  std::string r;
  size_t i = 0;
  size_t rootLength = 0;
  bool rooted = false;
  if (path[0] == '\\' && path[1] == '\\') {
    i = 2;
    while (path[i] != '\0' && path[i] != '\\') ++i;
    rooted = true;
  } else if (path[0] == '\\') {
    i = 1;
    rooted = true;
  } else if (path[1] == ':') {
    if (path[2] == '\\') {
      i = 3;
      rooted = true;
    } else if (path[2] == '\0') {
      r.assign(path, 2);
      r += '\\';  // a bare drive names its root
      std::memcpy(out, r.c_str(), r.size() + 1);
      return true;
    } else {
      i = 2;  // drive-relative: copied, but not a root
    }
  }
  r.assign(path, i);
  if (rooted) rootLength = i;
  const size_t lead = i;  // where the first element begins

  while (path[i] != '\0') {
    const bool elementStart = i == lead || path[i - 1] == '\\';
    if (path[i] == '.' && elementStart) {
      if (path[i + 1] == '\\') {
        i += 2;
        continue;
      }
      if (path[i + 1] == '.' && (path[i + 2] == '\\' || path[i + 2] == '\0')) {
        if (!rooted && r.size() == lead) {
          r += "..";
          i += 2;
          continue;
        }
        // r ends with the separator before "..": drop it and the element before it.
        size_t sep = r.size();
        if (!r.empty() && r.back() == '\\') --sep;
        const size_t prev = sep == 0 ? std::string::npos : r.rfind('\\', sep - 1);
        i += 2;
        if (prev != std::string::npos && prev >= rootLength) {
          r.resize(prev);
        } else {
          if (!rooted) {
            r = "\\";
            rooted = true;
            rootLength = 1;
          } else {
            r.resize(rootLength);
          }
          if (!r.empty() && r.back() == '\\' && path[i] == '\\') ++i;
        }
        continue;
      }
    }
    r += path[i++];
  }

  if (r.size() >= static_cast<size_t>(kMaxPath)) {
    out[0] = '\0';
    SetThreadError(kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(out, r.c_str(), r.size() + 1);
  return true;
}

}  // namespace nq::platform
