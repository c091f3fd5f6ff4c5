/*
 * Searches the folder with a wildcard pattern and stops at the first entry other than "." and
 * "..".
 */
#include <windows.h>

#include "platform/folder_entries.h"
#include "platform/long_path_windows.h"

namespace kelvane {

Result<bool> folder_is_empty(const Path& folder) {
  Path pattern = folder;
  // "C:\data" and "C:\data\" both become "C:\data\*".
  if (pattern.empty() || !is_path_separator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(long_path_form(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A drive's top folder lists no "." or "..": empty, it matches nothing.
    if (code == ERROR_FILE_NOT_FOUND) return true;
    return failure(FsError::from_os(static_cast<int>(code)));
  }
  bool empty = true;
  // The search's opening call has already filled data with an entry, so it is examined before the
  // next is asked for.
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      empty = false;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return empty;
}

}  // namespace kelvane
