// The filter on Windows paths: rules written with "/" match either
// separator and see unpaired surrogates as U+FFFD. Cross-built and run
// under Wine by run_e2e.sh.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filter/filter.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {
namespace {

TEST(WindowsFilter, RulesSeeSlashesAndReplacedSurrogates) {
  // "?" is one byte of the UTF-8 text, so "???" is one character of three bytes.
  auto filter = build_filter({"**/b/*.txt", "中/???"});
  ASSERT_TRUE(filter);
  struct Case { std::wstring path; bool accepted; };
  const Case cases[] = {
      {L"a\\b\\c.txt", true},
      {L"a/b\\c.txt", true},
      {L"b\\c.txt", true},
      {L"a\\b\\c\\d.txt", false},
      {L"中\\文", true},
      {std::wstring(L"中\\") + wchar_t(0xDBFF), true},  // U+FFFD
      {std::wstring(L"中\\") + wchar_t(0xD83D) + wchar_t(0xDE00), false},  // four bytes
      {L"中\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.value().accepts(c.path), c.accepted) << path_display(c.path);
}

// UTF-16 paths are turned into the rules' text four ASCII units at a time
// while they last: runs of ASCII of every length, broken anywhere by other
// units, backslashes at every place, against the plain conversion.
TEST(WindowsFilter, RuleTextOfWidePathsAgreesWithPlainConversion) {
  std::mt19937 engine(29);
  static constexpr wchar_t pieces[] = {L'a', L'\\', L'/', L'.', 0x7F, 0x80, 0x4E2D, 0xE9, 0xFF, 0x100, 0xD83D, 0xDE00, 0xDC00};
  std::string scratch;
  for (int round = 0; round < 3000; ++round) {
    std::wstring wide;
    for (std::size_t n = engine() % 24; n > 0; --n) {
      // Mostly ASCII, as names are.
      const std::size_t ascii = engine() % 3 == 0 ? std::size(pieces) : 5;
      wide += pieces[engine() % ascii];
    }
    std::string expected = utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
    for (char& c : expected)
      if (c == '\\') c = '/';
    EXPECT_EQ(rule_text(wide, scratch), expected) << round;
  }
}

}  // namespace
}  // namespace kelvane
