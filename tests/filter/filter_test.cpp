/*
 * Checks how a list of rules judges a path. The first tests build a Filter through filter_of and
 * ask it for verdicts: the first rule that matches decides, and a path that no rule matches is
 * rejected. The last two look at rule_text, which turns a path into UTF-8 with forward slashes:
 * one by a table, the other against a plain conversion of generated input.
 */
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/unicode.h"
#include "support/expect_ok.h"

namespace kelvane {
namespace {

// EXPECT_OK records a failed build without ending the test, since a function that returns a value
// cannot use the ASSERT macros. The empty filter then stands in and rejects each path.
Filter filter_of(std::vector<std::string> rules) {
  auto built = build_filter(rules);
  EXPECT_OK(built);
  return built.ok() ? std::move(built).value() : Filter({});
}

std::string joined(const std::vector<std::string>& rules) {
  std::string out;
  for (const std::string& rule : rules) out += (out.empty() ? "" : " ") + rule;
  return "[" + out + "]";
}

TEST(Filter, FirstMatchingRuleDecidesAndNoMatchRejects) {
  struct Verdict {
    const char* path;
    bool accepted;
  };
  struct Case {
    std::vector<std::string> rules;
    std::vector<Verdict> verdicts;
  };
  const Case cases[] = {
      {{}, {{"a.txt", false}, {"docs/a.txt", false}, {".gitignore", false}}},
      {{"**/*"}, {{"a.txt", true}, {"docs/x/y/a.txt", true}, {".gitignore", true}, {".git/config", true}}},
      {{"**/target/release/*.exe", "!**/target/**"},
       {{"target/release/app.exe", true},
        {"x/target/release/app.exe", true},
        {"target/debug/app.exe", false},
        {"target/release/sub/app.exe", false},
        {"src/main.rs", false}}},
      {{"!**/target/**", "**/target/release/*.exe"}, {{"target/release/app.exe", false}, {"src/main.rs", false}}},
      {{"!**/.*/**", "**/*"},
       {{".git/config", false}, {"a/.svn/entries", false}, {".gitignore", true}, {"a/.b", true}, {"src/a.rs", true}}},
      {{"*.txt"}, {{"a.txt", true}, {"docs/a.txt", false}}},
      {{"**/*.txt"}, {{"a.txt", true}, {"docs/a.txt", true}}},
      {{"**/src"}, {{"src", true}, {"a/b/src", true}, {"src/main.rs", false}}},
      {{"**/*.TXT"}, {{"a.txt", false}, {"A.TXT", true}}},
      {{"a.txt", "!a.txt"}, {{"a.txt", true}}},
      {{"!a.txt", "a.txt"}, {{"a.txt", false}}},
      // "!" alone ignores the empty text, which no file has
      {{"!", "**/*"}, {{"a", true}, {"!", true}}},
      {{"!"}, {{"a", false}}},
      // only the first "!" marks an ignore rule
      {{"!!a", "**/*"}, {{"!a", false}, {"a", true}, {"x/!a", true}}},
      // no trimming: a space is part of the pattern
      {{" a.txt"}, {{"a.txt", false}, {" a.txt", true}}},
      {{"**/*.{pptx,xlsx,docx,txt}"}, {{"report.docx", true}, {"a/b.xlsx", true}, {"a.doc", false}}},
  };
  for (const Case& c : cases) {
    Filter filter = filter_of(c.rules);
    for (const Verdict& v : c.verdicts) {
      EXPECT_EQ(filter.accepts(path_from_utf8(v.path)), v.accepted) << joined(c.rules) << " / " << v.path;
      // The verdict must not depend on whether the path comes in as a Path or as ready text.
      EXPECT_EQ(filter.accepts_text(v.path), v.accepted) << joined(c.rules) << " / " << v.path << " as text";
    }
  }
}

TEST(Filter, RulePolarityComesFromOneLeadingMark) {
  // One "!" is taken off and the rest is the pattern, so "!!z" ignores a file named "!z". The
  // empty rule has no mark and counts as an accepting one.
  Filter filter = filter_of({"!x", "y", "!", "", "!!z"});
  const bool expected[] = {false, true, false, true, false};
  ASSERT_EQ(filter.rules().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(filter.rules()[i].accept, expected[i]) << i;
  EXPECT_TRUE(filter.rules()[4].pattern.matches("!z"));
  EXPECT_TRUE(filter.rules()[2].pattern.matches(""));
}

TEST(Filter, PathsAreJudgedWithSlashesAsUtf8) {
  Filter filter = filter_of({"!a[\\]b", "a/*.txt", "a/b", "???.bin"});
  struct Case {
    Path path;
    bool accepted;
  };
  Path lone_unit;  // a byte that is no UTF-8, or a UTF-16 unit that is no character
  lone_unit += static_cast<PathChar>(sizeof(PathChar) == 1 ? 0xFF : 0xD800);
  const Case cases[] = {
      {path_from_utf8("a\\x.txt"), true},
      {path_from_utf8("a/x.txt"), true},
      // a backslash in brackets never meets one in a path text
      {path_from_utf8("a\\b"), true},
      {lone_unit + path_from_utf8(".bin"), true},  // shown as U+FFFD, three bytes
      {path_from_utf8("中.bin"), true},
      {path_from_utf8("ab.bin"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.accepts(c.path), c.accepted) << path_display(c.path);
}

TEST(Filter, RuleTextOfBytePaths) {
  struct Case {
    std::string path;
    std::string text;
    bool in_place;
  };
  const Case cases[] = {
      {"", "", true},
      {"a.txt", "a.txt", true},
      {"docs/中文/a.txt", "docs/中文/a.txt", true},
      {"a\\b", "a/b", false},
      {"docs\\2024\\reports\\q1\\summary.txt", "docs/2024/reports/q1/summary.txt", false},
      {"中文\\a.txt", "中文/a.txt", false},
      {"\xFF.bin", "\xEF\xBF\xBD.bin", false},
      {"abcdefgh\\\xE4\xB8", "abcdefgh/\xEF\xBF\xBD", false},  // a character cut short
  };
  for (const Case& c : cases) {
    std::string scratch;
    std::string_view text = rule_text(c.path, scratch);
    EXPECT_EQ(text, c.text) << c.path;
    // The view shares the path's own storage when nothing had to change. One backslash or one
    // damaged byte is enough to need new text, even where the length stays the same.
    EXPECT_EQ(text.data() == c.path.data(), c.in_place) << c.path;
  }
}

// Backslashes at every place and lengths around the eight-byte steps, odd bytes
// among them, against the plain definition.
TEST(Filter, RuleTextAgreesWithPlainConversion) {
  std::mt19937 engine(5);
  static constexpr const char* byte_pieces[] = {"a", "/", "\\", ".", "中", "\xE4", "\xB8", "\xFF", "é", "\x80", "b"};
  static constexpr char16_t unit_pieces[] = {u'a', u'\\', u'/', u'.', 0x4E2D, 0xE9, 0x7FF, 0x800, 0xFFFF, 0xD83D, 0xDE00, 0xDC00};
  // One scratch string serves all rounds and both path widths, so text left over from a longer
  // result would show up in the comparison.
  std::string scratch;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    std::u16string units;
    // Both strings get the same number of pieces, 0 to 23, which gives empty texts, short ones and
    // ones that span several steps of eight.
    for (std::size_t n = engine() % 24; n > 0; --n) {
      bytes += byte_pieces[engine() % std::size(byte_pieces)];
      units += unit_pieces[engine() % std::size(unit_pieces)];
    }
    std::string expected = utf8_lossy(bytes);
    for (char& c : expected)
      if (c == '\\') c = '/';
    EXPECT_EQ(rule_text(bytes, scratch), expected) << round;

    // Each UTF-16 unit becomes one wchar_t even where wchar_t has 32 bits, so a pair such as D83D
    // DE00 arrives as two units, and a lone half can occur.
    std::wstring wide(units.begin(), units.end());
    expected = utf16_to_utf8(units);
    for (char& c : expected)
      if (c == '\\') c = '/';
    EXPECT_EQ(rule_text(wide, scratch), expected) << round;
  }
}

}  // namespace
}  // namespace kelvane
