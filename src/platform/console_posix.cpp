#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/console_stream.h"

namespace kelvane {

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write_standard_stream(StandardStream stream, std::string_view bytes) {
  write_all(stream == StandardStream::out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

// A terminal's title is set with escape sequences in the stream itself,
// which would change the bytes of standard output, and few terminals can
// put the old title back; kelvane leaves it alone.
bool console_title_available() { return false; }
void set_console_title(std::string_view) {}
void restore_console_title() {}

void read_stdin_line() {
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace kelvane
