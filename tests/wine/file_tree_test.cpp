// The Windows FileTree: paths taken exactly as listed, the folder chain that
// meets no link, times and identities, folders made and files removed (the
// copy: file_copy_test.cpp, the walk: tree_walk_test.cpp). Fixtures:
// windows_fixtures.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/native_path.h"
#include "platform/temp_name.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

using testing::content_of;
using testing::exists;
using testing::ext;
using testing::link_error;
using testing::Listing;
using testing::make_file;
using testing::make_folder;
using testing::names_in;
using testing::os_shown;
using testing::set_write_ticks;
using testing::shown;
using testing::TestFolder;
using testing::walk_of;

// Win32 path handling strips trailing dots and spaces from each part of a path, so "keep. ." would
// quietly become "keep". Both entries of a pair exist at once here, with different contents,
// sizes, times and identities, so an action that lands on the stripped name gives a wrong answer
// instead of an error.
TEST(WindowsFileTreeNames, TrailingDotsAndSpacesReachTheEntryOfThatVeryName) {
  struct Case { std::wstring odd; std::wstring plain; };
  const Case cases[] = {
      {L"keep.", L"keep"},
      {L"keep ", L"keep"},
      {L"keep. .", L"keep"},
      {L"sub.\\a.txt", L"sub\\a.txt"},
      {L"sub \\a.txt", L"sub\\a.txt"},
  };
  // Both times fall in the same second of 2020-01-01, at .1234567 and .9999999. A time read from
  // the wrong entry, or cut to whole seconds, therefore fails the exact comparison below.
  constexpr std::int64_t odd_ticks = 132223104001234567, plain_ticks = 132223104009999999;
  for (const Case& c : cases) {
    const std::string tag = path_display(c.odd);
    TestFolder dir;
    // For "sub.\\a.txt" the folders "sub." and "sub" must both stand before the files can be made
    // in them. A name without a folder part has an empty parent and goes straight into the test
    // folder.
    for (const std::wstring* name : {&c.odd, &c.plain}) {
      const std::wstring folder(parent_path(*name));
      if (!folder.empty() && !exists(dir / folder)) make_folder(dir / folder);
    }
    make_file(dir / c.odd, "odd one");
    make_file(dir / c.plain, "plain");
    set_write_ticks(dir / c.odd, odd_ticks);
    set_write_ticks(dir / c.plain, plain_ticks);

    FileTree tree(dir.path());
    Listing listing = walk_of(tree);
    EXPECT_EQ(listing.files.count(c.odd), 1u) << tag << ": " << listing.paths();
    EXPECT_EQ(listing.files.count(c.plain), 1u) << tag << ": " << listing.paths();

    Result<FileStamp> odd = tree.stamp(c.odd);
    Result<FileStamp> plain = tree.stamp(c.plain);
    ASSERT_TRUE(odd && plain) << tag;
    // "odd one" is 7 bytes and "plain" is 5, so the sizes alone tell which entry each stamp was
    // taken from.
    EXPECT_EQ(odd.value().size, 7u) << tag;
    EXPECT_EQ(plain.value().size, 5u) << tag;
    EXPECT_FALSE(odd.value().id == plain.value().id) << tag;
    Result<FileTime> time = tree.modified_time(c.odd);
    ASSERT_TRUE(time) << tag;
    EXPECT_EQ(time.value(), time_of_ticks(odd_ticks)) << tag;

    // The target starts empty and gets only the odd name. If the copy had lost the trailing dot or
    // space on its way in, the plain name would turn up here and the check for its absence would
    // fail.
    TestFolder target;
    FileTree copies(target.path());
    ASSERT_TRUE(copies.make_folders(parent_path(c.odd), tree)) << tag;
    Result<void> copied = copies.copy_in(tree, c.odd, CopyMode::create_new);
    ASSERT_TRUE(copied) << tag << ": " << shown(copied.error());
    EXPECT_EQ(content_of(target / c.odd), "odd one") << tag;
    EXPECT_FALSE(exists(target / c.plain)) << tag;

    // Removal comes last because the stamps and the copy need the odd entry. The plain file has to
    // outlive it with its content unchanged, which shows that the delete did not fall on the
    // neighbour.
    Result<void> removed = tree.remove_file(c.odd);
    ASSERT_TRUE(removed) << tag << ": " << shown(removed.error());
    EXPECT_FALSE(exists(dir / c.odd)) << tag;
    EXPECT_EQ(content_of(dir / c.plain), "plain") << tag;
  }
}

