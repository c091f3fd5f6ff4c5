#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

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

// Writing straight to the descriptors keeps every write unbuffered, so text
// without a line end shows at once and nothing waits in a stdio buffer.
class ProcessConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes); }
  void write_err(std::string_view bytes) override { write_all(STDERR_FILENO, bytes); }
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

void read_stdin_line() {
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace kelvane
