/*
 * Matches names against glob patterns. GlobMatch picks the text to match, the whole name or its
 * last element, and hands it to a Glob, whose At remembers the answer for a pair of positions and
 * asks Compute when there is none; Compute calls At again for the rest. NameFilter runs GlobMatch
 * over its lists, excludes first, so an exclude beats an include.
 */
#include "glob.h"

#include <cstddef>
#include <vector>

namespace nqpack {
namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Dynamic programming over (pattern position, name position), so that no pattern can
// take more than their product in steps.
class Glob {
 public:
  Glob(const std::string& p, const std::string& n)
      : p_(p), n_(n), memo_((p.size() + 1) * (n.size() + 1), -1) {}
  bool Match() { return At(0, 0); }

 private:
  const std::string& p_;
  const std::string& n_;
  std::vector<signed char> memo_;

  bool At(size_t i, size_t j) {
    // The reference stays valid through the recursion because memo_ is not resized after
    // construction.
    signed char& m = memo_[i * (n_.size() + 1) + j];
    if (m < 0) m = Compute(i, j) ? 1 : 0;
    return m == 1;
  }

  // The end of a [...] class starting at i ('['), or npos when it is not closed.
  size_t ClassEnd(size_t i) const {
    size_t k = i + 1;
    if (k < p_.size() && (p_[k] == '!' || p_[k] == '^')) ++k;
    if (k < p_.size() && p_[k] == ']') ++k;  // a ']' first is a member
    while (k < p_.size() && p_[k] != ']') ++k;
    return k < p_.size() ? k : std::string::npos;
  }

  bool InClass(size_t open, size_t close, char c) const {
    size_t k = open + 1;
    bool negate = false;
    if (p_[k] == '!' || p_[k] == '^') {
      negate = true;
      ++k;
    }
    bool found = false;
    const char fc = Fold(c);
    for (; k < close; ++k) {
      // A '-' just before the closing bracket makes no range: in "[a-]" k + 2 is the bracket
      // itself, so 'a' and '-' are plain members.
      if (k + 2 < close && p_[k + 1] == '-') {
        if (fc >= Fold(p_[k]) && fc <= Fold(p_[k + 2])) found = true;
        k += 2;
      } else if (Fold(p_[k]) == fc) {
        found = true;
      }
    }
    return found != negate;
  }

  bool Compute(size_t i, size_t j) {
    if (i == p_.size()) return j == n_.size();
    const char c = p_[i];
    const bool atEnd = j == n_.size();
    if (c == '*') {
      if (i + 1 < p_.size() && p_[i + 1] == '*') {
        size_t k = i;
        while (k < p_.size() && p_[k] == '*') ++k;
        // "**\" may match nothing at all, separator included.
        if (k < p_.size() && IsSep(p_[k]) && At(k + 1, j)) return true;
        for (size_t e = j; e <= n_.size(); ++e) {
          if (At(k, e)) return true;
        }
        return false;
      }
      // The rest of the pattern is tried before the separator test, so "*\x" can go on at the
      // separator where the star has to stop.
      for (size_t e = j;; ++e) {
        if (At(i + 1, e)) return true;
        if (e == n_.size() || IsSep(n_[e])) return false;
      }
    }
    // This comes after the stars, which can match nothing; whatever follows needs a character at
    // n_[j].
    if (atEnd) return false;
    if (c == '?') return !IsSep(n_[j]) && At(i + 1, j + 1);
    if (IsSep(c)) return IsSep(n_[j]) && At(i + 1, j + 1);
    if (c == '[') {
      const size_t close = ClassEnd(i);
      // An unclosed '[' falls through and is compared as an ordinary character.
      if (close != std::string::npos) {
        return !IsSep(n_[j]) && InClass(i, close, n_[j]) && At(close + 1, j + 1);
      }
    }
    return Fold(c) == Fold(n_[j]) && At(i + 1, j + 1);
  }
};

bool HasSep(const std::string& s) {
  for (char c : s) {
    if (IsSep(c)) return true;
  }
  return false;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& name) {
  if (HasSep(pattern)) return Glob(pattern, name).Match();
  // A name that ends in a separator leaves an empty base, which "*" matches and "?" does not.
  size_t last = name.size();
  while (last > 0 && !IsSep(name[last - 1])) --last;
  const std::string base = name.substr(last);
  return Glob(pattern, base).Match();
}

bool IsGlob(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool NameFilter::Passes(const std::string& name) const {
  for (const std::string& p : exclude) {
    if (GlobMatch(p, name)) return false;
  }
  if (include.empty()) return true;
  for (const std::string& p : include) {
    if (GlobMatch(p, name)) return true;
  }
  return false;
}

}  // namespace nqpack
