// The Windows FileTree's copy: an add never replaces what any spelling
// names, a replace is refused before anything is written, the data,
// attributes and time carried over, small and large files alike. Cross-built
// and run under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "platform/file_tree.h"
#include "platform/native_path.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

using testing::attribute_time;
using testing::content_of;
using testing::ext;
using testing::make_file;
using testing::make_folder;
using testing::names_in;
using testing::os_shown;
using testing::set_write_ticks;
using testing::shown;
using testing::TestFolder;

TEST(WindowsFileTreeCopy, AnAddNeverReplacesWhatAnySpellingNames) {
  // The file systems of Windows (and Wine) match names without regard to
  // case, and give long names 8.3 short ones.
  TestFolder target;
  make_file(target / L"report.txt", "the report");
  make_file(target / L"report long.txt", "the long report");
  make_folder(target / L"taken");
  // Taken before the first attempt: the same listing afterwards proves that no entry was added,
  // renamed or left over.
  const std::string before = names_in(target.path());
  wchar_t short_path[1024];
  DWORD length = GetShortPathNameW(ext(target / L"report long.txt").c_str(), short_path, 1024);
  ASSERT_NE(length, 0u);
  // On success the length leaves out the terminator, so the view covers just the path. What
  // follows the last backslash is the name: a path ending in \REPORT~1.TXT gives REPORT~1.TXT.
  const std::wstring short_name(PathView(short_path, length).substr(PathView(short_path, length).rfind(L'\\') + 1));
  std::cout << "the short name of \"report long.txt\": " << path_display(short_name) << "\n";

  struct Case { std::wstring name; std::string error; };
  const Case cases[] = {
      {L"report.txt", os_shown(ERROR_ALREADY_EXISTS)},
      {L"REPORT.TXT", os_shown(ERROR_ALREADY_EXISTS)},
      {L"Report.Txt", os_shown(ERROR_ALREADY_EXISTS)},
      {short_name, os_shown(ERROR_ALREADY_EXISTS)},
      // A folder answers as the system copy does onto one.
      {L"taken", os_shown(ERROR_ACCESS_DENIED)},
      {L"TAKEN", os_shown(ERROR_ACCESS_DENIED)},
  };
  for (const Case& c : cases) {
    const std::string tag = path_display(c.name);
    // A volume without short names gives the long name back. The case would then only repeat a
    // plain clash of names, so it is skipped.
    if (c.name == L"report long.txt") {
      std::cout << "no short name on this volume: that case is left out\n";
      continue;
    }
    TestFolder source;
    // The source file carries the spelling under test, because copy_in takes one relative path for
    // both sides. For the folder cases the source is a file of the folder's name.
    make_file(source / c.name, "from the source");
    FileTree from(source.path());
    FileTree to(target.path());
    Result<void> copied = to.copy_in(from, c.name, CopyMode::create_new);
    ASSERT_FALSE(copied) << tag;
    EXPECT_EQ(shown(copied.error()), c.error) << tag;
    EXPECT_EQ(names_in(target.path()), before) << tag;
    EXPECT_EQ(content_of(target / L"report.txt"), "the report") << tag;
    EXPECT_EQ(content_of(target / L"report long.txt"), "the long report") << tag;
  }
}

