#include <windows.h>

#include "platform/fs_error.h"
#include "platform/unicode.h"

namespace kelvane {

std::string os_error_message(int code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    // Some numbers have no text in the system's message table.
    return "Unknown error " + std::to_string(code);
  }
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // System messages end with CR LF, sometimes after blanks; the detail shows the sentence only.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  // Not a path: shown as the system wrote it, which path_display would change.
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

ErrorKind os_error_kind(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: return ErrorKind::PermissionDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorKind::ResourceBusy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::AlreadyExists;
    case ERROR_DISK_FULL: return ErrorKind::StorageFull;
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::DirectoryNotEmpty;
    case ERROR_INVALID_NAME: return ErrorKind::InvalidFilename;
    case ERROR_DIRECTORY: return ErrorKind::NotADirectory;
    default: return ErrorKind::Uncategorized;
  }
}

bool is_out_of_handles(const FsError& error) {
  return error.form == FsError::Form::Os && (error.code == ERROR_TOO_MANY_OPEN_FILES || error.code == ERROR_NO_SYSTEM_RESOURCES);
}

int invalid_name_code() { return ERROR_INVALID_NAME; }

}  // namespace kelvane
