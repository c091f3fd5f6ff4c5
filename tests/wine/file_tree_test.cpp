// The Windows FileTree: paths taken exactly as listed, the folder chain that
// meets no link, the copy that never replaces on an add, times and
// identities. Fixtures are made with the system's own calls on extended
// paths, which keep names Win32 would trim ("keep.", "keep "); links come from
// the Linux side (run_e2e.sh), since Wine cannot make Windows links.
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

namespace kelvane {
namespace {

// The test's own extended form of a path, so that names keep their
// trailing dots and spaces.
std::wstring ext(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // a share
  return L"\\\\?\\" + full;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(ext(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void make_folder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(ext(path).c_str(), nullptr)) << path_display(path); }

void make_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(ext(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path_display(path) << " " << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
}

std::string content_of(const std::wstring& path) {
  HANDLE file = CreateFileW(ext(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(4096, '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

std::int64_t ticks_of(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

void set_write_ticks(const std::wstring& path, std::int64_t ticks) {
  HANDLE file = CreateFileW(ext(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path_display(path);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// The last-write time as GetFileAttributesExW gives it.
FileTime attribute_time(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(ext(path).c_str(), GetFileExInfoStandard, &data)) << path_display(path);
  return time_of_ticks(ticks_of(data.ftLastWriteTime));
}

std::string shown(const FsError& error) { return display(error); }

std::string os_shown(DWORD code) { return display(FsError::from_os(static_cast<int>(code))); }

const std::string link_error = "Error { kind: NotADirectory, message: \"a folder on the way is a symbolic link\" }";

// A fresh folder below the system's temporary folder, removed at the end
// (by extended paths, so that names Win32 would trim go too).
class TestFolder {
 public:
  TestFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static int count = 0;
    path_ = std::wstring(base) + L"kelvane-tree-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++count);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() { remove_tree(ext(path_)); }
  const std::wstring& path() const { return path_; }
  // The extended path of an entry, its name exactly as written.
  std::wstring operator/(const std::wstring& name) const { return ext(path_) + L"\\" + name; }
  // The entry's path in the plain form, which Win32 resolves.
  std::wstring plain(const std::wstring& name) const { return path_ + L"\\" + name; }

  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(path);
        else
          DeleteFileW(path.c_str());
      } while (FindNextFileW(search, &data));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }

 private:
  std::wstring path_;
};

// The names in a folder, sorted, "/" after a folder's.
std::string names_in(std::wstring folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  folder = ext(folder);
  if (folder.back() != L'\\') folder += L'\\';
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &data);
  // A drive's empty root has not even "." and "..".
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? "" : "(unreadable)";
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(name + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? L"/" : L""));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::wstring& name : names) {
    if (!out.empty()) out += ' ';
    out += path_display(name);
  }
  return out;
}

struct Listing final : WalkSink {
  std::map<std::wstring, std::optional<FileTime>> files;
  std::vector<std::string> gaps;  // "folder: error"
  std::vector<std::wstring> left;

  void file(PathView relative_path, const FileTime* listed_time) override {
    files[Path(relative_path)] = listed_time ? std::optional<FileTime>(*listed_time) : std::nullopt;
  }
  void unreadable_folder(PathView relative_folder, const FsError& error) override {
    gaps.push_back(path_display(relative_folder) + ": " + display(error));
  }
  void left_out(PathView relative_folder) override { left.emplace_back(relative_folder); }

  std::string paths() const {
    std::string out;
    for (const auto& [path, time] : files) {
      if (!out.empty()) out += ' ';
      out += path_display(path);
    }
    return out;
  }
};

Listing walk_of(FileTree& tree, const FileId* leave_out = nullptr) {
  Listing listing;
  tree.walk(listing, leave_out);
  return listing;
}

// ---------------------------------------------------------------------------

TEST(WindowsFileTreeNames, TrailingDotsAndSpacesReachTheEntryOfThatVeryName) {
  struct Case { std::wstring odd; std::wstring plain; };
  const Case cases[] = {
      {L"keep.", L"keep"},
      {L"keep ", L"keep"},
      {L"keep. .", L"keep"},
      {L"sub.\\a.txt", L"sub\\a.txt"},
      {L"sub \\a.txt", L"sub\\a.txt"},
  };
  constexpr std::int64_t odd_ticks = 132223104001234567, plain_ticks = 132223104009999999;
  for (const Case& c : cases) {
    const std::string tag = path_display(c.odd);
    TestFolder dir;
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
    EXPECT_EQ(odd.value().size, 7u) << tag;
    EXPECT_EQ(plain.value().size, 5u) << tag;
    EXPECT_FALSE(odd.value().id == plain.value().id) << tag;
    Result<FileTime> time = tree.modified_time(c.odd);
    ASSERT_TRUE(time) << tag;
    EXPECT_EQ(time.value(), time_of_ticks(odd_ticks)) << tag;

    TestFolder target;
    FileTree copies(target.path());
    ASSERT_TRUE(copies.make_folders(parent_path(c.odd), tree)) << tag;
    Result<void> copied = copies.copy_in(tree, c.odd, CopyMode::create_new);
    ASSERT_TRUE(copied) << tag << ": " << shown(copied.error());
    EXPECT_EQ(content_of(target / c.odd), "odd one") << tag;
    EXPECT_FALSE(exists(target / c.plain)) << tag;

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
    Result<void> removed = tree.remove_file(L"new.txt");
    ASSERT_TRUE(removed) << tag << ": " << shown(removed.error());
    EXPECT_EQ(names_in(dir.path()), "top.txt") << tag;
  }
}

TEST(WindowsFileTreeRoot, ADriveRootTakesFilesAtItsTop) {
  // run_e2e.sh gives Wine a drive letter for a fresh folder.
  const char* letter = std::getenv("KELVANE_WINE_DRIVE");
  if (!letter || !*letter) GTEST_SKIP() << "KELVANE_WINE_DRIVE names no spare drive (run_e2e.sh makes one)";
  const std::wstring drive = path_from_utf8(letter);
  TestFolder source;
  make_file(source / L"new.txt", "new");
  for (const std::wstring& root : {drive + L"\\", L"\\\\?\\" + drive + L"\\", L"\\\\?\\" + drive}) {
    const std::string tag = path_display(root);
    make_file(drive + L"\\top.txt", "top");
    FileTree tree(root);
    FileTree from(source.path());
    Listing listing = walk_of(tree);
    EXPECT_EQ(listing.paths(), "top.txt") << tag;
    EXPECT_TRUE(listing.gaps.empty()) << tag << ": " << listing.gaps.front();
    ASSERT_TRUE(tree.make_folders(L"", from)) << tag;
    Result<void> copied = tree.copy_in(from, L"new.txt", CopyMode::create_new);
    ASSERT_TRUE(copied) << tag << ": " << shown(copied.error());
    Result<void> made = tree.make_folders(L"d", from);
    ASSERT_TRUE(made) << tag << ": " << shown(made.error());
    EXPECT_EQ(names_in(drive + L"\\"), "d/ new.txt top.txt") << tag;
    ASSERT_TRUE(tree.remove_file(L"new.txt")) << tag;
    ASSERT_TRUE(tree.remove_file(L"top.txt")) << tag;
    ASSERT_TRUE(RemoveDirectoryW((drive + L"\\d").c_str())) << tag;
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

TEST(WindowsFileTreeCopy, AnAddNeverReplacesWhatAnySpellingNames) {
  // The file systems of Windows (and Wine) match names without regard to
  // case, and give long names 8.3 short ones.
  TestFolder target;
  make_file(target / L"report.txt", "the report");
  make_file(target / L"report long.txt", "the long report");
  make_folder(target / L"taken");
  const std::string before = names_in(target.path());
  wchar_t short_path[1024];
  DWORD length = GetShortPathNameW(ext(target / L"report long.txt").c_str(), short_path, 1024);
  ASSERT_NE(length, 0u);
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
    if (c.name == L"report long.txt") {
      std::cout << "no short name on this volume: that case is left out\n";
      continue;
    }
    TestFolder source;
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
    make_file(target / L".a.txt.kelvane-tmp", "a user's file");
    if (c.source_read_only) {
      ASSERT_TRUE(SetFileAttributesW((source / L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(SetFileAttributesW((target / L"a.txt").c_str(), c.target_attributes));
    HANDLE held = c.hold_target ? CreateFileW((target / L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                              nullptr)
                                : INVALID_HANDLE_VALUE;
    FileTree from(source.path());
    FileTree to(target.path());
    Result<void> copied = to.copy_in(from, L"a.txt", CopyMode::replace);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(shown(copied.error()), os_shown(c.code)) << c.name;
    EXPECT_EQ(content_of(target / L"a.txt"), "old") << c.name;
    EXPECT_EQ(names_in(target.path()), ".a.txt.kelvane-tmp a.txt") << c.name;
  }
}

TEST(WindowsFileTreeCopy, AReplaceOfTheSourcesOwnDataUnderAnotherNameGivesTheTargetAFileOfItsOwn) {
  // Snapshot tools leave hard links: the target is the source file.
  TestFolder source, target;
  make_file(source / L"shared.txt", "shared data");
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
  constexpr std::int64_t before_1970 = 116444735995000000;
  set_write_ticks(source / L"sub\\a.txt", before_1970);
  make_file(target / L"plain.txt", "old");
  make_file(target / L".plain.txt.kelvane-tmp", "a user's file in the old temporaries' form");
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
  EXPECT_EQ(names_in(target.path()), ".plain.txt.kelvane-tmp hidden.txt plain.txt sub/");
  EXPECT_EQ(names_in(target / L"sub"), "a.txt");
}

// Every byte of a file, however large.
std::string whole_content_of(const std::wstring& path) {
  HANDLE file = CreateFileW(ext(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

// Small files are copied through the program's own handles, large ones by
// the system; both give the same file, and neither leaves a temporary.
TEST(WindowsFileTreeCopy, SmallAndLargeFilesAreCopiedAlike) {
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
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    make_file(source / L"f.bin", bytes);
    constexpr std::int64_t odd_ticks = 132223104001234567;
    set_write_ticks(source / L"f.bin", odd_ticks);
    if (c.read_only) {
      ASSERT_TRUE(SetFileAttributesW((source / L"f.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    make_file(target / L"old.bin", "old");
    FileTree from(source.path());
    FileTree to(target.path());
    Result<void> added = to.copy_in(from, L"f.bin", CopyMode::create_new);
    ASSERT_TRUE(added) << c.name << ": " << shown(added.error());
    EXPECT_TRUE(whole_content_of(target / L"f.bin") == bytes) << c.name;
    EXPECT_EQ(attribute_time(target / L"f.bin"), time_of_ticks(odd_ticks)) << c.name;
    EXPECT_EQ((GetFileAttributesW((target / L"f.bin").c_str()) & FILE_ATTRIBUTE_READONLY) != 0, c.read_only)
        << c.name;
    // An add onto a name that is taken fails and leaves nothing behind,
    // also where the temporary had taken the read-only attribute.
    Result<void> again = to.copy_in(from, L"f.bin", CopyMode::create_new);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(shown(again.error()), os_shown(ERROR_ALREADY_EXISTS)) << c.name;
    if (!c.read_only) {
      Result<void> replaced = to.copy_in(from, L"f.bin", CopyMode::replace);
      EXPECT_TRUE(replaced) << c.name;
    }
    EXPECT_EQ(names_in(target.path()), "f.bin old.bin") << c.name;
    EXPECT_EQ(content_of(target / L"old.bin"), "old") << c.name;
    SetFileAttributesW((source / L"f.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((target / L"f.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsFileTreeCopy, SourcesThatAreNoFilesOrBusyAreRefused) {
  TestFolder source, target;
  make_folder(source / L"folder");
  make_file(source / L"held.txt", "h");
  HANDLE held = CreateFileW((source / L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case { const wchar_t* name; DWORD code; };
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
  EXPECT_EQ(names_in(target.path()), "");
}

// ---------------------------------------------------------------------------

TEST(WindowsFileTreeWalk, ListedTimesAreTheFilesLastWriteTimes) {
  TestFolder dir;
  struct Case { const wchar_t* path; std::int64_t ticks; };
  const Case cases[] = {
      {L"a.txt", 132223104001234567},
      {L"sub\\b.txt", 116444736000000000},      // 1970 itself
      {L"sub\\deeper\\c.txt", 116444735995000001},  // before 1970, one tick past a half second
      {L"中 文\\d.txt", 100000000000000000},  // 1917, which Linux file systems keep too
  };
  for (const wchar_t* folder : {L"sub", L"sub\\deeper", L"中 文"}) make_folder(dir / folder);
  for (const Case& c : cases) {
    make_file(dir / c.path, "x");
    set_write_ticks(dir / c.path, c.ticks);
  }
  FileTree tree(dir.path());
  Listing listing = walk_of(tree);
  EXPECT_TRUE(listing.gaps.empty());
  ASSERT_EQ(listing.files.size(), std::size(cases)) << listing.paths();
  for (const Case& c : cases) {
    const std::string tag = path_display(c.path);
    ASSERT_EQ(listing.files.count(c.path), 1u) << tag;
    ASSERT_TRUE(listing.files[c.path]) << tag;
    EXPECT_EQ(*listing.files[c.path], attribute_time(dir / c.path)) << tag;
    EXPECT_EQ(*listing.files[c.path], time_of_ticks(c.ticks)) << tag;
  }
}

// A folder is listed through its handle a buffer at a time; one whose
// entries fill many buffers, with folders among them, is listed whole.
TEST(WindowsFileTreeWalk, AFolderOfManyCallsIsListedWhole) {
  TestFolder dir;
  const std::wstring padding(100, L'n');
  constexpr int files = 1000;  // about 280 KiB of listing
  for (int i = 0; i < files; ++i) make_file(dir / (padding + std::to_wstring(i) + L".txt"), "");
  for (int i = 0; i < 3; ++i) {
    make_folder(dir / (L"sub" + std::to_wstring(i)));
    make_file(dir / (L"sub" + std::to_wstring(i) + L"\\inner.txt"), "");
  }
  FileTree tree(dir.path());
  Listing listing = walk_of(tree);
  EXPECT_TRUE(listing.gaps.empty());
  EXPECT_EQ(listing.files.size(), static_cast<std::size_t>(files + 3));
  for (int i = 0; i < files; i += 97)
    EXPECT_EQ(listing.files.count(padding + std::to_wstring(i) + L".txt"), 1u) << i;
  EXPECT_EQ(listing.files.count(L"sub2\\inner.txt"), 1u);
}

TEST(WindowsFileTreeWalk, TemporariesAreNotListedAndFreshOnesStay) {
  TestFolder dir;
  const std::wstring temp = L".kelvane.0123456789abcdef.tmp";
  make_folder(dir / L"sub");
  make_file(dir / (L"sub\\" + temp), "being written");
  make_file(dir / L".x.kelvane-tmp", "a user's file");
  make_file(dir / L".kelvane.FEDCBA9876543210.tmp", "not in the form: upper case");
  const std::wstring temp_folder = L".kelvane.00000000000000ff.tmp";
  make_folder(dir / temp_folder);
  make_file(dir / (temp_folder + L"\\inside.txt"), "a folder of that name is walked");
  FileTree tree(dir.path());
  Listing listing = walk_of(tree);
  EXPECT_EQ(listing.paths(), ".kelvane.00000000000000ff.tmp\\inside.txt .kelvane.FEDCBA9876543210.tmp .x.kelvane-tmp");
  tree.remove_leftovers();
  // Written just now: it may be a copy of another run in progress.
  EXPECT_EQ(content_of(dir / (L"sub\\" + temp)), "being written");
  EXPECT_EQ(content_of(dir / L".x.kelvane-tmp"), "a user's file");
}

TEST(WindowsFileTreeWalk, TheFolderToLeaveOutIsNeitherEnteredNorReachedLater) {
  TestFolder dir;
  make_file(dir / L"a.txt", "a");
  make_file(dir / L"b.txt", "");
  make_folder(dir / L"inner");
  make_file(dir / L"inner\\c.txt", "c");
  Result<FileStamp> inner = stamp_of(dir / L"inner");
  ASSERT_TRUE(inner);
  FileTree tree(dir.path());
  Listing listing = walk_of(tree, &inner.value().id);
  EXPECT_EQ(listing.paths(), "a.txt b.txt");
  ASSERT_EQ(listing.left.size(), 1u);
  EXPECT_EQ(listing.left.front(), L"inner");
  Result<FileStamp> reached = tree.stamp(L"inner\\c.txt");
  ASSERT_FALSE(reached);
  EXPECT_EQ(shown(reached.error()), "Error { kind: InvalidInput, message: \"a folder on the way is the job's other folder\" }");
}

TEST(WindowsFileTreeWalk, AMissingRootOrAFileAsRootIsReported) {
  TestFolder dir;
  make_file(dir / L"file.txt", "f");
  struct Case { std::wstring root; std::string gap; };
  const Case cases[] = {
      {dir / L"missing", ": " + os_shown(ERROR_PATH_NOT_FOUND)},
      {dir / L"missing\\deeper", ": " + os_shown(ERROR_PATH_NOT_FOUND)},
      {dir / L"file.txt", ": " + os_shown(ERROR_DIRECTORY)},
  };
  for (const Case& c : cases) {
    FileTree tree(c.root);
    Listing listing = walk_of(tree);
    EXPECT_TRUE(listing.files.empty()) << path_display(c.root);
    ASSERT_EQ(listing.gaps.size(), 1u) << path_display(c.root);
    EXPECT_EQ(listing.gaps.front(), c.gap) << path_display(c.root);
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
  EXPECT_TRUE(tree.rename_entry(L"docs", L"Docs"));
  EXPECT_TRUE(tree.rename_entry(L"report long.txt", L"Report Long.txt"));
  EXPECT_EQ(names_in(dir.path()), "Docs/ Report Long.txt");
  Result<FileStamp> folder_after = tree.stamp(L"Docs\\a.txt");
  Result<FileStamp> file_after = tree.stamp(L"Report Long.txt");
  ASSERT_TRUE(folder_after && file_after);
  EXPECT_TRUE(folder_after.value().id == folder_before.value().id);
  EXPECT_TRUE(file_after.value().id == file_before.value().id);
  EXPECT_EQ(content_of(dir / L"Docs\\a.txt"), "a");

  wchar_t short_path[1024];
  DWORD length = GetShortPathNameW(ext(dir / L"Report Long.txt").c_str(), short_path, 1024);
  ASSERT_NE(length, 0u);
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
  HANDLE folder = CreateFileW(dir.path().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1);
  CloseHandle(folder);
  std::cout << "file system of " << path_display(dir.path()) << ": \"" << path_display(name) << "\"\n";
  // Wine names the file system of a folder on the Linux side NTFS, and
  // keeps 100-nanosecond ticks there.
  EXPECT_EQ(std::wstring(name), L"NTFS");
  EXPECT_EQ(tree.time_grain(), TimeGrain::exact);
  FileTree missing(dir / L"missing");
  EXPECT_EQ(missing.time_grain(), TimeGrain::exact);
}

TEST(WindowsFileTreeTimes, AShareIsJudgedByTheTimesItKeepsNotByTheNameItGives) {
  // run_e2e.sh shares an exFAT volume (whole seconds) as \\localhost\exfat
  // where it can mount one.
  const char* share = std::getenv("KELVANE_WINE_SHARE");
  if (!share || !*share) GTEST_SKIP() << "KELVANE_WINE_SHARE names no share (run_e2e.sh makes one as root)";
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
  EXPECT_EQ(tree.time_grain(), TimeGrain::second);
  EXPECT_EQ(tree.time_grain_at(L"sub\\a.txt"), TimeGrain::second);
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
  FileTree inner(dir / L"a\\b");
  EXPECT_FALSE(inner.contains(dir.plain(L"a")));
  EXPECT_TRUE(inner.contains(dir.plain(L"A\\B\\F.TXT")));
}

// ---------------------------------------------------------------------------

TEST(WindowsFileTreeFolders, MakeFoldersMakesWhatIsMissingAndNothingElse) {
  TestFolder dir;
  make_folder(dir / L"have");
  make_file(dir / L"have\\file", "a file where a folder is asked for");
  struct Case { std::wstring root; std::wstring relative; std::string error; std::wstring made; };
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
  HANDLE held = CreateFileW((dir / L"a\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  Result<void> busy = tree.remove_file(L"held.txt");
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
      EXPECT_FALSE(MoveFileExW((dir / folder).c_str(), (dir / L"moved").c_str(), 0)) << path_display(folder);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path_display(folder);
    }
    EXPECT_TRUE(MoveFileExW((dir / L"beside").c_str(), (dir / L"moved").c_str(), 0));
    // A path beside the last one lets go of the folders it leaves.
    ASSERT_TRUE(tree.stamp(L"moved"));
    EXPECT_TRUE(MoveFileExW((dir / L"sub\\deeper").c_str(), (dir / L"sub\\renamed").c_str(), 0));
    Result<FileStamp> stale = tree.stamp(L"sub\\deeper\\a.txt");
    ASSERT_FALSE(stale);
    EXPECT_EQ(shown(stale.error()), os_shown(ERROR_PATH_NOT_FOUND));
  }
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
  make_folder(source / L"link");
  make_file(source / L"link\\secret.txt", "overwritten through a link");
  make_file(source / L"link\\new.txt", "added through a link");
  FileTree tree(real);
  FileTree from(source.path());
  EXPECT_EQ(walk_of(tree).paths(), "a.txt sub\\b.txt");
  const auto error_of = [](const auto& result) { return result ? std::string("(done)") : shown(result.error()); };
  struct Case { const char* action; std::string error; };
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
  EXPECT_EQ(content_of(real + L"\\a.txt"), "a");

  // The root itself may be a link, and is followed.
  FileTree through_link(base + L"\\root_link");
  EXPECT_EQ(walk_of(through_link).paths(), "a.txt sub\\b.txt");
  Result<FileStamp> linked = through_link.stamp(L"");
  Result<FileStamp> direct = stamp_of(real);
  ASSERT_TRUE(linked && direct);
  EXPECT_TRUE(linked.value().id == direct.value().id);
  EXPECT_TRUE(through_link.contains(real + L"\\sub"));
}

}  // namespace
}  // namespace kelvane
