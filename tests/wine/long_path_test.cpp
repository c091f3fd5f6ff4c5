// The long-path form and the extended form of Windows paths. Cross-built
// and run under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/long_path_windows.h"
#include "platform/native_path.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

using testing::full_path;

TEST(WindowsLongPath, ShortPathsStayAsWritten) {
  // Each expected value is the input itself, so a short path keeps its slashes, its ".." and any
  // prefix it already has, and an empty path stays empty.
  for (const wchar_t* path : {L"dst\\a.txt", L"dst/sub/a.txt", L"..\\x", L"\\\\?\\C:\\x", L"\\\\.\\pipe\\p", L""})
    EXPECT_EQ(long_path_form(path), path) << path_display(path);
}

TEST(WindowsLongPath, LongPathsTakeTheExtendedFormOfTheirFullPath) {
  // The first 20 characters grow by 13 a round, so 22 rounds give 306, well past the classic
  // MAX_PATH of 260.
  std::wstring relative = L"skip/../node_modules";
  while (relative.size() < 300) relative += L"/node_modules";
  relative += L"\\包.json";
  std::wstring extended = long_path_form(relative);
  // Windows takes what follows the extended prefix literally, so slashes must be turned and
  // "skip/.." resolved before the prefix goes on.
  EXPECT_EQ(extended, L"\\\\?\\" + full_path(relative));
  EXPECT_EQ(extended.find(L'/'), std::wstring::npos);
  EXPECT_EQ(extended.find(L"skip"), std::wstring::npos);
  EXPECT_TRUE(extended.ends_with(L"\\node_modules\\包.json")) << path_display(extended);

  // For a share the two leading backslashes give way to the UNC prefix; putting the plain prefix
  // in front of them would not name the share.
  std::wstring share = L"\\\\server\\share\\" + std::wstring(300, L'x');
  EXPECT_EQ(long_path_form(share), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'x'));
}

TEST(WindowsLongPath, ExtendedPathsAreFullAndKeepEveryNameAsWritten) {
  // Relative cases resolve against the current directory, so their expected values are built from
  // it at run time.
  const std::wstring here = full_path(L".");
  struct Case { std::wstring path; std::wstring extended; };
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

}  // namespace
}  // namespace kelvane
