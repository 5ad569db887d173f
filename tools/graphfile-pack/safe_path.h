// Safe extraction: a member name is outside input, and nothing it says may make
// extraction write outside the target directory.
#pragma once

#include <string>
#include <vector>

namespace nqpack {

// Splits a member name into the elements of a relative path below the target
// directory, or refuses it with the reason. '/' and '\' both separate; empty and "."
// elements are dropped. Refused: an empty name or one that ends in a separator;
// absolute names; UNC names ("\\server\share"); a ':' anywhere (drive letters such as
// "C:x" and stream names such as "a:b"); ".." elements; elements of only dots and
// spaces (Windows would cut them to nothing or to ".."); device names (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in any case, with or without an extension or
// trailing spaces, in any element).
bool SplitSafeName(const std::string& name, std::vector<std::string>* elements,
                   std::string* reason);

// Prepares the output file for `elements` below `target`: walks the directories from
// the target down, refuses any that is a symbolic link (or other reparse point) or not
// a directory, creates the missing ones, and checks the final name: a link or a
// directory is refused, and an existing file unless `overwrite`. On success *path is
// the output file's path. The target directory itself is the caller's and may be
// anything that leads to a directory.
bool PrepareOutputPath(const std::string& target, const std::vector<std::string>& elements,
                       bool overwrite, std::string* path, std::string* reason);

// The separator to join paths below `path` with, so that messages name files as the
// user writes them: '\' when the path has '\' and no '/', else '/' (which both
// systems take).
char SeparatorOf(const std::string& path);
// `dir`, the separator (unless `dir` ends in one) and `element`.
std::string JoinPath(const std::string& dir, const std::string& element);

// Makes the directory `path` and its missing parents (for -C DIR).
bool MakeDirectories(const std::string& path, std::string* reason);

}  // namespace nqpack
