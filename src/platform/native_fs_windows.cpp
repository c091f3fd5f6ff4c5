#include <windows.h>

#include <utility>
#include <vector>

#include "platform/long_path_windows.h"
#include "platform/native_fs.h"
#include "platform/reparse_windows.h"

namespace kelvane {

namespace {

FsError os_error(DWORD code) { return FsError::from_os(static_cast<int>(code)); }

Result<void> os_failure(DWORD code) { return Result<void>::failure(os_error(code)); }

Result<void> last_failure() { return os_failure(GetLastError()); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// For a listing entry, dwReserved0 holds the reparse tag.
bool is_link(const WIN32_FIND_DATAW& data) { return is_link_entry(data.dwFileAttributes, data.dwReserved0); }

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The deletion mode that ignores the read-only attribute (Windows 10 1809
// and later, on NTFS). The names are spelled out here because the MinGW
// headers hide them behind version tests that do not fit.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_ignore_read_only = 0x10;

// ERROR_SUCCESS, or why the deletion failed. The link itself is deleted,
// never what it points to; a folder cannot be opened this way and stays.
DWORD delete_ignoring_read_only(const Path& path) {
  HANDLE file = CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD flags = disposition_delete | disposition_ignore_read_only;
  BOOL deleted = SetFileInformationByHandle(file, file_disposition_info_ex, &flags, sizeof flags);
  DWORD code = deleted ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  return code;
}

// What an older system or another file system answers for the mode above.
bool is_mode_missing(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_INVALID_LEVEL;
}

// Windows refuses to delete a read-only file (error 5), where Linux only asks
// for write access to the folder. The refused deletion is repeated in the
// mode that ignores the attribute; where that mode is missing (older Windows,
// FAT, Wine) the attribute is cleared first, and put back if the deletion
// still fails. The path is in its long form already.
Result<void> delete_any_file(const Path& path) {
  if (DeleteFileW(path.c_str())) return {};
  DWORD refused = GetLastError();
  if (refused != ERROR_ACCESS_DENIED) return os_failure(refused);
  DWORD code = delete_ignoring_read_only(path);
  if (code == ERROR_SUCCESS) return {};
  if (!is_mode_missing(code)) return os_failure(code == ERROR_FILE_NOT_FOUND ? refused : code);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return os_failure(refused);
  DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared)) return os_failure(refused);
  if (DeleteFileW(path.c_str())) return {};
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  return os_failure(code);
}

// Refuses a copy onto target before anything is written, with the answers of
// the system copy: a folder or a read-only file is denied (5), a file that
// another program holds open without sharing is busy (32). The replacement
// by renaming would itself overwrite a read-only file, and answers 5 for a
// busy one. A missing target is no refusal.
Result<void> check_copy_target(const Path& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? Result<void>() : os_failure(code);
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return os_failure(ERROR_ACCESS_DENIED);
  HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? Result<void>() : os_failure(code);
  }
  CloseHandle(probe);
  return {};
}

std::int64_t ticks_of(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

bool is_link_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return IsReparseTagNameSurrogate(reparse_tag) || reparse_tag == 0;
}

void walk_files(const Path& root, WalkSink& sink) {
  if (root.empty()) {
    sink.unreadable_folder(PathView(), os_error(ERROR_PATH_NOT_FOUND));
    return;
  }
  // One search handle at a time: a folder is listed whole, its subfolders
  // wait on the stack by their paths below the root. The search of a root
  // that is a link lists the link's target.
  std::vector<Path> waiting{Path()};
  Path relative;
  WIN32_FIND_DATAW data;
  while (!waiting.empty()) {
    Path folder = std::move(waiting.back());
    waiting.pop_back();
    const bool at_root = folder.empty();
    Path pattern = at_root ? root : join_path(root, folder);
    if (!is_path_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    HANDLE search = FindFirstFileExW(long_path_form(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      // A folder with no entries at all (a drive's empty root) answers
      // "file not found"; below the root, a folder that vanished since its
      // parent was listed is no failure either.
      bool quiet = at_root ? code == ERROR_FILE_NOT_FOUND && is_folder(root)
                           : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY;
      if (!quiet) sink.unreadable_folder(folder, os_error(code));
      continue;
    }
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
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) sink.unreadable_folder(folder, os_error(code));
  }
}

Result<std::int64_t> read_modified_time(const Path& path) {
  const Path native = long_path_form(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data))
    return Result<std::int64_t>::failure(os_error(GetLastError()));
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return ticks_of(data.ftLastWriteTime);
  // The attributes of a link are its own; the time wanted is its target's.
  HANDLE file = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Result<std::int64_t>::failure(os_error(GetLastError()));
  FILETIME time;
  BOOL read = GetFileTime(file, nullptr, nullptr, &time);
  DWORD code = GetLastError();
  CloseHandle(file);
  if (!read) return Result<std::int64_t>::failure(os_error(code));
  return ticks_of(time);
}

ModifiedTimeReader::~ModifiedTimeReader() = default;

void ModifiedTimeReader::forget() {}

Result<std::int64_t> ModifiedTimeReader::read(const Path& path) { return read_modified_time(path); }

Result<void> make_folder(const Path& folder) {
  if (!CreateDirectoryW(long_path_form(folder).c_str(), nullptr)) return last_failure();
  return {};
}

bool is_folder(const Path& path) {
  DWORD attributes = GetFileAttributesW(long_path_form(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_symbolic_link(const Path& path) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(long_path_form(path).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return is_link(data);
}

Result<void> copy_file_over(const Path& from, const Path& to) {
  const Path target = long_path_form(to);
  if (Result<void> refused = check_copy_target(target); !refused) return refused;
  // The temporary's own name is longer than the target's, so its path gets
  // the long form on its own account.
  std::size_t leaf = to.size();
  while (leaf > 0 && !is_path_separator(to[leaf - 1])) --leaf;
  const Path temp = long_path_form(to.substr(0, leaf) + temp_copy_name(PathView(to).substr(leaf)));
  // The system copy carries the attributes and the last-write time over. A
  // temporary left by an interrupted run is removed rather than copied over:
  // it may carry a read-only or hidden attribute from its source, which the
  // copy refuses to overwrite.
  const Path source = long_path_form(from);
  BOOL copied = CopyFileW(source.c_str(), temp.c_str(), TRUE);
  if (!copied && GetLastError() == ERROR_FILE_EXISTS && delete_any_file(temp))
    copied = CopyFileW(source.c_str(), temp.c_str(), TRUE);
  if (!copied) {
    DWORD code = GetLastError();
    if (GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES) (void)delete_any_file(temp);
    return os_failure(code);
  }
  // The target passed the checks above, so a refused replacement is most
  // likely a virus scanner or indexer looking at the fresh temporary for a
  // moment; it is tried again a few times before it counts.
  for (DWORD attempt = 1;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    DWORD code = GetLastError();
    if (attempt == 4 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
      (void)delete_any_file(temp);
      return os_failure(code);
    }
    Sleep(25 * attempt);
  }
}

Result<void> delete_file(const Path& path) { return delete_any_file(long_path_form(path)); }

Result<void> delete_empty_folder(const Path& folder) {
  if (!RemoveDirectoryW(long_path_form(folder).c_str())) return last_failure();
  return {};
}

}  // namespace kelvane
