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

// Whether a path lies in a folder, component by component, and the
// components' split and join that the engine's name rules use.
TEST(LiesIn, ByWholeComponentsAndOnlyBelowTheFolder) {
  struct Case { const char* path; const char* folder; bool in; };
  const Case cases[] = {
      {"a/b", "a", true},
      {"a/b/c", "a/b", true},
      {"a//b", "a/", true},    // repeated and trailing separators count for nothing
      {"a", "a", false},       // a folder does not lie in itself
      {"ab/c", "a", false},    // whole components only
      {"a/b", "a/bc", false},
      {"b/a", "a", false},
      {"A/b", "a", false},     // no folding
      {"a", "", true},         // every path lies in the empty folder
      {"", "", false},         // but the empty one
      {"a/b", "a/b/c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lies_in(c.path, c.folder), c.in) << c.path << " in " << c.folder;
  const std::vector<PathView> parts = components_of("a//b/./c/");
  EXPECT_EQ(parts, (std::vector<PathView>{"a", "b", "c"}));
  EXPECT_EQ(joined_components(parts, 2), "a/b");
  EXPECT_EQ(joined_components(parts, 0), "");
}

// Names as FAT, exFAT and NTFS compare them: letter case folded, nothing
// else; fold_hash agrees with fold_path, in pieces too.
TEST(FoldName, FoldsLetterCaseOnly) {
  struct Case { const char* a; const char* b; bool one; };
  const Case cases[] = {
      {"Report.txt", "report.TXT", true},
      {"docs/A.txt", "DOCS/a.txt", true},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},         // été, ÉTÉ
      {"\xce\xb1\xcf\x82", "\xce\x91\xce\xa3", false},          // final sigma: NTFS keeps it apart
      {"\xce\xb1\xcf\x83", "\xce\x91\xce\xa3", true},           // sigma
      {"\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\x94\xd0\x9e\xd0\x9c", true},  // дом, ДОМ
      {"\xc5\x82\xc3\xb3" "d\xc5\xba", "\xc5\x81\xc3\x93" "D\xc5\xb9", true},  // łódź, ŁÓDŹ
      {"caf\xc3\xa9", "cafe\xcc\x81", false},  // two Unicode forms: no file system here folds them
      {"a.txt", "a.txt ", false},
      {"a/b", "a-b", false},
      {"\xff" "a", "\xff" "A", true},  // bytes that are not UTF-8 stay as they are
      {"\xff", "\xfe", false},
  };
  for (const Case& c : cases) {
    const Path a = path_from_utf8(c.a), b = path_from_utf8(c.b);
    EXPECT_EQ(fold_path(a) == fold_path(b), c.one) << c.a << " / " << c.b;
    EXPECT_EQ(fold_hash(a) == fold_hash(b), c.one) << c.a << " / " << c.b;
    PathView folder, name;
    split_leaf(a, folder, name);
    const Path with_separator = folder.empty() ? Path() : Path(folder) + preferred_separator;
    EXPECT_EQ(fold_hash(name, fold_hash(with_separator)), fold_hash(a)) << c.a;
  }
}

TEST(CaseVariant, ChangesEveryOtherLetterAndAvoidsTheGivenSpelling) {
  struct Case { const char* name; const char* avoid; const char* variant; };
  const Case cases[] = {
      {"readme", "", "ReAdMe"},
      {"README", "", "rEaDmE"},
      {"ReAdMe", "readme", "README"},  // flipping the first and every other gives readme
      {"a1.txt", "", "A1.tXt"},
      {"a", "", "A"},
      {"a", "A", ""},  // one letter: no third spelling
      {"123", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_display(case_variant(path_from_utf8(c.name), path_from_utf8(c.avoid))), c.variant) << c.name;
}

}  // namespace
}  // namespace kelvane
