/*
 * Turns an archive member's name into a place on disk that stays below a chosen folder. Name
 * checking comes first and works on text alone: it yields a list of plain elements or a refusal.
 * That list then goes to the path step, which makes the missing folders one level at a time, looks
 * for links on the way and does not check the elements again. Failures come back as false with the
 * cause in *reason, and no state is kept between calls.
 */
#include "safe_path.h"

#include <cstring>

#include "pack_tool.h"
#include "platform/error.h"
#include "platform/find.h"

namespace pf = nq::platform;

namespace nqpack {
namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }
// Folds ASCII letters only, so the result does not depend on the locale.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The device name an element stands for, or empty. Windows takes the part before the
// first dot, without trailing spaces, as the device.
std::string DeviceName(const std::string& element) {
  // "nul .tar.gz" is cut to "nul " and then to "nul". It is returned in the member's own spelling,
  // for the message.
  std::string base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string up;
  for (char c : base) up += Fold(c);
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* n : kNames) {
    if (up == n) return base;
  }
  if (up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // never equal 0xB9.
    const unsigned char d = static_cast<unsigned char>(up[3]);
    // Digits, and the superscript one, two and three of the ANSI code page.
    if ((d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return base;
  }
  return std::string();
}

bool OnlyDotsAndSpaces(const std::string& e) {
  return e.find_first_not_of(". ") == std::string::npos;
}

}  // namespace

char SeparatorOf(const std::string& path) {
  // A backslash is used only when the path has backslashes and no '/': "C:\out" gives '\', while
  // "out" and mixed paths give '/'.
  return path.find('\\') != std::string::npos && path.find('/') == std::string::npos ? '\\' : '/';
}

std::string JoinPath(const std::string& dir, const std::string& element) {
  if (dir.empty()) return element;
  return IsSep(dir.back()) ? dir + element : dir + SeparatorOf(dir) + element;
}

namespace {}  // namespace

bool SplitSafeName(const std::string& name, std::vector<std::string>* elements,
                   std::string* reason) {
  elements->clear();
  if (name.empty()) {
    *reason = "the name is empty";
    return false;
  }
  if (IsSep(name[0])) {
    *reason = (name.size() > 1 && IsSep(name[1])) ? "a UNC name" : "an absolute name";
    return false;
  }
  const size_t colon = name.find(':');
  if (colon != std::string::npos) {
    *reason = (colon == 1) ? "a drive letter" : "a ':' (a drive or stream name)";
    return false;
  }
  if (IsSep(name.back())) {
    *reason = "it names a directory";
    return false;
  }
  std::string element;
  // Runs one step past the end so that the last element, which no separator follows, is handled
  // too.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSep(name[i])) {
      element += name[i];
      continue;
    }
    if (element == "..") {
      *reason = "a '..' element";
      return false;
    }
    // Empty and "." elements are dropped: "a//./b" gives "a" and "b".
    if (!element.empty() && element != ".") {
      // Catches forms such as "..." and ".. ", which Windows may shorten by stripping trailing
      // dots and spaces.
      if (OnlyDotsAndSpaces(element)) {
        *reason = "an element of only dots and spaces";
        return false;
      }
      const std::string device = DeviceName(element);
      if (!device.empty()) {
        *reason = "the device name '" + device + "'";
        return false;
      }
      elements->push_back(element);
    }
    element.clear();
  }
  // Reached by names such as "./.". A true result therefore means at least one element, which
  // PrepareOutputPath needs for its elements.back().
  if (elements->empty()) {
    *reason = "the name has no file name in it";
    return false;
  }
  return true;
}

bool PrepareOutputPath(const std::string& target, const std::vector<std::string>& elements,
                       bool overwrite, std::string* path, std::string* reason) {
  std::string at = target;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    at = JoinPath(at, elements[i]);
    uint32_t a = pf::GetEntryAttributes(at.c_str());
    if (a == pf::kInvalidFileAttributes) {
      // Another worker may make it at the same moment; what counts is what is there.
      const bool made = pf::CreateDirectoryEntry(at.c_str());
      // Read before the attributes are queried again, since that call may replace the thread's
      // error.
      const uint32_t error = pf::GetThreadError();
      a = pf::GetEntryAttributes(at.c_str());
      if (a == pf::kInvalidFileAttributes) {
        *reason = "cannot make the directory '" + at + "'";
        if (!made) *reason += ": " + ErrorText(error);
        return false;
      }
    }
    // Tested before the directory bit, because a link to a folder can carry both attributes.
    if (a & pf::kFileAttributeReparsePoint) {
      *reason = "'" + at + "' is a symbolic link, and extraction does not climb through links";
      return false;
    }
    if (!(a & pf::kFileAttributeDirectory)) {
      *reason = "'" + at + "' is a file, not a directory";
      return false;
    }
  }
  at = JoinPath(at, elements.back());
  const uint32_t a = pf::GetEntryAttributes(at.c_str());
  if (a != pf::kInvalidFileAttributes) {
    if (a & pf::kFileAttributeReparsePoint) {
      *reason = "'" + at + "' is a symbolic link";
      return false;
    }
    if (a & pf::kFileAttributeDirectory) {
      *reason = "'" + at + "' is a directory";
      return false;
    }
    if (!overwrite) {
      *reason = "'" + at + "' exists (--overwrite replaces it)";
      return false;
    }
  }
  *path = at;
  return true;
}

// Works by recursion, parents first. Unlike PrepareOutputPath, it accepts a link that has the
// directory attribute.
bool MakeDirectories(const std::string& path, std::string* reason) {
  if (path.empty()) return true;
  const uint32_t a = pf::GetEntryAttributes(path.c_str());
  if (a != pf::kInvalidFileAttributes) {
    if (a & pf::kFileAttributeDirectory) return true;
    *reason = (a & pf::kFileAttributeReparsePoint) ? "a symbolic link that leads to no directory"
                                                   : "not a directory";
    return false;
  }
  // For "a/b/c" cut goes to 4, then to 3, so the parent is "a/b". A leading separator is kept:
  // "/x" has the parent "/".
  size_t cut = path.size();
  while (cut > 0 && !IsSep(path[cut - 1])) --cut;
  while (cut > 1 && IsSep(path[cut - 1])) --cut;
  // A bare name has cut 0 and no parent to make. For "/" cut equals the size, and the second test
  // stops endless recursion.
  if (cut > 0 && cut < path.size() && !MakeDirectories(path.substr(0, cut), reason)) return false;
  if (!pf::CreateDirectoryEntry(path.c_str()) && pf::GetThreadError() != pf::kErrorAlreadyExists) {
    *reason = "cannot make the directory '" + path + "': " + ErrorText(pf::GetThreadError());
    return false;
  }
  return true;
}

}  // namespace nqpack
