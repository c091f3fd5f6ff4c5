#include <windows.h>

#include <utility>
#include <vector>

#include "platform/native_fs.h"

namespace kelvane {

namespace {

FsError last_error() { return FsError::from_os(static_cast<int>(GetLastError())); }

Result<void> failed() { return Result<void>::failure(last_error()); }

// Paths of MAX_PATH units or more reach the wide calls only in their
// extended form, which must be absolute.
Path extended(const Path& path) {
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Symbolic links and junctions are name surrogates. Wine shows a Unix link
// to a folder as a reparse point without a tag, which Windows never does;
// count that as a link too.
bool is_link(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return (data.dwReserved0 & 0x20000000) != 0 || data.dwReserved0 == 0;
}

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Removes a file even when it is marked read-only: Windows refuses to delete
// such a file, so the attribute is cleared first, and put back if the
// removal still fails.
bool delete_any_file(const Path& path) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(code);
    return false;
  }
  DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared)) return false;
  if (DeleteFileW(path.c_str())) return true;
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  SetLastError(code);
  return false;
}

}  // namespace

void walk_files(const Path& root, WalkSink& sink) {
  if (root.empty()) {
    sink.unreadable_folder(PathView(), FsError::from_os(ERROR_PATH_NOT_FOUND));
    return;
  }
  // One search handle at a time: a folder is listed whole, its subfolders
  // wait on the stack by their paths below the root.
  std::vector<Path> waiting{Path()};
  Path relative;
  WIN32_FIND_DATAW data;
  bool at_root = true;
  while (!waiting.empty()) {
    Path folder = std::move(waiting.back());
    waiting.pop_back();
    Path pattern = folder.empty() ? root : join_path(root, folder);
    if (!is_path_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    pattern = extended(pattern);
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      bool vanished = !at_root && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                                   code == ERROR_DIRECTORY);
      if (!vanished) sink.unreadable_folder(folder, FsError::from_os(static_cast<int>(code)));
      at_root = false;
      continue;
    }
    at_root = false;
    do {
      if (is_dot_or_dot_dot(data.cFileName) || is_link(data)) continue;
      relative = folder;
      if (!relative.empty()) relative += L'\\';
      relative += data.cFileName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        waiting.push_back(relative);
      } else {
        sink.file(relative);
      }
    } while (FindNextFileW(search, &data));
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) sink.unreadable_folder(folder, FsError::from_os(static_cast<int>(code)));
    FindClose(search);
  }
}

Result<std::int64_t> read_modified_time(const Path& path) {
  Path native = extended(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data))
    return Result<std::int64_t>::failure(last_error());
  FILETIME time = data.ftLastWriteTime;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The attributes are the link's own; the time wanted is its target's.
    HANDLE file = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Result<std::int64_t>::failure(last_error());
    BOOL read = GetFileTime(file, nullptr, nullptr, &time);
    DWORD code = GetLastError();
    CloseHandle(file);
    if (!read) return Result<std::int64_t>::failure(FsError::from_os(static_cast<int>(code)));
  }
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

Result<void> make_folder(const Path& folder) {
  if (!CreateDirectoryW(extended(folder).c_str(), nullptr)) return failed();
  return {};
}

bool is_folder(const Path& path) {
  DWORD attributes = GetFileAttributesW(extended(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_symbolic_link(const Path& path) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(extended(path).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return is_link(data);
}

Result<void> copy_file_over(const Path& from, const Path& to) {
  Path target = extended(to);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // What the system copy itself answers for a folder or a read-only file;
    // the replacement by rename below would not refuse either.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
      return Result<void>::failure(FsError::from_os(ERROR_ACCESS_DENIED));
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return failed();
  }
  std::size_t leaf = target.size();
  while (leaf > 0 && !is_path_separator(target[leaf - 1])) --leaf;
  Path temp = target.substr(0, leaf) + temp_copy_name(PathView(target).substr(leaf));
  // A temporary left by an interrupted run may carry a read-only attribute
  // from its source.
  delete_any_file(temp);
  if (!CopyFileW(extended(from).c_str(), temp.c_str(), FALSE)) {
    FsError error = last_error();
    delete_any_file(temp);
    return Result<void>::failure(error);
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    FsError error = last_error();
    delete_any_file(temp);
    return Result<void>::failure(error);
  }
  return {};
}

Result<void> delete_file(const Path& path) {
  if (!delete_any_file(extended(path))) return failed();
  return {};
}

Result<void> delete_empty_folder(const Path& folder) {
  if (!RemoveDirectoryW(extended(folder).c_str())) return failed();
  return {};
}

}  // namespace kelvane