TEST(WindowsFileTreeCopy, AReplaceIsRefusedBeforeAnythingIsWritten) {
  struct Case { const char* name; bool source_read_only; DWORD target_attributes; bool hold_target; DWORD code; };
  const Case cases[] = {
      // The read-only attribute refuses, also when the source has it too.
      {"read-only target", false, FILE_ATTRIBUTE_READONLY, false, ERROR_ACCESS_DENIED},
      {"read-only target of a read-only source", true, FILE_ATTRIBUTE_READONLY, false, ERROR_ACCESS_DENIED},
      {"target held open without sharing", false, FILE_ATTRIBUTE_NORMAL, true, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    TestFolder source, target;
    make_file(source / L"a.txt", "new");
    make_file(target / L"a.txt", "old");
    // This name has the form of a temporary but belongs to the user. The refused copy must neither
    // write over it nor clean it away.
    make_file(target / L".a.txt.kelvane-tmp", "a user's file");
    if (c.source_read_only) {
      ASSERT_TRUE(SetFileAttributesW((source / L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(SetFileAttributesW((target / L"a.txt").c_str(), c.target_attributes));
    // A share mode of 0 makes other attempts to open the file's data fail with a sharing violation
    // until this handle is closed.
    HANDLE held = c.hold_target ? CreateFileW((target / L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                              nullptr)
                                : INVALID_HANDLE_VALUE;
    FileTree from(source.path());
    FileTree to(target.path());
    Result<void> copied = to.copy_in(from, L"a.txt", CopyMode::replace);
    // Closed ahead of the checks: ASSERT_FALSE returns from the test when it fails, which would
    // leave the handle open, and content_of could not read the target while it is held without
    // sharing.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(shown(copied.error()), os_shown(c.code)) << c.name;
    EXPECT_EQ(content_of(target / L"a.txt"), "old") << c.name;
    // Both names are still there and no third one is, so the refusal left no temporary.
    EXPECT_EQ(names_in(target.path()), ".a.txt.kelvane-tmp a.txt") << c.name;
  }
}

TEST(WindowsFileTreeCopy, AReplaceOfTheSourcesOwnDataUnderAnotherNameGivesTheTargetAFileOfItsOwn) {
  // Snapshot tools leave hard links: the target is the source file.
  TestFolder source, target;
  make_file(source / L"shared.txt", "shared data");
  // Both names now lead to one file. A copy that opened the target and wrote into it would be
  // writing into its own source. Hard links work within one volume only, so both folders must lie
  // on the same one.
  ASSERT_TRUE(CreateHardLinkW((target / L"shared.txt").c_str(), (source / L"shared.txt").c_str(), nullptr));
  FileTree from(source.path());
  FileTree to(target.path());
  Result<FileStamp> before = from.stamp(L"shared.txt");
  ASSERT_TRUE(before);
  Result<void> copied = to.copy_in(from, L"shared.txt", CopyMode::replace);
  ASSERT_TRUE(copied) << shown(copied.error());
  Result<FileStamp> source_after = from.stamp(L"shared.txt");
  Result<FileStamp> target_after = to.stamp(L"shared.txt");
  ASSERT_TRUE(source_after && target_after);
  // The contents are equal whether or not the link was broken, so only the identities can tell:
  // the source keeps its own and the target has a new one.
  EXPECT_TRUE(source_after.value().id == before.value().id);
  EXPECT_FALSE(target_after.value().id == before.value().id);
  EXPECT_EQ(content_of(source / L"shared.txt"), "shared data");
  EXPECT_EQ(content_of(target / L"shared.txt"), "shared data");
}

TEST(WindowsFileTreeCopy, CarriesTheDataAttributesAndTimeAndLeavesOtherFilesAlone) {
  TestFolder source, target;
  make_file(source / L"hidden.txt", "h");
  make_file(source / L"plain.txt", "p");
  make_folder(source / L"sub");
  make_file(source / L"sub\\a.txt", "a");
  ASSERT_TRUE(SetFileAttributesW((source / L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  constexpr std::int64_t odd_ticks = 132223104001234567;  // an odd count of ticks: nothing is rounded
  set_write_ticks(source / L"plain.txt", odd_ticks);
  // Half a second before 1970: 5,000,000 ticks of 100 ns short of 116444736000000000. Counted from
  // 1970 the time is negative, so a conversion that drops the sign or rounds towards zero would
  // show here.
  constexpr std::int64_t before_1970 = 116444735995000000;
  set_write_ticks(source / L"sub\\a.txt", before_1970);
  make_file(target / L"plain.txt", "old");
  make_file(target / L".plain.txt.kelvane-tmp", "a user's file in the old temporaries' form");
  // The copies below are not preceded by make_folders, so the parent of sub\a.txt has to be there
  // already.
  make_folder(target / L"sub");

  FileTree from(source.path());
  FileTree to(target.path());
  ASSERT_TRUE(to.copy_in(from, L"hidden.txt", CopyMode::create_new));
  ASSERT_TRUE(to.copy_in(from, L"plain.txt", CopyMode::replace));
  ASSERT_TRUE(to.copy_in(from, L"sub\\a.txt", CopyMode::create_new));
  EXPECT_TRUE(GetFileAttributesW((target / L"hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // The temporary's name starts with a dot, which Wine shows as hidden;
  // the target must not keep that.
  EXPECT_FALSE(GetFileAttributesW((target / L"plain.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(content_of(target / L"plain.txt"), "p");
  EXPECT_EQ(attribute_time(target / L"plain.txt"), time_of_ticks(odd_ticks));
  EXPECT_EQ(attribute_time(target / L"sub\\a.txt"), time_of_ticks(before_1970));
  EXPECT_EQ(content_of(target / L".plain.txt.kelvane-tmp"), "a user's file in the old temporaries' form");
  // The full listing shows that three copies left three files and no temporary, next to the user's
  // own dotted file and the folder.
  EXPECT_EQ(names_in(target.path()), ".plain.txt.kelvane-tmp hidden.txt plain.txt sub/");
  EXPECT_EQ(names_in(target / L"sub"), "a.txt");
}

// Every byte of a file, however large.
std::string whole_content_of(const std::wstring& path) {
  HANDLE file = CreateFileW(ext(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The marker stands in for the contents, so a file that cannot be opened fails the comparison
  // instead of passing for an empty one.
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes;
  // ReadFile reports the end of a file as success with zero bytes. A failed read ends the loop as
  // well, and the shorter string then fails the caller's comparison.
  char chunk[65536];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

// Small files are copied through the program's own handles, large ones by
// the system; both give the same file, and neither leaves a temporary.
TEST(WindowsFileTreeCopy, SmallAndLargeFilesAreCopiedAlike) {
  // The sizes are 0, 1, 1048577, 5242897 and 16777216 bytes. The odd bytes past a whole number of
  // 1 MiB pieces make a copy in pieces end with a partly filled one.
  struct Case { const char* name; std::size_t size; bool read_only; };
  const Case cases[] = {
      {"empty", 0, false},
      {"one byte", 1, true},
      {"a chunk and a byte", (1u << 20) + 1, false},
      {"a few chunks, read-only", 5u * (1u << 20) + 17, true},
      {"large enough for the system copy", 16u << 20, true},
  };
  for (const Case& c : cases) {
    TestFolder source, target;
    std::string bytes(c.size, '\0');
    // Byte 1 is 7919 >> 3 = 989, of which the low byte 221 is kept. Each step adds 989 or 990, so
    // neighbouring bytes differ and a dropped or doubled byte changes the result.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    make_file(source / L"f.bin", bytes);
    constexpr std::int64_t odd_ticks = 132223104001234567;
    set_write_ticks(source / L"f.bin", odd_ticks);
    if (c.read_only) {
      ASSERT_TRUE(SetFileAttributesW((source / L"f.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // A bystander in the target folder: it must come through the add, the refused add and the
    // replace untouched.
    make_file(target / L"old.bin", "old");
    FileTree from(source.path());
    FileTree to(target.path());
    Result<void> added = to.copy_in(from, L"f.bin", CopyMode::create_new);
    ASSERT_TRUE(added) << c.name << ": " << shown(added.error());
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print both strings on a failure,
    // up to 16 MiB each.
    EXPECT_TRUE(whole_content_of(target / L"f.bin") == bytes) << c.name;
    EXPECT_EQ(attribute_time(target / L"f.bin"), time_of_ticks(odd_ticks)) << c.name;
    EXPECT_EQ((GetFileAttributesW((target / L"f.bin").c_str()) & FILE_ATTRIBUTE_READONLY) != 0, c.read_only)
        << c.name;
    // An add onto a name that is taken fails and leaves nothing behind,
    // also where the temporary had taken the read-only attribute.
    Result<void> again = to.copy_in(from, L"f.bin", CopyMode::create_new);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(shown(again.error()), os_shown(ERROR_ALREADY_EXISTS)) << c.name;
    // The add carried the read-only attribute over to the target, and a replace of a read-only
    // target is refused, so only writable files go on to this step.
    if (!c.read_only) {
      Result<void> replaced = to.copy_in(from, L"f.bin", CopyMode::replace);
      EXPECT_TRUE(replaced) << c.name;
    }
    EXPECT_EQ(names_in(target.path()), "f.bin old.bin") << c.name;
    EXPECT_EQ(content_of(target / L"old.bin"), "old") << c.name;
    // Windows does not delete a file while it is read-only, so the attribute comes off both files
    // before their folders go out of scope.
    SetFileAttributesW((source / L"f.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((target / L"f.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsFileTreeCopy, SourcesThatAreNoFilesOrBusyAreRefused) {
  TestFolder source, target;
  make_folder(source / L"folder");
  make_file(source / L"held.txt", "h");
  // Held without sharing through the whole loop, so held.txt cannot be opened for reading when its
  // turn comes.
  HANDLE held = CreateFileW((source / L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case { const wchar_t* name; DWORD code; };
  // The last two cases differ in what is missing: the file itself gives one code, a folder on the
  // way to it another. Callers see the system's own distinction.
  const Case cases[] = {
      {L"folder", ERROR_ACCESS_DENIED},
      {L"held.txt", ERROR_SHARING_VIOLATION},
      {L"missing.txt", ERROR_FILE_NOT_FOUND},
      {L"missing\\a.txt", ERROR_PATH_NOT_FOUND},
  };
  FileTree from(source.path());
  FileTree to(target.path());
  for (const Case& c : cases) {
    Result<void> copied = to.copy_in(from, c.name, CopyMode::create_new);
    ASSERT_FALSE(copied) << path_display(c.name);
    EXPECT_EQ(shown(copied.error()), os_shown(c.code)) << path_display(c.name);
  }
  CloseHandle(held);
  // After four refusals the target is still empty, without even a temporary.
  EXPECT_EQ(names_in(target.path()), "");
}

}  // namespace
}  // namespace kelvane