TEST(WindowsFileTreeRoot, AnExtendedRootTakesFilesAtItsTop) {
  TestFolder dir;
  TestFolder source;
  make_file(dir / L"top.txt", "top");
  make_file(source / L"new.txt", "new");
  for (const std::wstring& root : {L"\\\\?\\" + dir.path(), L"\\\\?\\" + dir.path() + L"\\"}) {
    const std::string tag = path_display(root);
    FileTree tree(root);
    FileTree from(source.path());
    EXPECT_EQ(walk_of(tree).paths(), "top.txt") << tag;
    EXPECT_TRUE(tree.modified_time(L"top.txt")) << tag;
    ASSERT_TRUE(tree.make_folders(L"", from)) << tag;
    Result<void> copied = tree.copy_in(from, L"new.txt", CopyMode::create_new);
    ASSERT_TRUE(copied) << tag << ": " << shown(copied.error());
    EXPECT_EQ(content_of(dir / L"new.txt"), "new") << tag;
    // This also resets the folder for the second spelling: create_new needs new.txt to be absent,
    // and the walk at the start of the round expects top.txt alone.
    Result<void> removed = tree.remove_file(L"new.txt");
    ASSERT_TRUE(removed) << tag << ": " << shown(removed.error());
    EXPECT_EQ(names_in(dir.path()), "top.txt") << tag;
  }
}

TEST(WindowsFileTreeRoot, ADriveRootTakesFilesAtItsTop) {
  // run_e2e.sh gives Wine a drive letter for a fresh folder.
  const char* letter = std::getenv("KELVANE_WINE_DRIVE");
  // An unset variable and an empty one both skip the test, so it can run on a machine where no
  // drive was prepared.
  if (!letter || !*letter) GTEST_SKIP() << "KELVANE_WINE_DRIVE names no spare drive (run_e2e.sh makes one)";
  const std::wstring drive = path_from_utf8(letter);
  TestFolder source;
  make_file(source / L"new.txt", "new");
  for (const std::wstring& root : {drive + L"\\", L"\\\\?\\" + drive + L"\\", L"\\\\?\\" + drive}) {
    const std::string tag = path_display(root);
    // Each round ends with the drive empty, so top.txt is made anew for every spelling.
    make_file(drive + L"\\top.txt", "top");
    FileTree tree(root);
    FileTree from(source.path());
    Listing listing = walk_of(tree);
    EXPECT_EQ(listing.paths(), "top.txt") << tag;
    // The streamed message is evaluated only when the check fails, which means gaps has an entry
    // by then; front() is not called on an empty list.
    EXPECT_TRUE(listing.gaps.empty()) << tag << ": " << listing.gaps.front();
    ASSERT_TRUE(tree.make_folders(L"", from)) << tag;
    Result<void> copied = tree.copy_in(from, L"new.txt", CopyMode::create_new);
    ASSERT_TRUE(copied) << tag << ": " << shown(copied.error());
    Result<void> made = tree.make_folders(L"d", from);
    ASSERT_TRUE(made) << tag << ": " << shown(made.error());
    EXPECT_EQ(names_in(drive + L"\\"), "d/ new.txt top.txt") << tag;
    ASSERT_TRUE(tree.remove_file(L"new.txt")) << tag;
    ASSERT_TRUE(tree.remove_file(L"top.txt")) << tag;
    // RemoveDirectoryW takes only an empty folder, so this both clears "d" for the next round and
    // shows that nothing was left inside it.
    ASSERT_TRUE(RemoveDirectoryW((drive + L"\\d").c_str())) << tag;
    // An empty relative path stands for the root itself, which on a drive has no name of its own
    // to look up.
    Result<FileStamp> top = tree.stamp(L"");
    ASSERT_TRUE(top) << tag;
    EXPECT_TRUE(top.value().folder) << tag;
    EXPECT_EQ(names_in(drive + L"\\"), "") << tag;
    // Empty, it is listed without a complaint.
    Listing empty = walk_of(tree);
    EXPECT_TRUE(empty.files.empty() && empty.gaps.empty()) << tag;
  }
}

