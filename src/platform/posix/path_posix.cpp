// Paths on POSIX: canonicalisation with the results of PathCanonicalizeA, and the
// translation of a Win32-style path into the one the kernel is to see.
//
// Canonicalisation. The path is copied element by element. The root ("\", "X:\", or
// "\\" with the server name) is copied first and never backed over. At the start of an
// element (after '\' or ':'), ".\" is dropped; ".." followed by '\' or the end, right
// after a '\', removes the element before it together with that separator. When there is
// no element left to remove, the path ends at its root, and a relative path becomes
// rooted at "\". Any other ".." stays (a leading one, or one after "X:"), as does a
// trailing "." element. A result of just "X:" gets its '\'. Only '\' separates elements.
#include "platform/path.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/posix/posix_util.h"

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
  size_t rootLength = 0;  // the part of r that ".." never removes
  bool rooted = false;
  bool unc = false;
  if (path[0] == '\\' && path[1] == '\\') {
    i = 2;
    rooted = unc = true;
  } else if (path[0] == '\\') {
    i = 1;
    rooted = true;
  } else if (path[1] == ':') {
    i = path[2] == '\\' ? 3 : 2;  // "X:" alone is copied, but is not a root
    rooted = i == 3;
  }
  r.assign(path, i);
  if (rooted) rootLength = i;
  const size_t lead = i;  // where the first element begins

  while (path[i] != '\0') {
    const bool elementStart = i == lead || path[i - 1] == '\\' || path[i - 1] == ':';
    if (path[i] == '.' && elementStart) {
      if (path[i + 1] == '\\') {
        i += 2;
        continue;
      }
      const bool dots = path[i + 1] == '.' && (path[i + 2] == '\\' || path[i + 2] == '\0');
      if (dots && !r.empty() && r.back() == '\\') {
        // r ends with the separator before "..": drop it and the element before it.
        // A UNC path keeps its server name.
        size_t floor = rootLength;
        if (unc) {
          const size_t serverEnd = r.find('\\', 2);
          floor = serverEnd == std::string::npos ? r.size() : serverEnd;
        }
        const size_t sep = r.size() - 1;
        const size_t prev = sep == 0 ? std::string::npos : r.rfind('\\', sep - 1);
        i += 2;
        if (prev != std::string::npos && prev >= floor) {
          r.resize(prev);
        } else {
          if (rooted) {
            r.resize(floor);
          } else {
            r = "\\";
            rooted = true;
            rootLength = 1;
          }
          if (r.back() == '\\' && path[i] == '\\') ++i;
        }
        continue;
      }
    }
    r += path[i++];
  }
  if (r.size() == 2 && r[1] == ':') r += '\\';  // a bare drive names its root

  if (r.size() >= static_cast<size_t>(kMaxPath)) {
    out[0] = '\0';
    SetThreadError(kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(out, r.c_str(), r.size() + 1);
  return true;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string NativePath(const char* path) {
  const bool absolute = IsSeparator(path[0]);
  std::vector<std::string> elements;
  std::string element;
  for (const char* p = path;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) {
      element += *p;
      continue;
    }
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!absolute) {
        elements.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    element.clear();
    if (*p == '\0') break;
  }
  std::string native = absolute ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) native += '/';
    native += elements[i];
  }
  const size_t length = std::strlen(path);
  if (!elements.empty() && IsSeparator(path[length - 1])) native += '/';
  if (native.empty()) native = ".";
  return native;
}

}  // namespace nq::platform
