// Glob patterns over member names and source paths.
//
// '/' and '\' are the same separator, on both sides. Letters match in either case
// (ASCII), as member names are looked up in the archive. In a pattern:
//   *        any run of characters within one path element (not a separator)
//   **       any run of characters, separators included ("**\" may also match nothing)
//   ?        one character that is not a separator
//   [abc]    one of the characters listed; [a-z] a range; [!abc] or [^abc] none of them
//   \ /      a separator (a '\' always separates; there is no escape character)
// A pattern with no separator in it is matched against the last element of the name
// only ("*.tga" matches "a.tga" and "img\a.tga"); one with a separator is matched
// against the whole name ("img\*.tga" matches "img\a.tga" but not "x\img\a.tga").
#pragma once

#include <string>
#include <vector>

namespace nqpack {

bool GlobMatch(const std::string& pattern, const std::string& name);

// True when the string has any of the characters that make it a pattern: * ? [
bool IsGlob(const std::string& s);

// The --include / --exclude filter: a name passes when it matches no exclude pattern
// and, if there are include patterns, at least one of them.
struct NameFilter {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool Passes(const std::string& name) const;
};

}  // namespace nqpack
