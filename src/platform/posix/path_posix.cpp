// Paths on POSIX: canonicalisation with the results of PathCanonicalizeA, the
// translation of a Win32-style path into the one the kernel is to see, and append,
// trailing backslash, split and full path with the results of their Win32 calls.
//
// Canonicalisation. The path is copied element by element. The root ("\", "X:\", or
// "\\" with the server name) is copied first and never backed over. At the start of an
// element (after '\' or ':'), ".\" is dropped; ".." followed by '\' or the end, right
// after a '\', removes the element before it together with that separator. When there is
// no element left to remove, the path ends at its root, and a relative path becomes
// rooted at "\". Any other ".." stays (a leading one, or one after "X:"), as does a
// trailing "." element. A result of just "X:" gets its '\'. Only '\' separates elements.
#include "platform/path.h"

#include <unistd.h>

#include <cerrno>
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

// ---- Append, trailing backslash, split, full path ------------------------------------

namespace {

bool IsRelative(const char* path) { return !(path[0] == '\\' || (path[0] && path[1] == ':')); }
bool IsUnc(const char* path) { return path[0] == '\\' && path[1] == '\\'; }

bool IsRoot(const char* path) {
  if (path[0] == '\\') {
    if (path[1] == '\0') return true;
    if (path[1] == '\\') {
      // "\\server" or "\\server\share": at most one more backslash.
      bool seen = false;
      for (const char* p = path + 2; *p; ++p) {
        if (*p == '\\') {
          if (seen) return false;
          seen = true;
        }
      }
      return true;
    }
    return false;
  }
  return path[0] != '\0' && path[1] == ':' && path[2] == '\\' && path[3] == '\0';
}

// The root of a path: "\", "X:\", "X:", or "\\server\share\".
std::string RootOf(const std::string& path) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    size_t end = path.find('\\', 2);
    if (end != std::string::npos) end = path.find('\\', end + 1);
    return end == std::string::npos ? path : path.substr(0, end + 1);
  }
  if (!path.empty() && path[0] == '\\') return "\\";
  if (path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && path[2] == '\\' ? path.substr(0, 3) : path.substr(0, 2);
  }
  return std::string();
}

bool IsAnySeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool AppendPath(char* path, const char* more) {
  if (path == nullptr || more == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  if (!IsUnc(more)) {
    while (*more == '\\') ++more;
  }
  const std::string dir(path, strnlen(path, kMaxPath - 1));
  std::string joined;
  if (*more == '\0') {
    joined = dir;
  } else if (dir.empty() || !IsRelative(more)) {
    if (dir.empty() || more[0] != '\\' || IsUnc(more)) {
      joined.assign(more, strnlen(more, kMaxPath - 1));
    } else {
      // Unreachable after the leading backslashes are dropped, kept for the rule's sake:
      // a rooted `more` goes under the root of `path`.
      joined = RootOf(dir);
      if (joined.empty() || joined.back() != '\\') joined += '\\';
      joined += more + 1;
    }
  } else {
    joined = dir;
    if (joined.back() != '\\') joined += '\\';
    joined += more;
  }
  if (joined.size() >= static_cast<size_t>(kMaxPath)) {
    path[0] = '\0';
    SetThreadError(kErrorInsufficientBuffer);
    return false;
  }
  return CanonicalizePath(path, joined.c_str());
}

char* RemoveTrailingBackslash(char* path) {
  if (path == nullptr) return nullptr;
  const size_t length = std::strlen(path);
  if (length == 0) return path;
  char* last = path + length - 1;
  if (*last == '\\' && !IsRoot(path)) *last = '\0';
  return last;
}

void SplitPath(const char* path, char* drive, char* directory, char* name, char* extension) {
  // The run-time library's part sizes, terminating zero included. A longer part
  // leaves every part empty.
  constexpr size_t kDrive = 3, kDir = 256, kName = 256, kExt = 256;
  const std::string in = path ? std::string(path, strnlen(path, kMaxPath - 1)) : std::string();
  const size_t at = in.size() >= 2 && in[1] == ':' ? 2 : 0;
  size_t dirEnd = at;
  for (size_t i = at; i < in.size(); ++i) {
    if (IsAnySeparator(in[i])) dirEnd = i + 1;
  }
  size_t dot = in.size();
  for (size_t i = dirEnd; i < in.size(); ++i) {
    if (in[i] == '.') dot = i;
  }
  const bool fits =
      at < kDrive && dirEnd - at < kDir && dot - dirEnd < kName && in.size() - dot < kExt;
  auto put = [&](char* out, size_t from, size_t to) {
    if (out == nullptr) return;
    const size_t n = fits ? to - from : 0;
    std::memcpy(out, in.c_str() + from, n);
    out[n] = '\0';
  };
  put(drive, 0, at);
  put(directory, at, dirEnd);
  put(name, dirEnd, dot);
  put(extension, dot, in.size());
}

char* FullPath(char* out, const char* path, uint32_t length) {
  if (out == nullptr || length == 0) {
    SetThreadError(kErrorInvalidParameter);
    return nullptr;
  }
  std::string whole;
  if (path == nullptr || path[0] == '\0' || !IsAnySeparator(path[0])) {
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        SetThreadError(kErrorPathNotFound);
        return nullptr;
      }
      cwd.resize(cwd.size() * 2);
    }
    whole = cwd.data();
    if (path != nullptr && path[0] != '\0') whole += '/';
  }
  if (path != nullptr) whole += path;

  // Resolve the elements; a trailing separator (after a real element) stays.
  std::vector<std::string> elements;
  std::string element;
  bool trailing = false;
  for (size_t i = 0; i <= whole.size(); ++i) {
    const char c = i < whole.size() ? whole[i] : '\0';
    if (c != '\0' && !IsAnySeparator(c)) {
      element += c;
      trailing = false;
      continue;
    }
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
      trailing = c != '\0';
    }
    element.clear();
  }
  std::string result = "/";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) result += '/';
    result += elements[i];
  }
  if (trailing && !elements.empty()) result += '/';
  if (result.size() + 1 > length) {
    SetThreadError(kErrorInsufficientBuffer);
    return nullptr;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

}  // namespace nq::platform
