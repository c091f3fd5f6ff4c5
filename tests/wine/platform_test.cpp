// The Windows platform layer on its own: error kinds and texts, path forms,
// the long-path form, the clock and how listing entries show links (the file
// trees themselves: file_tree_test.cpp). Cross-built and run under Wine by
// run_e2e.sh.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "jobs/config_naming.h"
#include "platform/clock.h"
#include "platform/command_line_windows.h"
#include "platform/fs_error.h"
#include "platform/long_path_windows.h"
#include "platform/native_file.h"
#include "platform/native_path.h"
#include "platform/reparse_windows.h"
#include "platform/unicode.h"
#include "sync/tree_scan.h"

namespace kelvane {
namespace {

// The system's text for a number, its line end and trailing blanks removed,
// worked out here on its own.
std::string system_text(DWORD code) {
  // FormatMessageW returns the length without the terminator, or 0 on failure, so a number without
  // a text gives an empty string here.
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                2048, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  // wchar_t is 16 bits wide on Windows, so this copy moves each UTF-16 unit over unchanged.
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

TEST(WindowsErrorKind, SystemNumbersMapToKindNames) {
  struct Case { int code; const char* kind; };
  // Several numbers may share one kind, and numbers without a kind of their own, 0 among them,
  // come out as Uncategorized.
  const Case cases[] = {
      {2, "NotFound"},          {3, "NotFound"},          {5, "PermissionDenied"},   {32, "ResourceBusy"},
      {33, "ResourceBusy"},     {80, "AlreadyExists"},    {183, "AlreadyExists"},    {112, "StorageFull"},
      {145, "DirectoryNotEmpty"}, {123, "InvalidFilename"}, {267, "NotADirectory"},  {0, "Uncategorized"},
      {1, "Uncategorized"},     {87, "Uncategorized"},    {206, "Uncategorized"},    {4390, "Uncategorized"},
  };
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  for (const Case& c : cases) EXPECT_STREQ(kind_name(os_error_kind(c.code)), c.kind) << c.code;
}

TEST(WindowsErrorMessage, IsTheSystemTextWithoutItsLineEnd) {
  for (int code : {2, 3, 5, 32, 112, 145, 183}) {
    std::string message = os_error_message(code);
    // The expected text is asked of the system at run time, so the test holds whatever language
    // the system answers in.
    EXPECT_EQ(message, system_text(static_cast<DWORD>(code))) << code;
    // This must stop the test on an empty message, because back() below is undefined for an empty
    // string.
    ASSERT_FALSE(message.empty()) << code;
    EXPECT_NE(message.back(), '\n') << code;
    EXPECT_NE(message.back(), '\r') << code;
    EXPECT_NE(message.back(), ' ') << code;
  }
}

TEST(WindowsErrorMessage, NumberWithoutTextGetsAFallback) {
  wchar_t buffer[64];
  // Checks the premise first: the system must have no text for this number, or the fallback below
  // would not be what is tested.
  ASSERT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 12345678, 0, buffer,
                           64, nullptr),
            0u);
  EXPECT_EQ(os_error_message(12345678), "Unknown error 12345678");
}

TEST(WindowsErrorDisplay, OsErrorsShowCodeKindAndSystemText) {
  EXPECT_EQ(display(FsError::from_os(5)),
            "Os { code: 5, kind: PermissionDenied, message: \"" + system_text(5) + "\" }");
  EXPECT_EQ(display(FsError::from_os(32)), "Os { code: 32, kind: ResourceBusy, message: \"" + system_text(32) + "\" }");
}

TEST(WindowsMissingFile, OnlyTheNotFoundNumbersCount) {
  struct Case { int code; bool missing; };
  // More numbers count as missing than the two that map to NotFound above: 15, 53 and 67 do too.
  const Case cases[] = {{2, true},   {3, true},    {15, true},   {53, true},  {67, true},
                        {5, false},  {32, false},  {123, false}, {267, false}, {21, false}};
  for (const Case& c : cases) EXPECT_EQ(is_missing_file_error(FsError::from_os(c.code)), c.missing) << c.code;
  // The decision rests on the system's number, not on the kind: an error that carries only the
  // kind NotFound has no number and does not count.
  EXPECT_FALSE(is_missing_file_error(FsError::bare(ErrorKind::NotFound)));
}

TEST(WindowsPath, DisplayIsUtf8WithUnpairedSurrogatesReplaced) {
  struct Case { std::wstring path; const char* shown; };
  // Each unpaired surrogate becomes one U+FFFD, the bytes EF BF BD, while the pair D83D DE00 is
  // one character, U+1F600, of four bytes. The first expected string is split before "b" because b
  // is a hex digit and would be read as part of the escape \xBD.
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
  // Each line break unit is replaced on its own, so "\r\n" gives two U+FFFD, and a shown path
  // stays on one line. Other control characters such as the tab pass through.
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
  // A backslash is added only when the root is not empty and does not already end in a separator.
  // A slash at the end counts as one and is kept, so "dst/" and "a" give "dst/a".
  const Case cases[] = {
      {L"dst", L"a\\b.txt", L"dst\\a\\b.txt"}, {L"dst\\", L"a", L"dst\\a"}, {L"dst/", L"a", L"dst/a"},
      {L"E:\\", L"a", L"E:\\a"},               {L"", L"a", L"a"},           {L"D:\\源目录", L"x", L"D:\\源目录\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.root, c.rel), c.joined) << path_display(c.joined);
}

TEST(WindowsPath, AbsolutePathsHaveADriveAndASeparatorOrAreShares) {
  struct Case { const wchar_t* path; bool absolute; };
  // "C:work" depends on the drive's current folder and "\work" on the current drive, so neither is
  // absolute. The character before the colon must be a letter, which rules out "1:\x".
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
  // The whole run of separators before the last name goes, not just one of them.
  EXPECT_EQ(parent_path(L"dst/sub\\\\x.txt"), L"dst/sub");
  struct Case { std::wstring a; std::wstring b; int order; };
  // Names are compared folder by folder, not as one string. "a\b.txt" comes before "a.txt" because
  // its first name "a" is a prefix of "a.txt"; as plain text the backslash (0x5C) would sort after
  // the dot (0x2E). Runs of separators and one at the end do not count, and upper case sorts
  // before lower case.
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
    // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing.
    int order = compare_paths(c.a, c.b);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << path_display(c.a) << " / " << path_display(c.b);
    // Swapping the two paths must flip the sign, since a sort that uses the comparison relies on
    // that.
    int reverse = compare_paths(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.order) << path_display(c.b) << " / " << path_display(c.a);
  }
}

TEST(WindowsFilter, RulesSeeSlashesAndReplacedSurrogates) {
  // "?" is one byte of the UTF-8 text, so "???" is one character of three bytes.
  auto filter = build_filter({"**/b/*.txt", "中/???"});
  // The filter's value is used below, so a pattern list that fails to build must end the test
  // here.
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

std::wstring full_path(const std::wstring& path) {
  // Asked with a size of 0, the call returns the room needed, the terminator included.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  // With enough room the call returns the length without the terminator, so the resize cuts that
  // last unit off.
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full;
}

TEST(WindowsLongPath, ShortPathsStayAsWritten) {
  // Paths that already start with "\\?\" or "\\.\" and the empty path come back untouched as well,
  // and slashes are not turned into backslashes.
  for (const wchar_t* path : {L"dst\\a.txt", L"dst/sub/a.txt", L"..\\x", L"\\\\?\\C:\\x", L"\\\\.\\pipe\\p", L""})
    EXPECT_EQ(long_path_form(path), path) << path_display(path);
}

TEST(WindowsLongPath, LongPathsTakeTheExtendedFormOfTheirFullPath) {
  // The path starts with a step that cancels itself out and grows by 13 units a round from 20 to
  // 306, well past the 260 of MAX_PATH. The last name is joined by a backslash, so both separators
  // occur.
  std::wstring relative = L"skip/../node_modules";
  while (relative.size() < 300) relative += L"/node_modules";
  relative += L"\\包.json";
  std::wstring extended = long_path_form(relative);
  // Windows does not resolve "..", "." or slashes behind the prefix "\\?\", so the path has to be
  // made full before the prefix goes on. The next checks show this without relying on full_path.
  EXPECT_EQ(extended, L"\\\\?\\" + full_path(relative));
  EXPECT_EQ(extended.find(L'/'), std::wstring::npos);
  EXPECT_EQ(extended.find(L"skip"), std::wstring::npos);
  EXPECT_TRUE(extended.ends_with(L"\\node_modules\\包.json")) << path_display(extended);

  // For a share the two leading backslashes give way to "\\?\UNC\"; putting "\\?\" before them
  // would not name the share.
  std::wstring share = L"\\\\server\\share\\" + std::wstring(300, L'x');
  EXPECT_EQ(long_path_form(share), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'x'));
}

TEST(WindowsLongPath, ExtendedPathsAreFullAndKeepEveryNameAsWritten) {
  const std::wstring here = full_path(L".");
  struct Case { std::wstring path; std::wstring extended; };
  // Unlike long_path_form, extended_path adds the prefix to short paths too. A separator at the
  // end is kept, so "dst/sub/" ends in "\sub\".
  const Case cases[] = {
      {L"dst", L"\\\\?\\" + here + L"\\dst"},
      {L"dst/sub/", L"\\\\?\\" + here + L"\\dst\\sub\\"},
      {L"a\\..\\b", L"\\\\?\\" + here + L"\\b"},
      {L"C:\\x", L"\\\\?\\C:\\x"},
      {L"H:\\", L"\\\\?\\H:\\"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      // Taken as they are: no trailing dot or separator is dropped.
      {L"\\\\?\\C:\\keep.", L"\\\\?\\C:\\keep."},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(extended_path(c.path), c.extended) << path_display(c.path);
}

TEST(WindowsClock, WallClockIsThePreciseSystemTime) {
  // A coarser clock (GetSystemTimeAsFileTime) lags behind the precise one
  // by up to a timer tick, and would fall before the first reading.
  const auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // This is 11,644,473,600 seconds at ten million ticks of 100 ns each. FILETIME counts from 1601
  // and WallTime from 1970, so the offset brings both to one scale.
  constexpr std::uint64_t ticks_1601_to_1970 = 116444736000000000ull;
  // A single round could pass by luck with a coarse clock, if its tick fell just before the
  // reading.
  for (int round = 0; round < 100; ++round) {
    FILETIME before, after;
    // The order of the three readings matters: the clock under test is read between two readings
    // of the system's precise time and must lie between them.
    GetSystemTimePreciseAsFileTime(&before);
    WallTime now = wall_clock_now();
    GetSystemTimePreciseAsFileTime(&after);
    // The reading must be a whole number of ticks, or the division by 100 below would hide the
    // rest.
    ASSERT_EQ(now.nanos % 100, 0u);
    // For example, 1 second and 500 nanoseconds give 10000000 + 5 ticks, plus the offset.
    std::uint64_t reading = static_cast<std::uint64_t>(now.seconds) * 10000000 + now.nanos / 100 + ticks_1601_to_1970;
    // Equality is allowed, since two readings can fall within the same tick.
    ASSERT_LE(ticks(before), reading) << round;
    ASSERT_LE(reading, ticks(after)) << round;
  }
}

TEST(WindowsWalk, NameSurrogateReparsePointsAreLinks) {
  // Real links and junctions cannot be made under Wine, so the tags Windows
  // reports are checked here.
  struct Case { const char* name; DWORD attributes; DWORD tag; bool link; };
  // An entry is a link when it has the reparse attribute and its tag has the name surrogate bit,
  // 0x20000000, as the tags of symbolic links and junctions do. A tag of 0 together with the
  // attribute counts as a link too. The attribute is needed: the last case has a link's tag
  // without it and is not a link.
  const Case cases[] = {
      {"symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, true},
      {"symbolic link to a folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK,
       true},
      {"junction", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, true},
      {"Wine's Linux folder link", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0, true},
      {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_DEDUP, false},
      {"cloud placeholder folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0x9000601A, false},
      {"app execution alias", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 0x8000001B, false},
      {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
      {"plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {"tag without the reparse attribute", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_link_entry(c.attributes, c.tag), c.link) << c.name;
}

TEST(WindowsCommandLine, DefaultConfigurationIgnoresTheDriveAndBothSeparators) {
  struct Case { const char* argument0; const char* path; };
  // Only the last extension is replaced, so "my.tool.exe" gives "my.tool.txt". When nothing is
  // left after the drive and separators, the name falls back to "Kelvane.txt" with a capital K.
  constexpr Case cases[] = {
      {"C:kelvane.exe", "kelvane.txt"},
      {"C:\\tools\\kelvane.exe", "kelvane.txt"},
      {"D:/tools/my.tool.exe", "my.tool.txt"},
      {"C:", "Kelvane.txt"},
      {"C:\\", "Kelvane.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_config_path(c.argument0), c.path) << c.argument0;
}

// The system's own split, which the program's must match.
std::vector<std::wstring> system_split(const std::wstring& line) {
  std::vector<std::wstring> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(line.c_str(), &count);
  // A failed call gives an empty list, which then differs from the program's split and shows up as
  // a mismatch.
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(wide[i]);
  // The pointers and the strings lie in one block, so one LocalFree releases them all, and only
  // after the loop has copied them.
  LocalFree(wide);
  return arguments;
}

// The brackets show where each argument begins and ends: "[a b]" is one argument and "[a][b]" two,
// and an empty argument shows as "[]" rather than vanishing.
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
  // After argument 0, an even run of backslashes before a quote is halved and the quote opens or
  // closes a part; an odd run is halved and the quote is taken as text. So a\\"b c" gives "a\b c".
  // Backslashes before anything else stay as they are, and two quotes inside a quoted part give
  // one quote.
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
    // The table and the system are checked apart, so a failure shows whether the program strayed
    // from the written result, from the system, or from both.
    EXPECT_EQ(shown(split_command_line(c.line)), shown(c.arguments)) << shown({c.line});
    EXPECT_EQ(shown(split_command_line(c.line)), shown(system_split(c.line))) << shown({c.line});
  }
  // The empty line is left out of the table because CommandLineToArgvW answers it with the path of
  // the running program, not with an empty list.
  EXPECT_TRUE(split_command_line(L"").empty());
}

// Lines made of the characters the rules treat apart, each split by both.
TEST(WindowsCommandLine, SplitsGeneratedLinesAsTheSystemDoes) {
  // Quotes and backslashes appear twice, so each makes up a quarter of the characters and runs of
  // them come up often.
  const wchar_t alphabet[] = {L'"', L'"', L'\\', L'\\', L' ', L'\t', L'a', L'b'};
  // The seed is fixed and the standard defines the generator's output, so each run tries the same
  // lines and a failure can be repeated.
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    std::wstring line;
    // The length runs from 1 to 14 and is never 0, as the two splits differ on the empty line.
    const int length = 1 + static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) line += alphabet[random() % std::size(alphabet)];
    ASSERT_EQ(shown(split_command_line(line)), shown(system_split(line))) << shown({line});
  }
}

}  // namespace
}  // namespace kelvane