// ---------------------------------------------------------------------------

// A case-only rename takes, for files and folders (through a temporary
// name where the system keeps the old spelling, as Wine does), and keeps
// the entry; the held name is the long one, whatever spelling reaches it.
TEST(WindowsFileTreeNames, RenamesInPlaceAndTellsTheHeldName) {
  TestFolder dir;
  make_folder(dir / L"docs");
  make_file(dir / L"docs\\a.txt", "a");
  make_file(dir / L"report long.txt", "long");
  FileTree tree(dir.path());
  Result<FileStamp> folder_before = tree.stamp(L"docs\\a.txt");  // the chain holds docs
  Result<FileStamp> file_before = tree.stamp(L"report long.txt");
  ASSERT_TRUE(folder_before && file_before);
  Result<Path> docs = tree.rename_entry(L"docs", L"Docs");
  Result<Path> report = tree.rename_entry(L"report long.txt", L"Report Long.txt");
  ASSERT_TRUE(docs && report);
  EXPECT_TRUE(docs.value() == L"Docs");
  EXPECT_TRUE(report.value() == L"Report Long.txt");
  // This compares the spelling found in the folder's listing. Opening "Docs" would prove nothing,
  // since a lookup that ignores case finds "docs" just as well.
  EXPECT_EQ(names_in(dir.path()), "Docs/ Report Long.txt");
  Result<FileStamp> folder_after = tree.stamp(L"Docs\\a.txt");
  Result<FileStamp> file_after = tree.stamp(L"Report Long.txt");
  ASSERT_TRUE(folder_after && file_after);
  // Equal identities show that the entries were renamed, not replaced by new ones under the new
  // names, even if a temporary name was used in between.
  EXPECT_TRUE(folder_after.value().id == folder_before.value().id);
  EXPECT_TRUE(file_after.value().id == file_before.value().id);
  EXPECT_EQ(content_of(dir / L"Docs\\a.txt"), "a");

  wchar_t short_path[1024];
  // On success the call returns the length without the closing null, so the views below span
  // exactly the path. It returns 0 on failure.
  DWORD length = GetShortPathNameW(ext(dir / L"Report Long.txt").c_str(), short_path, 1024);
  ASSERT_NE(length, 0u);
  // Only the part after the last backslash is wanted, because held_name takes a path relative to
  // the tree's root. Where a volume keeps no short names, this is the long name again and the
  // check still holds.
  const std::wstring short_name(PathView(short_path, length).substr(PathView(short_path, length).rfind(L'\\') + 1));
  for (const std::wstring& spelling : {std::wstring(L"REPORT LONG.TXT"), short_name}) {
    Result<Path> held = tree.held_name(spelling);
    ASSERT_TRUE(held) << path_display(spelling);
    EXPECT_EQ(path_display(held.value()), "Report Long.txt") << path_display(spelling);
  }
  EXPECT_FALSE(tree.held_name(L"missing.txt"));
}

