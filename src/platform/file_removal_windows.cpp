#include "platform/file_tree_windows.h"

namespace kelvane {

using windows_fs::Handle;
using windows_fs::os_error;
using windows_fs::share_all;
using windows_fs::time_of;

namespace {

// The deletion mode that ignores the read-only attribute (Windows 10 1809
// and later, on NTFS). The names are spelled out here because the MinGW
// headers hide them behind version tests that do not fit.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_ignore_read_only = 0x10;

// ERROR_SUCCESS, or why the deletion failed. The link itself is deleted,
// never what it points to; a folder cannot be opened this way and stays.
DWORD delete_ignoring_read_only(const Path& path) {
  Handle file(CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.valid()) return GetLastError();
  DWORD flags = disposition_delete | disposition_ignore_read_only;
  if (!SetFileInformationByHandle(file.get(), file_disposition_info_ex, &flags, sizeof flags)) return GetLastError();
  return ERROR_SUCCESS;
}

// What an older system or another file system answers for the mode above.
bool is_mode_missing(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_INVALID_LEVEL;
}

// True when the open folder holds nothing but "." and "..". Asked through
// the handle the chain holds, so a folder that still has files costs one
// call and keeps its handle.
bool looks_empty(HANDLE folder) {
  alignas(8) unsigned char buffer[2048];
  if (!GetFileInformationByHandleEx(folder, FileFullDirectoryRestartInfo, buffer, sizeof buffer))
    return GetLastError() == ERROR_NO_MORE_FILES;
  for (std::size_t offset = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + offset);
    PathView name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (name != L"." && name != L"..") return false;
    if (entry->NextEntryOffset == 0) return true;
    offset += entry->NextEntryOffset;
  }
}

}  // namespace

namespace windows_fs {

// Windows refuses to delete a read-only file (error 5), where Linux only asks
// for write access to the folder. The refused deletion is repeated in the
// mode that ignores the attribute; where that mode is missing (older Windows,
// FAT, Wine) the attribute is cleared first, and put back if the deletion
// still fails.
Result<void> delete_any_file(const Path& path) {
  if (DeleteFileW(path.c_str())) return {};
  DWORD refused = GetLastError();
  if (refused != ERROR_ACCESS_DENIED) return failure(os_error(refused));
  DWORD code = delete_ignoring_read_only(path);
  if (code == ERROR_SUCCESS) return {};
  if (!is_mode_missing(code)) return failure(os_error(code == ERROR_FILE_NOT_FOUND ? refused : code));
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return failure(os_error(refused));
  DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared))
    return failure(os_error(refused));
  if (DeleteFileW(path.c_str())) return {};
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  return failure(os_error(code));
}

}  // namespace windows_fs

// ---------------------------------------------------------------------------

Result<void> FileTree::remove_file(PathView relative) {
  State& s = *state_;
  Result<const Path*> entry = s.entry(relative, os_error(ERROR_ACCESS_DENIED));
  if (!entry) return failure(entry.error());
  Result<void> outcome = windows_fs::delete_any_file(*entry.value());
  s.prune_chain();
  return outcome;
}

void FileTree::State::prune_chain() {
  // Never the root itself. A folder is let go before it is removed: the
  // chain's own handle would refuse the removal.
  for (std::size_t depth = chain_depth(); depth > 0; --depth) {
    if (!looks_empty(chain_folder(depth))) break;
    const Path folder_path(chain_path(depth));
    drop_chain(depth - 1);
    if (!RemoveDirectoryW(folder_path.c_str())) break;
  }
}

void FileTree::remove_leftovers() {
  State& s = *state_;
  FILETIME now_time;
  GetSystemTimePreciseAsFileTime(&now_time);
  const std::int64_t now = ticks_of_time(time_of(now_time));
  constexpr std::int64_t hour = 3600LL * 10000000;
  for (const Path& relative : s.leftovers) {
    PathView folder_part, name;
    split_leaf(relative, folder_part, name);
    if (!s.folder(folder_part)) continue;
    // Opened with no sharing at all, which fails while anyone has it open:
    // the system copy of a running copy writes it through a handle of its
    // own.
    Handle file(CreateFileW(s.entry_path(name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO basic;
    if (!file.valid() || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) continue;
    if (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // And no copy has made, written or changed it for an hour: a copy
    // between the end of the system copy and its move does not hold it. (The
    // system copy gives a temporary its source's last-write time, which may
    // be years old; the change time is the copy's own.)
    std::int64_t newest = basic.LastWriteTime.QuadPart;
    if (basic.CreationTime.QuadPart > newest) newest = basic.CreationTime.QuadPart;
    if (basic.ChangeTime.QuadPart > newest) newest = basic.ChangeTime.QuadPart;
    if (now - newest < hour) continue;
    // Removed through this handle, so that the name cannot be given to
    // another file meanwhile. A temporary that took its source's read-only
    // attribute loses it first (zero times in the basic information are
    // left as they are).
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) continue;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) continue;
    FILE_BASIC_INFO writable{};
    writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &writable, sizeof writable)) continue;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      FILE_BASIC_INFO restored{};
      restored.FileAttributes = basic.FileAttributes;
      (void)SetFileInformationByHandle(file.get(), FileBasicInfo, &restored, sizeof restored);
    }
  }
  s.leftovers.clear();
}

}  // namespace kelvane
