// Whether a folder holds anything, as kelvane-explain asks of a target's
// folders: the Windows form, a drive's top included. Cross-built and run
// under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/folder_entries.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

using testing::make_file;
using testing::TestFolder;

TEST(WindowsFolderEntries, AnyEntryCountsAndOnlyAFolderAnswers) {
  const TestFolder folder;
  const std::wstring& dir = folder.path();
  Result<bool> empty = folder_is_empty(dir);
  ASSERT_TRUE(empty) << display(empty.error());
  EXPECT_TRUE(empty.value());
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub").c_str(), nullptr));
  Result<bool> with_folder = folder_is_empty(dir + L"\\");
  ASSERT_TRUE(with_folder);
  EXPECT_FALSE(with_folder.value());
  make_file(dir + L"\\sub\\a.txt", "");
  EXPECT_FALSE(folder_is_empty(dir + L"\\missing"));
  EXPECT_EQ(folder_is_empty(dir + L"\\missing").error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(folder_is_empty(dir + L"\\sub\\a.txt"));
}

TEST(WindowsFolderEntries, ADrivesTopListsNoDots) {
  // run_e2e.sh gives Wine a drive letter for a fresh folder.
  const char* letter = std::getenv("KELVANE_WINE_DRIVE");
  if (!letter || !*letter) GTEST_SKIP() << "KELVANE_WINE_DRIVE names no spare drive (run_e2e.sh makes one)";
  const std::wstring top = std::wstring(letter, letter + std::char_traits<char>::length(letter)) + L"\\";
  make_file(top + L"entries.txt", "");
  Result<bool> full = folder_is_empty(top);
  ASSERT_TRUE(full) << display(full.error());
  EXPECT_FALSE(full.value());
  ASSERT_TRUE(DeleteFileW((top + L"entries.txt").c_str()));
  Result<bool> empty = folder_is_empty(top);
  ASSERT_TRUE(empty) << display(empty.error());
  EXPECT_TRUE(empty.value());
}

}  // namespace
}  // namespace kelvane
