// Paths as POSIX bytes: how messages show them, and their order.
#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(PathDisplay, LineBreaksAndInvalidBytesShowAsReplacementCharacters) {
  struct Case { std::string path; std::string shown; };
  const std::string other_controls("nul\0vt\x0B" "ff\x0C" "esc\x1B" "del\x7F", 18);
  const Case cases[] = {
      {"", ""},
      {"dst/中文/a.txt", "dst/中文/a.txt"},
      {"new\nline.txt", "new\uFFFDline.txt"},
      {"carriage\rreturn", "carriage\uFFFDreturn"},
      {"crlf\r\n.txt", "crlf\uFFFD\uFFFD.txt"},  // one for each byte, not for the pair
      {"lf\n\ncr\r\r", "lf\uFFFD\uFFFDcr\uFFFD\uFFFD"},
      {"ends in cr\r", "ends in cr\uFFFD"},
      {"\n", "\uFFFD"},
      {"\nerror\tforged", "\uFFFDerror\tforged"},
      {"tab\there", "tab\there"},
      // Other control characters are no line breaks and stay.
      {other_controls, other_controls},
      {"bad\xFF.txt", "bad\uFFFD.txt"},
      {"bad\xFF\n", "bad\uFFFD\uFFFD"},
      // A cut sequence ends at the line break, which is replaced on its own.
      {"cut\xE4\xB8\r", "cut\uFFFD\uFFFD"},
      {"\xE4\n\xB8", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF\r\n\t😀", "\uFFFD\uFFFD\uFFFD\uFFFD\t😀"},
      // U+FFFD in the name itself and in place of a break look alike.
      {"\uFFFD\n", "\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_display(c.path), c.shown) << c.path;
}

TEST(NativePath, AbsolutePathsStartAtTheRoot) {
  struct Case { const char* path; bool absolute; };
  const Case cases[] = {
      {"/", true},           {"/data/src", true}, {"//server/share", true}, {"", false},
      {"src", false},        {"./src", false},    {"../src", false},        {"D:\\work", false},
      {"C:/work", false},    {"~/work", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(ComparePaths, ComponentWiseByteOrder) {
  struct Case { const char* a; const char* b; int expected; };
  const Case cases[] = {
      {"a/b.txt", "a.txt", -1},   // the component a is a prefix of a.txt
      {"B.txt", "a.txt", -1},     // upper case before lower case, no folding
      {"x", "x/y", -1},           // a file meets a folder of its name first
      {"x/y", "x/y/z", -1},
      {"a/b", "a/b", 0},
      {"a//b", "a/b", 0},         // repeated separators make no empty component
      {"a/b/", "a/b", 0},         // nor does a trailing one
      {"/a/b", "a/b", 0},
      {"a-b", "a/b", 1},          // "a" < "a-b" although '-' < '/'
      {"ab", "abc", -1},
      {"abc", "abd", -1},
      {"a10", "a9", -1},          // no numeric order
      {"\xff", "z", 1},           // bytes are unsigned
      {"caf\xc3\xa9", "cafz", 1}, // UTF-8 order is code-point order
      {"\xe2\x82\xac", "\xf0\x9f\x98\x80", -1},
      {"a\\b", "a/b", 1},         // a backslash is part of a name on Linux
      {"", "a", -1},
      {"", "", 0},
      {"/", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare_paths(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_paths(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kelvane
