/*
 * Opens, reads and writes files through Win32 calls, turning a failed call's GetLastError value
 * into an FsError. An OutputFile keeps its handle as an integer between creation, writes and
 * closing. New files take another route: the bytes go to a temporary in the target's folder, which
 * is then moved to the final name, so that name never shows partial content.
 */
#include <windows.h>

#include "platform/long_path_windows.h"
#include "platform/native_file.h"
#include "platform/temp_name.h"
#include "platform/write_windows.h"

namespace kelvane {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Other programs may read, write and even delete the file while it is open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<OutputFile> OutputFile::create_truncate(const Path& path) {
  HANDLE handle = CreateFileW(long_path_form(path).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return failure(FsError::from_os(static_cast<int>(GetLastError())));
  return OutputFile(reinterpret_cast<std::intptr_t>(handle));
}

Result<void> OutputFile::write(std::string_view bytes) {
  // -1 is INVALID_HANDLE_VALUE as an integer: no file is held.
  if (handle_ == -1) return failure(FsError::from_os(ERROR_INVALID_HANDLE));
  if (!write_all(as_handle(handle_), bytes)) return failure(FsError::from_os(static_cast<int>(GetLastError())));
  return {};
}

void OutputFile::close_handle(std::intptr_t handle) { CloseHandle(as_handle(handle)); }

Result<std::string> read_whole_file(const Path& path) {
  HANDLE handle = CreateFileW(long_path_form(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return failure(FsError::from_os(static_cast<int>(GetLastError())));
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
      // Saved first, since CloseHandle may overwrite the thread's last error.
      int code = static_cast<int>(GetLastError());
      CloseHandle(handle);
      return failure(FsError::from_os(code));
    }
    // A successful read of zero bytes marks the end of the file; an empty file gives an empty
    // string.
    if (read == 0) break;
    content.append(buffer, read);
  }
  CloseHandle(handle);
  return content;
}

Result<void> write_new_file(const Path& path, std::string_view bytes) {
  // The separator stays with the folder: "C:\a\b.txt" gives "C:\a\", "C:b.txt" gives "C:", and a
  // bare name gives an empty folder.
  const std::size_t cut = path.find_last_of(L"\\/:");
  const Path folder = cut == Path::npos ? Path() : path.substr(0, cut + 1);
  Path temp;
  auto create = [&](const Path& name) -> Result<HANDLE> {
    // Kept outside the lambda, because the move and the cleanup need the name that was finally
    // created.
    temp = folder + name;
    HANDLE made = CreateFileW(long_path_form(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) return failure(FsError::from_os(static_cast<int>(GetLastError())));
    return made;
  };
  Result<HANDLE> made =
      make_under_fresh_name(create, [](const FsError& error) { return error.kind == ErrorKind::AlreadyExists; });
  // Returns without deleting: the last name tried may be someone else's file.
  if (!made) return failure(made.error());
  const bool written = write_all(made.value(), bytes);
  DWORD code = written ? ERROR_SUCCESS : GetLastError();
  // Must come before the move, as the handle was opened without sharing and would block the
  // rename.
  CloseHandle(made.value());
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry at the
  // name, whatever its spelling there.
  if (written && !MoveFileExW(long_path_form(temp).c_str(), long_path_form(path).c_str(), 0)) code = GetLastError();
  if (code == ERROR_SUCCESS) return {};
  DeleteFileW(long_path_form(temp).c_str());
  return failure(FsError::from_os(static_cast<int>(code)));
}

bool is_missing_file_error(const FsError& error) {
  // Codes are Windows error numbers only in the Os form.
  if (error.form != FsError::Form::Os) return false;
  switch (error.code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace kelvane