TEST(WindowsFileTreeStamp, AllSpellingsOfAFileHaveItsIdentity) {
  TestFolder dir;
  make_file(dir / L"report long.txt", "long");
  // other.txt has the same content and so the same size, 4 bytes, as the first file. Only the
  // identity can tell the two apart.
  make_file(dir / L"other.txt", "long");
  make_folder(dir / L"sub");
  wchar_t short_path[1024];
  DWORD length = GetShortPathNameW(ext(dir / L"report long.txt").c_str(), short_path, 1024);
  ASSERT_NE(length, 0u);
  const std::wstring short_name(PathView(short_path, length).substr(PathView(short_path, length).rfind(L'\\') + 1));
  FileTree tree(dir.path());
  Result<FileStamp> first = tree.stamp(L"report long.txt");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.value().regular);
  EXPECT_FALSE(first.value().folder);
  EXPECT_EQ(first.value().size, 4u);
  for (const std::wstring& spelling : {std::wstring(L"REPORT LONG.TXT"), std::wstring(L"Report Long.txt"), short_name}) {
    Result<FileStamp> other = tree.stamp(spelling);
    ASSERT_TRUE(other) << path_display(spelling);
    EXPECT_TRUE(other.value().id == first.value().id) << path_display(spelling);
    EXPECT_TRUE(other.value().may_be_same_file(first.value())) << path_display(spelling);
  }
  Result<FileStamp> other_file = tree.stamp(L"other.txt");
  ASSERT_TRUE(other_file);
  EXPECT_FALSE(other_file.value().id == first.value().id);
  // stamp_of takes a full path and no tree. Its identity and time must agree with those the tree
  // gives, since stamps from both sources are compared with each other.
  Result<FileStamp> by_path = stamp_of(dir / L"REPORT LONG.TXT");
  ASSERT_TRUE(by_path);
  EXPECT_TRUE(by_path.value().id == first.value().id);
  EXPECT_EQ(by_path.value().modified, first.value().modified);

  Result<FileStamp> folder = tree.stamp(L"sub");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder.value().folder);
  EXPECT_FALSE(folder.value().regular);
  Result<FileStamp> root = tree.stamp(L"");
  Result<FileStamp> root_by_path = stamp_of(dir.path());
  ASSERT_TRUE(root && root_by_path);
  EXPECT_TRUE(root.value().folder);
  EXPECT_TRUE(root.value().id == root_by_path.value().id);
  // A root that is a file (the run's own files are asked about so) has a
  // stamp of its own.
  FileTree file_root(dir / L"other.txt");
  Result<FileStamp> file_stamp = file_root.stamp(L"");
  ASSERT_TRUE(file_stamp);
  EXPECT_TRUE(file_stamp.value().id == other_file.value().id);
}

TEST(WindowsFileTreeTimes, ModifiedTimeIsForRegularFilesOnly) {
  TestFolder dir;
  make_file(dir / L"a.txt", "a");
  set_write_ticks(dir / L"a.txt", 132223104001234567);
  make_folder(dir / L"sub");
  FileTree tree(dir.path());
  Result<FileTime> time = tree.modified_time(L"a.txt");
  ASSERT_TRUE(time);
  EXPECT_EQ(time.value(), time_of_ticks(132223104001234567));
  // The system tells two kinds of absence apart: a missing last name is "file not found", while a
  // missing folder on the way, or a file standing where a folder is needed, is "path not found".
  // The folder and the ".." path give an InvalidInput error with a message of their own.
  struct Case { const wchar_t* path; std::string error; };
  const Case cases[] = {
      {L"sub", "Error { kind: InvalidInput, message: \"not a regular file\" }"},
      {L"missing.txt", os_shown(ERROR_FILE_NOT_FOUND)},
      {L"missing\\a.txt", os_shown(ERROR_PATH_NOT_FOUND)},
      {L"a.txt\\b.txt", os_shown(ERROR_PATH_NOT_FOUND)},
      {L"..\\a.txt", "Error { kind: InvalidInput, message: \"a path below the folder names a parent folder\" }"},
  };
  for (const Case& c : cases) {
    Result<FileTime> failed = tree.modified_time(c.path);
    ASSERT_FALSE(failed) << path_display(c.path);
    EXPECT_EQ(shown(failed.error()), c.error) << path_display(c.path);
  }
}

