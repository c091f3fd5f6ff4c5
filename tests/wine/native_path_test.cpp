// Paths as UTF-16 on Windows: how messages show them, joining, absolute
// paths, parents and their order. Cross-built and run under Wine by
// run_e2e.sh.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/name_case.h"
#include "platform/native_path.h"
#include "platform/unicode_case_table.h"

namespace kelvane {
namespace {

TEST(WindowsPath, DisplayIsUtf8WithUnpairedSurrogatesReplaced) {
  struct Case { std::wstring path; const char* shown; };
  // wchar_t is 16 bits here, so D83D followed by DE00 is one character, U+1F600, and gives four
  // bytes, while a lone half gives the three bytes of U+FFFD. The literal before "b" is split
  // because b is a hex digit and would be read as part of the escape.
  const Case cases[] = {
      {L"dst\\中文\\a.txt", "dst\\中文\\a.txt"},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\xEF\xBF\xBD" "b"},
      {std::wstring(1, wchar_t(0xDC00)) + L"x", "\xEF\xBF\xBDx"},
      {std::wstring(L"x") + wchar_t(0xD83D), "x\xEF\xBF\xBD"},
      {std::wstring(L"e") + wchar_t(0xD83D) + wchar_t(0xDE00), "e\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_display(c.path), c.shown) << c.shown;
  EXPECT_EQ(path_from_utf8("中文\\a.txt"), L"中文\\a.txt");
}

TEST(WindowsPath, DisplayShowsLineBreaksAsReplacementCharacters) {
  struct Case { std::wstring path; const char* shown; };
  // Replacement goes unit by unit: CR LF gives two U+FFFD, as does a lone surrogate followed by a
  // line feed. A tab is kept.
  const Case cases[] = {
      {L"new\nline", "new\xEF\xBF\xBDline"},
      {L"cr\rx", "cr\xEF\xBF\xBDx"},
      {L"crlf\r\n", "crlf\xEF\xBF\xBD\xEF\xBF\xBD"},
      {L"ends\r", "ends\xEF\xBF\xBD"},
      {L"tab\tstays", "tab\tstays"},
      {std::wstring(L"s") + wchar_t(0xD800) + L"\n", "s\xEF\xBF\xBD\xEF\xBF\xBD"},
      {L"中\n文", "中\xEF\xBF\xBD文"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_display(c.path), c.shown) << c.shown;
}

TEST(WindowsPath, JoinPutsOneBackslashBetween) {
  struct Case { const wchar_t* root; const wchar_t* rel; const wchar_t* joined; };
  // A root that ends in either separator gets no second one, and an empty root gets none at all,
  // since "\a" would start at the drive's top instead of the current directory.
  const Case cases[] = {
      {L"dst", L"a\\b.txt", L"dst\\a\\b.txt"}, {L"dst\\", L"a", L"dst\\a"}, {L"dst/", L"a", L"dst/a"},
      {L"E:\\", L"a", L"E:\\a"},               {L"", L"a", L"a"},           {L"D:\\源目录", L"x", L"D:\\源目录\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.root, c.rel), c.joined) << path_display(c.joined);
}

TEST(WindowsPath, AbsolutePathsHaveADriveAndASeparatorOrAreShares) {
  struct Case { const wchar_t* path; bool absolute; };
  // "C:" and "C:work" depend on the drive's current directory and "\work" on the current drive, so
  // none of them is absolute. A digit is no drive letter.
  const Case cases[] = {
      {L"C:\\", true},  {L"C:\\work", true}, {L"c:/work", true},    {L"\\\\server\\share", true},
      {L"//server/share", true}, {L"\\\\?\\C:\\x", true}, {L"C:", false},  {L"C:work", false},
      {L"\\work", false}, {L"/work", false},   {L"work", false},     {L"", false},
      {L"1:\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << path_display(c.path);
}

TEST(WindowsPath, ParentAndComparisonSplitAtBothSeparators) {
  EXPECT_EQ(parent_path(L"dst\\sub/x.txt"), L"dst\\sub");
  // The whole run of separators before the name goes, while the slash further up stays as written.
  EXPECT_EQ(parent_path(L"dst/sub\\\\x.txt"), L"dst/sub");
  struct Case { std::wstring a; std::wstring b; int order; };
  // Order goes by component: "a" comes before "a.txt", although a plain comparison would put "\"
  // (5C) after "." (2E). Case counts, so "B" (42) precedes "a" (61).
  const Case cases[] = {
      {L"a/b", L"a\\b", 0},
      {L"dst//sub\\", L"dst\\sub", 0},
      {L"a\\b.txt", L"a.txt", -1},
      {L"B.txt", L"a.txt", -1},
      {L"x", L"x\\y", -1},
      // Code-point order, not UTF-16 unit order: U+E000 before U+1F600.
      {std::wstring(1, wchar_t(0xE000)), std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, -1},
  };
  for (const Case& c : cases) {
    int order = compare_paths(c.a, c.b);
    // Only the sign of the result matters. Swapping the arguments must flip it, which a sort
    // relies on.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << path_display(c.a) << " / " << path_display(c.b);
    int reverse = compare_paths(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.order) << path_display(c.b) << " / " << path_display(c.a);
  }
}

// The system's upper case (LCMapStringEx, the invariant locale) of every
// code point of the first plane, against Unicode's table that the program
// is generated from: where the two differ is shown. Names fold by the table
// alone, less what the volumes keep apart (name_upper), whatever the
// system's upper-casing says: one source of truth on both platforms.
TEST(WindowsNameCase, TheSystemsUpperCaseBesideTheTableThatNamesFoldBy) {
  int differ = 0, kept_apart = 0, system_apart = 0;
  std::string shown;
  for (char32_t c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const wchar_t unit = static_cast<wchar_t>(c);
    wchar_t upper[4] = {};
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &unit, 1, upper, 4, nullptr, nullptr, 0);
    const char32_t system = length == 1 ? static_cast<char32_t>(upper[0]) : c;
    const Path folded = fold_name(Path(1, unit));
    ASSERT_EQ(folded.size(), 1u) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(static_cast<char32_t>(folded[0]), name_upper(c)) << "U+" << std::hex << static_cast<unsigned>(c);
    if (system == simple_upper(c)) {
      if (system != c && name_upper(c) == c) ++kept_apart;
      continue;
    }
    ++differ;
    if (system == c) ++system_apart;
    if (differ <= 40) {
      char line[64];
      std::snprintf(line, sizeof line, " U+%04X (system U+%04X, table U+%04X)", static_cast<unsigned>(c),
                    static_cast<unsigned>(system), static_cast<unsigned>(simple_upper(c)));
      shown += line;
    }
  }
  std::cout << "LCMapStringEx and Unicode's table differ at " << differ << " code points of the first plane ("
            << system_apart << " of them the system leaves as they are):" << shown << (differ > 40 ? " ..." : "")
            << "\nboth upper-case " << kept_apart << " more that the volumes keep apart and names do not fold\n";
  RecordProperty("system_and_table_differ", differ);
  // The volumes' exceptions are real exceptions to the system too: folding
  // by the system would fold them.
  EXPECT_GT(kept_apart, 0);
}

}  // namespace
}  // namespace kelvane
