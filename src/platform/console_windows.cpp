#include <windows.h>

#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/console_stream.h"
#include "platform/unicode.h"
#include "platform/write_windows.h"

namespace kelvane {

namespace {

// A standard stream's handle, and whether it is a real console, asked once:
// the handles do not change while the program runs.
struct Stream {
  HANDLE handle = nullptr;
  bool console = false;
};

const Stream& stream_of(DWORD which) {
  static Stream streams[2];
  static bool known[2] = {false, false};
  const int index = which == STD_OUTPUT_HANDLE ? 0 : 1;
  if (!known[index]) {
    known[index] = true;
    HANDLE handle = GetStdHandle(which);
    DWORD mode;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      streams[index] = Stream{handle, GetConsoleMode(handle, &mode) != 0};
  }
  return streams[index];
}

}  // namespace

// On a real console the text is shown as the characters it holds; on a pipe
// or a file the UTF-8 bytes go out exactly, never with CR added.
void write_standard_stream(StandardStream which, std::string_view bytes) {
  const Stream& stream = stream_of(which == StandardStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (stream.handle == nullptr || bytes.empty()) return;
  if (stream.console) {
    std::u16string wide = utf8_to_utf16(bytes);
    const wchar_t* data = reinterpret_cast<const wchar_t*>(wide.data());
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
      // A chunk never ends between the two halves of a surrogate pair.
      if (chunk < left && data[chunk - 1] >= 0xD800 && data[chunk - 1] < 0xDC00) --chunk;
      if (!WriteConsoleW(stream.handle, data, chunk, &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
    return;
  }
  (void)write_all(stream.handle, bytes);
}

namespace {

// The title the console had before kelvane first set it, read once. A
// process without a console (started detached, or with its streams all
// redirected and no console given) has no title: GetConsoleTitleW fails.
struct SavedTitle {
  bool available = false;
  std::atomic<bool> changed{false};
  std::wstring text;
};

SavedTitle& saved_title() {
  static SavedTitle saved;
  static const bool read = [] {
    std::wstring text(1024, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetConsoleTitleW(text.data(), static_cast<DWORD>(text.size()));
    // An empty title answers 0 with no error.
    if (length == 0 && GetLastError() != ERROR_SUCCESS) return false;
    text.resize(length);
    saved.available = true;
    saved.text = std::move(text);
    return true;
  }();
  (void)read;
  return saved;
}

// Set once a control event (Ctrl-C, Ctrl-Break, the console window closed,
// a log-off or shutdown) ends the program: no title is shown after it put
// the old one back.
std::atomic<bool> ending{false};

// Runs on a thread of its own while the main thread goes on; the event's
// default handling then ends the process. (taskkill /F ends it at once, with
// no event: the title then stays until the console's next program sets one.)
BOOL WINAPI restore_on_control_event(DWORD) {
  ending = true;
  SavedTitle& saved = saved_title();
  if (saved.changed) SetConsoleTitleW(saved.text.c_str());
  return FALSE;
}

}  // namespace

bool console_title_available() { return saved_title().available; }

void set_console_title(std::string_view text) {
  SavedTitle& saved = saved_title();
  if (!saved.available || ending) return;
  static const bool handled = SetConsoleCtrlHandler(restore_on_control_event, TRUE) != 0;
  (void)handled;
  std::u16string wide = utf8_to_utf16(text);
  if (SetConsoleTitleW(reinterpret_cast<const wchar_t*>(wide.c_str()))) saved.changed = true;
}

void restore_console_title() {
  SavedTitle& saved = saved_title();
  if (!saved.available || !saved.changed) return;
  SetConsoleTitleW(saved.text.c_str());
  saved.changed = false;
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