TEST(WindowsFileTreeTimes, TheWineDriveKeepsExactTimes) {
  TestFolder dir;
  FileTree tree(dir.path());
  wchar_t name[MAX_PATH + 1] = L"";
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Reading attributes is all the
  // volume query needs.
  HANDLE folder = CreateFileW(dir.path().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The result is not looked at here: name starts out empty, so a failed call shows up as a
  // mismatch with "NTFS" below.
  GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1);
  CloseHandle(folder);
  std::cout << "file system of " << path_display(dir.path()) << ": \"" << path_display(name) << "\"\n";
  // Wine names the file system of a folder on the Linux side NTFS, and
  // keeps 100-nanosecond ticks there.
  EXPECT_EQ(std::wstring(name), L"NTFS");
  EXPECT_EQ(tree.time_grain(), TimeGrain::exact);
  // A root that does not exist yet has no volume to ask directly, and the answer is still exact.
  FileTree missing(dir / L"missing");
  EXPECT_EQ(missing.time_grain(), TimeGrain::exact);
}

TEST(WindowsFileTreeTimes, AShareIsJudgedByTheTimesItKeepsNotByTheNameItGives) {
  // run_e2e.sh shares an exFAT volume (whole seconds) as \\localhost\exfat
  // where it can mount one.
  const char* share = std::getenv("KELVANE_WINE_SHARE");
  if (!share || !*share) GTEST_SKIP() << "KELVANE_WINE_SHARE names no share (run_e2e.sh makes one as root)";
  // The process id keeps runs that use the same share out of each other's folders.
  const std::wstring root = path_from_utf8(share) + L"\\times-" + std::to_wstring(GetCurrentProcessId());
  make_folder(root);
  make_folder(root + L"\\sub");
  make_file(root + L"\\sub\\a.txt", "a");
  set_write_ticks(root + L"\\sub\\a.txt", 132223104001234567);
  wchar_t name[MAX_PATH + 1] = L"";
  HANDLE folder = CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1);
  CloseHandle(folder);
  // The share names itself NTFS, which keeps 100-nanosecond ticks.
  EXPECT_EQ(std::wstring(name), L"NTFS");
  FileTree tree(root);
  Listing listing = walk_of(tree);
  EXPECT_EQ(listing.paths(), "sub\\a.txt");
  // Its folders show their last write times as their change times, which
  // a tool may have set: no time of its own yet, so it is taken as exact.
  EXPECT_EQ(tree.time_grain(), TimeGrain::exact);
  // A folder this tree changed shows the volume's own stamp.
  TestFolder source;
  // The share already has a folder "sub", so copy_in can go ahead without make_folders. Adding
  // b.txt changes that folder, and its new stamp is what lets time_grain_at answer with whole
  // seconds.
  make_folder(source / L"sub");
  make_file(source / L"sub\\b.txt", "b");
  FileTree from(source.path());
  ASSERT_TRUE(tree.copy_in(from, L"sub\\b.txt", CopyMode::create_new));
  EXPECT_EQ(tree.time_grain_at(L"sub\\b.txt"), TimeGrain::second);
  TestFolder::remove_tree(root);
}

// ---------------------------------------------------------------------------

