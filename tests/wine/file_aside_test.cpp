// Setting a file aside within the Windows file tree: a second name where
// the volume keeps them, a move otherwise, never replacing what stands at
// the new path; and the walk that passes over a folder by its identity
// while actions still reach into it. Fixtures: windows_fixtures.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_tree.h"
#include "support/aside_outcome.h"
#include "platform/native_path.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

using testing::content_of;
using testing::exists;
using testing::make_file;
using testing::make_folder;
using testing::names_in;
using testing::os_shown;
using testing::set_write_ticks;
using testing::TestFolder;

std::string outcome(const Result<SetAside>& result) { return testing::aside_outcome(result); }

FileId id_of(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  return FileId{info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

TEST(WindowsSetAside, ASecondNameOrAMoveNeverReplacing) {
  struct Case {
    const char* name;
    const wchar_t* relative;
    const wchar_t* aside;
    bool keep;
    std::string outcome;
    const char* sub;  // names in sub afterwards ("-" when it is gone)
    const char* run;  // names in v\r afterwards
  };
  const Case cases[] = {
      {"kept: a second name", L"sub\\f", L"v\\r\\f", true, "linked", "f", "f"},
      {"moved, its emptied folder pruned", L"sub\\f", L"v\\r\\f", false, "moved", "-", "f"},
      {"a file at the new path stays", L"sub\\f", L"v\\taken", false, os_shown(ERROR_ALREADY_EXISTS), "f", ""},
      {"a file at the new path stays, kept", L"sub\\f", L"v\\taken", true, os_shown(ERROR_ALREADY_EXISTS), "f", ""},
      {"no folder at the new path", L"sub\\f", L"v\\none\\f", false, os_shown(ERROR_PATH_NOT_FOUND), "f", ""},
  };
  for (const Case& c : cases) {
    TestFolder dir;
    make_folder(dir / L"sub");
    make_file(dir / L"sub\\f", "old");
    set_write_ticks(dir / L"sub\\f", 132223104001234567);
    make_folder(dir / L"v");
    make_folder(dir / L"v\\r");
    make_file(dir / L"v\\taken", "mine");
    FileTree tree(dir.path());
    EXPECT_EQ(outcome(tree.set_aside(c.relative, c.aside, c.keep)), c.outcome) << c.name;
    EXPECT_EQ(exists(dir / L"sub") ? names_in(dir / L"sub") : "-", c.sub) << c.name;
    EXPECT_EQ(names_in(dir / L"v\\r"), c.run) << c.name;
    EXPECT_EQ(content_of(dir / L"v\\taken"), "mine") << c.name;
    if (std::string(c.run) == "f") {
      EXPECT_EQ(content_of(dir / L"v\\r\\f"), "old") << c.name;
      EXPECT_EQ(tree.modified_time(L"v\\r\\f").value(), time_of_ticks(132223104001234567)) << c.name;
    }
  }
}

// The folder passed over is neither listed nor noted as left out, and
// actions still reach into it.
TEST(WindowsSetAside, AFolderPassedOverIsNotWalkedButStillReached) {
  TestFolder dir;
  make_file(dir / L"a", "a");
  make_folder(dir / L"kelvane-versions");
  make_folder(dir / L"kelvane-versions\\r");
  make_file(dir / L"kelvane-versions\\r\\old", "old");
  const FileId versions = id_of(dir / L"kelvane-versions");
  FileTree tree(dir.path());
  testing::Listing listing;
  tree.walk(listing, nullptr, &versions);
  EXPECT_EQ(listing.paths(), "a");
  EXPECT_TRUE(listing.left.empty());
  EXPECT_TRUE(listing.gaps.empty());
  EXPECT_EQ(outcome(tree.set_aside(L"a", L"kelvane-versions\\r\\a", false)), "moved");
  EXPECT_EQ(names_in(dir / L"kelvane-versions\\r"), "a old");
}

}  // namespace
}  // namespace kelvane
