// Whether a folder holds anything, as kelvane-explain asks of a target's
// folders: the Windows form, a drive's top included. Cross-built and run
// under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/folder_entries.h"

namespace kelvane {
namespace {

std::wstring fresh_folder() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  std::wstring path = std::wstring(base) + L"kelvane-entries-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

void make_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST(WindowsFolderEntries, AnyEntryCountsAndOnlyAFolderAnswers) {
  const std::wstring dir = fresh_folder();
  Result<bool> empty = folder_is_empty(dir);
  ASSERT_TRUE(empty) << display(empty.error());
  EXPECT_TRUE(empty.value());
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub").c_str(), nullptr));
  Result<bool> with_folder = folder_is_empty(dir + L"\\");
  ASSERT_TRUE(with_folder);
  EXPECT_FALSE(with_folder.value());
  make_file(dir + L"\\sub\\a.txt");
  EXPECT_FALSE(folder_is_empty(dir + L"\\missing"));
  EXPECT_EQ(folder_is_empty(dir + L"\\missing").error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(folder_is_empty(dir + L"\\sub\\a.txt"));
  DeleteFileW((dir + L"\\sub\\a.txt").c_str());
  RemoveDirectoryW((dir + L"\\sub").c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST(WindowsFolderEntries, ADrivesTopListsNoDots) {
  // run_e2e.sh gives Wine a drive letter for a fresh folder.
  const char* letter = std::getenv("KELVANE_WINE_DRIVE");
  if (!letter || !*letter) GTEST_SKIP() << "KELVANE_WINE_DRIVE names no spare drive (run_e2e.sh makes one)";
  const std::wstring top = std::wstring(letter, letter + std::char_traits<char>::length(letter)) + L"\\";
  make_file(top + L"entries.txt");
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