TEST(WindowsFileTreeContains, NestedFoldersAreFoundByIdentity) {
  TestFolder dir;
  make_folder(dir / L"a");
  make_folder(dir / L"a\\b");
  make_folder(dir / L"other");
  make_file(dir / L"a\\b\\f.txt", "f");
  FileTree tree(dir.plain(L"a"));
  struct Case { std::wstring path; bool contained; };
  // The spellings differ in case, separators, a closing backslash and a detour through
  // "other\\..", yet lead to the same folder or below it. A comparison of text would get several
  // of them wrong. A missing path has no identity to compare and counts as not contained, although
  // its text begins with the root.
  const Case cases[] = {
      {dir.plain(L"a"), true},
      {dir.plain(L"A"), true},
      {dir.plain(L"a\\"), true},
      {dir.plain(L"a/b"), true},
      {dir.plain(L"a\\b\\f.txt"), true},
      {dir / L"a\\b", true},
      {dir.plain(L"other\\..\\a\\b"), true},
      {dir.path(), false},
      {dir.plain(L"other"), false},
      {dir.plain(L"a\\missing"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(tree.contains(c.path), c.contained) << path_display(c.path);
  // Containment runs one way: a folder above the root is not inside it, while a file below it is,
  // even when spelled in capitals.
  FileTree inner(dir / L"a\\b");
  EXPECT_FALSE(inner.contains(dir.plain(L"a")));
  EXPECT_TRUE(inner.contains(dir.plain(L"A\\B\\F.TXT")));
}

// ---------------------------------------------------------------------------

TEST(WindowsFileTreeFolders, MakeFoldersMakesWhatIsMissingAndNothingElse) {
  TestFolder dir;
  make_folder(dir / L"have");
  make_file(dir / L"have\\file", "a file where a folder is asked for");
  // An empty error means the call must succeed and "made" names the folder that results. Otherwise
  // the error's text must match and "made" is not used.
  struct Case { std::wstring root; std::wstring relative; std::string error; std::wstring made; };
  // The rows share one folder on disk and run in order: the second finds x\\y there only because
  // the first made x\\y\\z.
  const Case cases[] = {
      {dir / L"have", L"x\\y\\z", "", dir / L"have\\x\\y\\z"},
      {dir / L"have", L"x\\y", "", dir / L"have\\x\\y"},  // there already
      {dir / L"have", L"", "", dir / L"have"},
      {dir / L"new\\root", L"sub", "", dir / L"new\\root\\sub"},  // the root and its missing ancestors too
      {dir / L"have", L"file", os_shown(ERROR_ALREADY_EXISTS), L""},
      {dir / L"have", L"file\\deeper", os_shown(ERROR_ALREADY_EXISTS), L""},
      {dir / L"have", L"bad<name", os_shown(ERROR_INVALID_NAME), L""},
  };
  for (const Case& c : cases) {
    const std::string tag = path_display(c.root) + " + " + path_display(c.relative);
    FileTree tree(c.root);
    Result<void> made = tree.make_folders(c.relative, tree);
    if (c.error.empty()) {
      ASSERT_TRUE(made) << tag << ": " << shown(made.error());
      EXPECT_TRUE(GetFileAttributesW(ext(c.made).c_str()) & FILE_ATTRIBUTE_DIRECTORY) << tag;
    } else {
      ASSERT_FALSE(made) << tag;
      EXPECT_EQ(shown(made.error()), c.error) << tag;
    }
  }
  EXPECT_EQ(content_of(dir / L"have\\file"), "a file where a folder is asked for");
}

TEST(WindowsFileTreeRemove, RemovesReadOnlyFilesAndPrunesEmptiedFoldersBelowTheRoot) {
  TestFolder dir;
  make_folder(dir / L"a");
  make_folder(dir / L"a\\b");
  make_folder(dir / L"a\\c");
  make_file(dir / L"a\\b\\one.txt", "1");
  make_file(dir / L"a\\b\\two.txt", "2");
  make_file(dir / L"a\\c\\three.txt", "3");
  // Windows refuses to delete a file while it is marked read-only, so remove_file has to deal with
  // the attribute for the next call to succeed.
  ASSERT_TRUE(SetFileAttributesW((dir / L"a\\b\\one.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  FileTree tree(dir / L"a");
  ASSERT_TRUE(tree.remove_file(L"b\\one.txt"));
  EXPECT_EQ(names_in(dir / L"a"), "b/ c/");  // two.txt keeps b
  ASSERT_TRUE(tree.remove_file(L"b\\two.txt"));
  EXPECT_EQ(names_in(dir / L"a"), "c/");
  ASSERT_TRUE(tree.remove_file(L"c\\three.txt"));
  EXPECT_EQ(names_in(dir.path()), "a/");  // the root stays
  EXPECT_EQ(names_in(dir / L"a"), "");

  Result<void> missing = tree.remove_file(L"gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(shown(missing.error()), os_shown(ERROR_FILE_NOT_FOUND));
  make_file(dir / L"a\\held.txt", "h");
  // A share mode of 0 lets nobody else open the file, for deletion included, until this handle is
  // closed.
  HANDLE held = CreateFileW((dir / L"a\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  Result<void> busy = tree.remove_file(L"held.txt");
  // The handle is closed before the first assertion that could leave the test, so it cannot keep
  // the test folder from being cleared away.
  CloseHandle(held);
  ASSERT_FALSE(busy);
  EXPECT_EQ(shown(busy.error()), os_shown(ERROR_SHARING_VIOLATION));
}

TEST(WindowsFileTreeChain, TheFoldersOnTheWayAreHeldWhileTheyAreUsed) {
  TestFolder dir;
  make_folder(dir / L"sub");
  make_folder(dir / L"sub\\deeper");
  make_folder(dir / L"beside");
  make_file(dir / L"sub\\deeper\\a.txt", "a");
  {
    FileTree tree(dir.path());
    ASSERT_TRUE(tree.stamp(L"sub\\deeper\\a.txt"));
    // Held: neither can be renamed away and replaced meanwhile.
    for (const wchar_t* folder : {L"sub", L"sub\\deeper"}) {
      // Both attempts aim at the same new name. As they must fail, "moved" is still free for the
      // folder beside them, whose rename shows that only folders on the way are held.
      EXPECT_FALSE(MoveFileExW((dir / folder).c_str(), (dir / L"moved").c_str(), 0)) << path_display(folder);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path_display(folder);
    }
    EXPECT_TRUE(MoveFileExW((dir / L"beside").c_str(), (dir / L"moved").c_str(), 0));
    // A path beside the last one lets go of the folders it leaves.
    ASSERT_TRUE(tree.stamp(L"moved"));
    EXPECT_TRUE(MoveFileExW((dir / L"sub\\deeper").c_str(), (dir / L"sub\\renamed").c_str(), 0));
    // "deeper" has just been renamed, so the old path must fail. An answer here would mean the
    // tree had used a remembered folder instead of looking the path up again.
    Result<FileStamp> stale = tree.stamp(L"sub\\deeper\\a.txt");
    ASSERT_FALSE(stale);
    EXPECT_EQ(shown(stale.error()), os_shown(ERROR_PATH_NOT_FOUND));
  }
  // The inner block has ended and destroyed the tree, so none of its handles can stand in the way
  // of this rename.
  EXPECT_TRUE(MoveFileExW((dir / L"sub").c_str(), (dir / L"sub2").c_str(), 0));
}

// The links below come from the Linux side: run_e2e.sh makes them, since
// Wine cannot make Windows links. Wine shows a Linux link to a folder as a
// reparse point without a tag, by path only.
TEST(WindowsFileTreeLinks, ALinkOnTheWayFailsEveryAction) {
  const char* fixtures = std::getenv("KELVANE_WINE_FIXTURES");
  if (!fixtures || !*fixtures) GTEST_SKIP() << "KELVANE_WINE_FIXTURES names no folder of links (run_e2e.sh makes one)";
  const std::wstring base = path_from_utf8(fixtures);
  const std::wstring real = base + L"\\real";
  const std::string outside_before = content_of(base + L"\\outside\\secret.txt");
  TestFolder source;
  // In the source, "link" is an ordinary folder with both files in it. The copies into the tree
  // can therefore fail only because of the link on the target's side.
  make_folder(source / L"link");
  make_file(source / L"link\\secret.txt", "overwritten through a link");
  make_file(source / L"link\\new.txt", "added through a link");
  FileTree tree(real);
  FileTree from(source.path());
  EXPECT_EQ(walk_of(tree).paths(), "a.txt sub\\b.txt");
  // One lambda serves results of every type. An action that wrongly succeeds gives "(done)", which
  // differs from the expected link error and so fails the comparison.
  const auto error_of = [](const auto& result) { return result ? std::string("(done)") : shown(result.error()); };
  struct Case { const char* action; std::string error; };
  // The actions run while this list is being built, from top to bottom, and the checks come after
  // all of them. One that got through would not stop the others.
  const Case cases[] = {
      {"stamp", error_of(tree.stamp(L"link\\secret.txt"))},
      {"modified_time", error_of(tree.modified_time(L"link\\secret.txt"))},
      {"make_folders", error_of(tree.make_folders(L"link\\made", from))},
      {"copy_in replace", error_of(tree.copy_in(from, L"link\\secret.txt", CopyMode::replace))},
      {"copy_in create_new", error_of(tree.copy_in(from, L"link\\new.txt", CopyMode::create_new))},
      {"remove_file", error_of(tree.remove_file(L"link\\secret.txt"))},
      {"remove_file below", error_of(tree.remove_file(L"sub\\link_up\\a.txt"))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, link_error) << c.action;
  EXPECT_EQ(names_in(base + L"\\outside"), "secret.txt");
  EXPECT_EQ(content_of(base + L"\\outside\\secret.txt"), outside_before);
  // link_up leads back to the top of the tree, so a removal that followed it would have deleted
  // this very file.
  EXPECT_EQ(content_of(real + L"\\a.txt"), "a");

  // The root itself may be a link, and is followed.
  FileTree through_link(base + L"\\root_link");
  EXPECT_EQ(walk_of(through_link).paths(), "a.txt sub\\b.txt");
  Result<FileStamp> linked = through_link.stamp(L"");
  Result<FileStamp> direct = stamp_of(real);
  ASSERT_TRUE(linked && direct);
  EXPECT_TRUE(linked.value().id == direct.value().id);
  EXPECT_TRUE(through_link.contains(real + L"\\sub"));

  // A source's file is not read through a link on the way either, to a
  // folder outside the tree or to one inside it; through a root that is a
  // link, it is.
  TestFolder target;
  FileTree into(target.path());
  FileTree linked_source(real);
  for (const wchar_t* path : {L"link\\secret.txt", L"sub\\link_up\\a.txt", L"sub\\link_up\\sub\\b.txt"}) {
    // The target gets ordinary folders under the links' names, so the failure that follows comes
    // from the source's side.
    ASSERT_TRUE(into.make_folders(PathView(path).substr(0, PathView(path).rfind(L'\\')), linked_source));
    EXPECT_EQ(error_of(into.copy_in(linked_source, path, CopyMode::create_new)), link_error) << path_display(path);
  }
  ASSERT_TRUE(into.make_folders(L"sub", through_link));
  ASSERT_TRUE(into.copy_in(through_link, L"sub\\b.txt", CopyMode::create_new));
  EXPECT_EQ(content_of(target / L"sub\\b.txt"), "b");
  // Folders made for the refused copies stay, but they hold no file, not even a partial one. The
  // "sub/" under link_up is the folder made for the third path.
  EXPECT_EQ(names_in(target / L"link"), "");
  EXPECT_EQ(names_in(target / L"sub\\link_up"), "sub/");
  EXPECT_EQ(names_in(target / L"sub\\link_up\\sub"), "");
}

}  // namespace
}  // namespace kelvane
