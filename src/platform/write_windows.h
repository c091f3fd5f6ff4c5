// Writing bytes to a handle whole, in pieces that WriteFile takes. Included
// by the *_windows.cpp files only.
#pragma once

#include <windows.h>

#include <string_view>

namespace kelvane {

// True when every byte was written; false, with GetLastError() telling why,
// when a write failed or wrote nothing.
inline bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace kelvane
