// The filter on Windows paths: rules written with "/" match either
// separator and see unpaired surrogates as U+FFFD. Cross-built and run
// under Wine by run_e2e.sh.
#include <gtest/gtest.h>

#include <string>

#include "filter/filter.h"
#include "platform/native_path.h"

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

}  // namespace
}  // namespace kelvane
