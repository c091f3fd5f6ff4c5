// The program's own split of a Windows command line, held against the
// system's (CommandLineToArgvW). Cross-built and run under Wine by
// run_e2e.sh.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/command_line_windows.h"
#include "platform/unicode.h"

namespace kelvane {
namespace {

// The system's own split, which the program's must match.
std::vector<std::wstring> system_split(const std::wstring& line) {
  std::vector<std::wstring> arguments;
  int count = 0;
  // Given an empty line, the system answers with the running program's own path instead of no
  // arguments, which is why neither test compares the two splits on one.
  wchar_t** wide = CommandLineToArgvW(line.c_str(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(wide[i]);
  // The pointers and the strings share one block, so a single call frees them all, and only after
  // each string has been copied.
  LocalFree(wide);
  return arguments;
}

// Brackets keep the argument boundaries visible in one string: {a b} gives [a b], {a, b} gives
// [a][b], and an empty argument gives [], which differs from no argument at all.
std::string shown(const std::vector<std::wstring>& arguments) {
  std::string text;
  for (const std::wstring& argument : arguments) {
    text += '[';
    text += utf16_to_utf8(std::u16string(argument.begin(), argument.end()));
    text += ']';
  }
  return text;
}

TEST(WindowsCommandLine, SplitsAsTheSystemDoes) {
  struct Case { const wchar_t* line; std::vector<std::wstring> arguments; };
  const Case cases[] = {
      {L"k.exe", {L"k.exe"}},
      {L"k.exe ", {L"k.exe"}},
      {L"k.exe a b", {L"k.exe", L"a", L"b"}},
      {L"k.exe \t a\t\t b  ", {L"k.exe", L"a", L"b"}},
      {L"\"C:\\Program Files\\k.exe\" x.txt", {L"C:\\Program Files\\k.exe", L"x.txt"}},
      // Argument 0 keeps its backslashes and ends at the next quote.
      {L"\"a\\\"b c", {L"a\\", L"b", L"c"}},
      {L"C:\\k\\\"q\" x", {L"C:\\k\\\"q\"", L"x"}},
      {L"\"unclosed program", {L"unclosed program"}},
      {L"k \"a b\" c", {L"k", L"a b", L"c"}},
      {L"k \"\"", {L"k", L""}},
      {L"k \"\" \"\"", {L"k", L"", L""}},
      {L"k a\"b c\"d", {L"k", L"ab cd"}},
      {L"k a\\b", {L"k", L"a\\b"}},
      {L"k a\\\\b", {L"k", L"a\\\\b"}},
      {L"k a\\\"b", {L"k", L"a\"b"}},
      {L"k a\\\\\"b c\"", {L"k", L"a\\b c"}},
      {L"k a\\\\\\\"b", {L"k", L"a\\\"b"}},
      {L"k \"a\\\\\"", {L"k", L"a\\"}},
      {L"k \"\"\"", {L"k", L"\""}},
      {L"k \"\"\"\"", {L"k", L"\""}},
      {L"k \"a\"\"b\"", {L"k", L"a\"b"}},
      {L"k \"a\" \"b\"", {L"k", L"a", L"b"}},
      {L"k \"a\"\"\"b\"", {L"k", L"a\"b"}},
      {L"k \"unclosed  part", {L"k", L"unclosed  part"}},
      {L"k 中文 目录\\", {L"k", L"中文", L"目录\\"}},
  };
  for (const Case& c : cases) {
    // The first check holds the split against the table, the second against the system, so a wrong
    // table entry shows up too.
    EXPECT_EQ(shown(split_command_line(c.line)), shown(c.arguments)) << shown({c.line});
    EXPECT_EQ(shown(split_command_line(c.line)), shown(system_split(c.line))) << shown({c.line});
  }
  EXPECT_TRUE(split_command_line(L"").empty());
}

// Lines made of the characters the rules treat apart, each split by both.
TEST(WindowsCommandLine, SplitsGeneratedLinesAsTheSystemDoes) {
  // Quote and backslash stand twice, so each is drawn two times in eight and together they make up
  // about half of a line.
  const wchar_t alphabet[] = {L'"', L'"', L'\\', L'\\', L' ', L'\t', L'a', L'b'};
  // The seed is fixed and mt19937's sequence is set by the standard, so a failing round comes back
  // on the next run.
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    std::wstring line;
    // Lengths run from 1 to 14, so no empty line is made.
    const int length = 1 + static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) line += alphabet[random() % std::size(alphabet)];
    ASSERT_EQ(shown(split_command_line(line)), shown(system_split(line))) << shown({line});
  }
}

}  // namespace
}  // namespace kelvane
