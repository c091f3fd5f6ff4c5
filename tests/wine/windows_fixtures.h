// What the Windows tests share: full paths as the system works them out,
// entries made and read with the system's own calls on extended paths,
// which keep names Win32 would trim ("keep.", "keep "), a fresh folder for
// each case, a recording of a walk, and the texts of the usual errors.
// Links come from the Linux side (run_e2e.sh), since Wine cannot make
// Windows links.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane::testing {

// The system's full path of a path (GetFullPathNameW), worked out here on
// its own.
inline std::wstring full_path(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full;
}

// The test's own extended form of a path, so that names keep their
// trailing dots and spaces.
inline std::wstring ext(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  const std::wstring full = full_path(path);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // a share
  return L"\\\\?\\" + full;
}

inline bool exists(const std::wstring& path) { return GetFileAttributesW(ext(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

inline void make_folder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(ext(path).c_str(), nullptr)) << path_display(path); }

inline void make_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(ext(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path_display(path) << " " << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
}

inline std::string content_of(const std::wstring& path) {
  HANDLE file = CreateFileW(ext(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(4096, '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

inline std::int64_t ticks_of(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

inline void set_write_ticks(const std::wstring& path, std::int64_t ticks) {
  HANDLE file = CreateFileW(ext(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path_display(path);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// The last-write time as GetFileAttributesExW gives it.
inline FileTime attribute_time(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(ext(path).c_str(), GetFileExInfoStandard, &data)) << path_display(path);
  return time_of_ticks(ticks_of(data.ftLastWriteTime));
}

inline std::string shown(const FsError& error) { return display(error); }

inline std::string os_shown(DWORD code) { return display(FsError::from_os(static_cast<int>(code))); }

inline const std::string link_error = "Error { kind: NotADirectory, message: \"a folder on the way is a symbolic link\" }";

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
inline std::string names_in(std::wstring folder) {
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

inline Listing walk_of(FileTree& tree, const FileId* leave_out = nullptr) {
  Listing listing;
  tree.walk(listing, leave_out);
  return listing;
}

}  // namespace kelvane::testing
