// Canonicalisation: one table of cases for both builds. On Win32 it runs against the
// real PathCanonicalizeA, so a case that fails only on Linux is a fault of our layer.
//
// Names that merely begin with dots ("..a", "...") are left out: only whole "." and
// ".." elements are documented to go, and the Wine build answers such names
// differently from call to call. So is a ".." that backs over a leading "..", and one
// at the very end that leaves nothing but "\" ("a\..", "\a\.."): there the Wine build
// reads outside its buffer. Our layer answers "\" for those.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using nq::platform::CanonicalizePath;
using nq::platform::kMaxPath;

struct Case {
  const char* in;
  const char* out;
};

const Case kCases[] = {
    // Nothing to remove.
    {"a", "a"},
    {"a\\b\\c.tga", "a\\b\\c.tga"},
    {"\\", "\\"},
    {"\\\\", "\\\\"},
    {"C:\\", "C:\\"},
    {"a\\b\\", "a\\b\\"},
    {"a\\\\b", "a\\\\b"},
    {"a.\\b", "a.\\b"},
    {"a..\\b", "a..\\b"},
    {"a\\.b\\c", "a\\.b\\c"},
    // An empty path and a bare drive name the root.
    {"", "\\"},
    {"C:", "C:\\"},
    // "." elements.
    {".", "."},
    {".\\", ""},
    {".\\a", "a"},
    {".\\.\\a", "a"},
    {".\\.", "."},
    {"a\\.\\b", "a\\b"},
    {"a\\.", "a\\."},
    {"a\\.\\.", "a\\."},
    {"a\\.\\", "a\\"},
    {"a\\b\\.\\", "a\\b\\"},
    {"\\.", "\\."},
    {"\\.\\a", "\\a"},
    {"C:\\.", "C:\\."},
    {"C:\\.\\a", "C:\\a"},
    {"C:\\a\\.\\.\\b", "C:\\a\\b"},
    {"C:.\\a", "C:a"},
    {"C:.\\", "C:\\"},
    {"a\\b:.\\c", "a\\b:c"},  // an element starts after ':' as well
    {"\\\\.\\a", "\\\\a"},
    // ".." elements remove the element before them.
    {"a\\b\\..\\c", "a\\c"},
    {"a\\b.\\..\\c", "a\\c"},
    {"a\\b\\..\\", "a\\"},
    {"a\\b\\c\\..\\..", "a"},
    {"a\\\\..\\b", "a\\b"},
    {"a\\b\\..\\.", "a\\."},
    {"C:\\a\\..\\.\\b", "C:\\b"},
    {"A:\\name_1\\.\\name_2\\..\\name_3", "A:\\name_1\\name_3"},
    {"A:\\name_1\\..\\name_2\\.\\name_3", "A:\\name_2\\name_3"},
    {"A:\\name_1\\name_2\\.\\name_3\\..\\name_4", "A:\\name_1\\name_2\\name_4"},
    {"A:\\name_1\\.\\name_2\\.\\name_3\\..\\name_4\\..", "A:\\name_1\\name_2"},
    // ...but never the root.
    {"C:\\..", "C:\\"},
    {"C:\\a\\..", "C:\\"},
    {"C:\\..\\a", "C:\\a"},
    {"C:\\..\\..\\a", "C:\\a"},
    {"C:\\a\\..\\..\\b", "C:\\b"},
    {"C:\\a\\b\\..\\..\\..", "C:\\"},
    {"\\..\\a", "\\a"},
    {"\\..\\..\\a", "\\a"},
    {"\\\\a", "\\\\a"},
    {"\\\\a\\..", "\\\\a"},
    {"\\\\a\\b\\..\\..", "\\\\a"},
    {"\\\\server\\share\\..\\x", "\\\\server\\x"},
    {"\\\\server\\..\\x", "\\\\server\\x"},
    {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
    {"\\\\..\\a", "\\\\a"},
    // A doubled separator after a drive root: the empty element between the two is kept
    // like any other, and a ".." right after it takes it off, back to the root.
    {"C:\\\\a", "C:\\\\a"},
    {"C:\\\\.\\a", "C:\\\\a"},
    {"C:\\\\a\\..\\b", "C:\\\\b"},
    {"C:\\\\a\\b\\..\\..\\c", "C:\\\\c"},
    {"C:\\\\a\\..", "C:\\"},
    {"C:\\\\..", "C:\\"},
    {"C:\\\\..\\a", "C:\\a"},
    // A relative path whose ".." runs out of elements becomes rooted.
    {"a\\..\\b", "\\b"},
    {"a\\..\\..\\b", "\\b"},
    {"a\\.\\..\\b", "\\b"},
    {"a\\..\\.\\b", "\\b"},
    {"a\\b\\..\\..\\c", "\\c"},
    {"a\\b\\..\\..\\..\\c", "\\c"},
    {"x\\..\\..\\y", "\\y"},
    {"ab\\cd\\..\\..\\ef", "\\ef"},
    {"C:a\\..\\b", "\\b"},
    // A leading ".." of a relative path stays.
    {"..", ".."},
    {"..\\", "..\\"},
    {"..\\a.tga", "..\\a.tga"},
    {"..\\.", "..\\."},
    {".\\..", ".."},
    {"C:..", "C:.."},
    {"C:..\\a", "C:..\\a"},
    {"C:.\\..\\a", "C:..\\a"},
    {"a\\b:.\\..", "a\\b:.."},  // not after a separator
    // '/' is not a separator here.
    {"a/../b", "a/../b"},
    {"a/./b", "a/./b"},
    {"C:/a/../b", "C:/a/../b"},
    {"a\\b/..\\c", "a\\b/..\\c"},
};

TEST(PathTest, CanonicalizeTable) {
  for (const Case& c : kCases) {
    char out[kMaxPath];
    std::memset(out, '#', sizeof out);
    ASSERT_TRUE(CanonicalizePath(out, c.in)) << "[" << c.in << "]";
    EXPECT_STREQ(out, c.out) << "[" << c.in << "]";
  }
}

TEST(PathTest, CanonicalizeFitsIntoMaxPath) {
  struct LengthCase {
    std::string in;
    bool ok;
    size_t outLength;
  };
  const std::string dotted = "a\\..\\";  // becomes "\"
  const LengthCase cases[] = {
      {std::string(258, 'x'), true, 258},
      {std::string(259, 'x'), true, 259},
      {std::string(260, 'x'), false, 0},
      {std::string(300, 'x'), false, 0},
      // The source must fit, even where the result would be shorter.
      {dotted + std::string(254, 'y'), true, 255},
      {dotted + std::string(255, 'y'), false, 0},
  };
  for (const LengthCase& c : cases) {
    char out[kMaxPath];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CanonicalizePath(out, c.in.c_str()), c.ok) << c.in.size();
    if (c.ok) {
      EXPECT_EQ(std::strlen(out), c.outLength) << c.in.size();
    }
  }
}

TEST(PathTest, CanonicalizeRefusesNullPointers) {
  char out[kMaxPath];
  EXPECT_FALSE(CanonicalizePath(out, nullptr));
  EXPECT_FALSE(CanonicalizePath(nullptr, "a"));
}

}  // namespace
