// Append, trailing backslash, split and full path: one table per helper for both builds.
// On Win32 they run against the real PathAppendA, PathRemoveBackslashA, _splitpath and
// _fullpath, so a case that fails only on Linux is a fault of our layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/path.h"

namespace {

using namespace nq::platform;

TEST(PathHelpersTest, AppendTable) {
  struct Case {
    const char* path;
    const char* more;
    const char* out;
  };
  const Case cases[] = {
      {"a", "b", "a\\b"},
      {"a\\", "b", "a\\b"},
      {"data", "x.tga", "data\\x.tga"},
      {"C:\\", "b", "C:\\b"},
      {"a", "\\b", "a\\b"},  // leading backslashes go
      {"a", "b\\", "a\\b\\"},
      {"", "b", "b"},  // nothing to append to
      {"a", "", "a"},  // nothing to append
      {"a\\", "", "a\\"},
      {"a", "C:b", "C:b"},                // a path with a drive replaces
      {"a", "\\\\srv\\x", "\\\\srv\\x"},  // so does a UNC path
      {"a\\b", "..\\c", "a\\c"},          // the result is canonicalised
      {"a", ".\\b", "a\\b"},
      {"a\\.\\b", "c", "a\\b\\c"},
      {"a/", "b", "a/\\b"},  // only '\' counts as the separator
  };
  for (const Case& c : cases) {
    char buffer[kMaxPath];
    std::strcpy(buffer, c.path);
    EXPECT_TRUE(AppendPath(buffer, c.more)) << "[" << c.path << "] + [" << c.more << "]";
    EXPECT_STREQ(buffer, c.out) << "[" << c.path << "] + [" << c.more << "]";
  }
}

TEST(PathHelpersTest, AppendMustFit) {
  const std::string head(250, 'd');
  struct Case {
    std::string more;
    bool ok;
  };
  const Case cases[] = {{std::string(8, 'm'), true}, {std::string(9, 'm'), false}};
  for (const Case& c : cases) {
    char buffer[kMaxPath];
    std::strcpy(buffer, head.c_str());
    EXPECT_EQ(AppendPath(buffer, c.more.c_str()), c.ok) << c.more.size();
    if (c.ok) {
      EXPECT_EQ(std::strlen(buffer), head.size() + 1 + c.more.size());
    }
  }
  char buffer[kMaxPath] = "a";
  EXPECT_FALSE(AppendPath(buffer, nullptr));
  EXPECT_FALSE(AppendPath(nullptr, "a"));
}

TEST(PathHelpersTest, RemoveTrailingBackslashTable) {
  struct Case {
    const char* in;
    const char* out;
    int end;  // where the returned pointer points
  };
  const Case cases[] = {
      {"a\\", "a", 1},
      {"C:\\a\\", "C:\\a", 4},
      {"a\\\\", "a\\", 2},  // one only
      {"a", "a", 0},
      {"a/", "a/", 1},  // '/' stays
      {"", "", 0},
      {"\\", "\\", 0},  // roots keep theirs
      {"C:\\", "C:\\", 2},
      {"\\\\srv\\", "\\\\srv\\", 5},
      {"\\\\srv\\share\\", "\\\\srv\\share", 11},
  };
  for (const Case& c : cases) {
    char buffer[kMaxPath];
    std::strcpy(buffer, c.in);
    const char* end = RemoveTrailingBackslash(buffer);
    EXPECT_STREQ(buffer, c.out) << "[" << c.in << "]";
    EXPECT_EQ(end - buffer, c.end) << "[" << c.in << "]";
  }
  EXPECT_EQ(RemoveTrailingBackslash(nullptr), nullptr);
}

TEST(PathHelpersTest, SplitTable) {
  struct Case {
    const char* in;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\pics\\x.tga", "C:", "\\pics\\", "x", ".tga"},
      {"x.tga", "", "", "x", ".tga"},
      {"x", "", "", "x", ""},
      {"archive.tar.gz", "", "", "archive.tar", ".gz"},
      {"a/b.c/d", "", "a/b.c/", "d", ""},  // both separators, dots in directories
      {"a\\b/c.d", "", "a\\b/", "c", ".d"},
      {".hidden", "", "", "", ".hidden"},
      {"a.", "", "", "a", "."},
      {"dir\\", "", "dir\\", "", ""},
      {"\\data\\x.tga", "", "\\data\\", "x", ".tga"},
      {"C:", "C:", "", "", ""},
      {"C:x", "C:", "", "x", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[kMaxPath], dir[kMaxPath], name[kMaxPath], ext[kMaxPath];
    SplitPath(c.in, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << "[" << c.in << "]";
    EXPECT_STREQ(dir, c.dir) << "[" << c.in << "]";
    EXPECT_STREQ(name, c.name) << "[" << c.in << "]";
    EXPECT_STREQ(ext, c.ext) << "[" << c.in << "]";
  }
  // Parts may be left out.
  char name[kMaxPath];
  SplitPath("C:\\a\\b.c", nullptr, nullptr, name, nullptr);
  EXPECT_STREQ(name, "b");
}

TEST(PathHelpersTest, SplitGivesNothingWhenAPartIsTooLong) {
  // The run-time library's parts hold 3 (drive) and 256 bytes (the others): a longer
  // part empties them all. Paths are cut to 259 characters first.
  struct Case {
    std::string in;
    size_t dir, name, ext;
  };
  const Case cases[] = {
      {std::string(254, 'd') + "\\x", 255, 1, 0}, {std::string(255, 'd') + "\\x", 0, 0, 0},
      {std::string(255, 'n') + ".e", 0, 255, 2},  {std::string(256, 'n') + ".e", 0, 0, 0},
      {"a\\" + std::string(300, 'n'), 0, 0, 0},
  };
  for (const Case& c : cases) {
    char drive[kMaxPath], dir[kMaxPath], name[kMaxPath], ext[kMaxPath];
    SplitPath(c.in.c_str(), drive, dir, name, ext);
    EXPECT_STREQ(drive, "") << c.in.size();
    EXPECT_EQ(std::strlen(dir), c.dir) << c.in.size();
    EXPECT_EQ(std::strlen(name), c.name) << c.in.size();
    EXPECT_EQ(std::strlen(ext), c.ext) << c.in.size();
  }
}

// Separators as '/', and without the drive a Windows full path starts with.
std::string Plain(const char* s) {
  std::string r = s;
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  if (r.size() >= 2 && r[1] == ':') r = r.substr(2);
  return r;
}

TEST(PathHelpersTest, FullPathTable) {
  char cwdBuffer[kMaxPath];
  ASSERT_NE(FullPath(cwdBuffer, "", kMaxPath), nullptr);
  const std::string cwd = Plain(cwdBuffer);
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd[0], '/');
  char nullBuffer[kMaxPath];
  ASSERT_NE(FullPath(nullBuffer, nullptr, kMaxPath), nullptr);
  EXPECT_EQ(Plain(nullBuffer), cwd);
  const std::string base = cwd.back() == '/' ? cwd : cwd + "/";

  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"a", base + "a"},
      {"a\\b", base + "a/b"},
      {"a/b", base + "a/b"},
      {"a\\.\\b", base + "a/b"},
      {"a\\..\\b", base + "b"},
      {"a\\b\\", base + "a/b/"},
      {"a\\\\b", base + "a/b"},
      {"\\x\\y\\..\\z", "/x/z"},
      {"/x/./y", "/x/y"},
      {"\\..\\..\\x", "/x"},
      {"\\", "/"},
  };
  for (const Case& c : cases) {
    char out[kMaxPath];
    ASSERT_EQ(FullPath(out, c.in, kMaxPath), out) << "[" << c.in << "]";
    EXPECT_EQ(Plain(out), c.out) << "[" << c.in << "]";
  }
}

TEST(PathHelpersTest, FullPathMustFit) {
  char full[kMaxPath];
  ASSERT_NE(FullPath(full, "abc", kMaxPath), nullptr);
  const uint32_t needed = static_cast<uint32_t>(std::strlen(full)) + 1;
  char out[kMaxPath];
  EXPECT_EQ(FullPath(out, "abc", needed), out);
  EXPECT_EQ(FullPath(out, "abc", needed - 1), nullptr);
}

}  // namespace
