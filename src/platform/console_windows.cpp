#include <windows.h>

#include <string>

#include "platform/call_count_windows.h"
#include "platform/console.h"
#include "platform/unicode.h"

namespace kelvane {

namespace {

// On a real console the text is shown as the characters it holds; on a pipe
// or a file the UTF-8 bytes go out exactly, never with CR added.
void write_handle(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    std::u16string wide = utf8_to_utf16(bytes);
    const wchar_t* data = reinterpret_cast<const wchar_t*>(wide.data());
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
      // A chunk never ends between the two halves of a surrogate pair.
      if (chunk < left && data[chunk - 1] >= 0xD800 && data[chunk - 1] < 0xDC00) --chunk;
      if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

class ProcessConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { write_handle(STD_OUTPUT_HANDLE, bytes); }
  void write_err(std::string_view bytes) override { write_handle(STD_ERROR_HANDLE, bytes); }
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

void read_stdin_line() {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    wchar_t buffer[256];
    DWORD read = 0;
    for (;;) {
      if (!ReadConsoleW(handle, buffer, 256, &read, nullptr) || read == 0) return;
      for (DWORD i = 0; i < read; ++i)
        if (buffer[i] == L'\n' || buffer[i] == L'\r') return;
    }
  }
  char c;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, &c, 1, &read, nullptr) || read == 0 || c == '\n') return;
  }
}

}  // namespace kelvane
