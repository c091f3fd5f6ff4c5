#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

// The terminal the program's standard output or standard error shows on,
// opened once for its title. The title's escape sequences go to that
// device by a descriptor of their own, so not a byte of them is in the
// streams, and none where the streams are redirected to a pipe or a file.
struct TerminalTitle {
  int fd = -1;
  // Set once a title was shown, until it is put back; read by the handler
  // of the signals that end the program.
  volatile sig_atomic_t changed = 0;
};

TerminalTitle& terminal_title() {
  static TerminalTitle title = [] {
    TerminalTitle opened;
    // A terminal that does not understand escape sequences (TERM=dumb, as
    // in an editor's shell buffer) would show them as text.
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return opened;
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      if (!::isatty(stream)) continue;
      char name[256];
      const char* device = ::ttyname_r(stream, name, sizeof name) == 0 ? name : "/dev/tty";
      int fd;
      do {
        fd = ::open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0 && ::isatty(fd)) {
        opened.fd = fd;
        break;
      }
      if (fd >= 0) ::close(fd);
    }
    return opened;
  }();
  return title;
}

// An empty title, then the one the terminal kept when kelvane first set
// its own (xterm's title stack, also in VTE, kitty, foot, iTerm2). Where
// the terminal has no stack the title is left empty, which it shows as its
// default, rather than a count that no longer moves.
constexpr char restore_bytes[] = "\x1b]0;\x07\x1b[23;0t";

void write_restore(int fd) { write_all(fd, std::string_view(restore_bytes, sizeof restore_bytes - 1)); }

// Ctrl-C, a closed terminal or a kill: the title is put back, then the
// signal takes its default course, so the program ends as it would have.
void end_on_signal(int signal_number) {
  const int saved_errno = errno;
  TerminalTitle& title = terminal_title();
  if (title.changed) {
    title.changed = 0;
    write_restore(title.fd);
  }
  errno = saved_errno;
  ::raise(signal_number);  // with the default action, once the handler returns
}

void catch_ending_signals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current = {};
    // A signal ignored on purpose (nohup, a background job) stays ignored.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = end_on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

// The title's text with every control character (C0, DEL and C1) made a
// "?", so that no name in it can end the sequence or start another.
std::string title_sequence(std::string_view text) {
  std::string bytes = "\x1b]0;";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      bytes += '?';
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      bytes += '?';
      ++i;
    } else {
      bytes += text[i];
    }
  }
  bytes += '\x07';
  return bytes;
}

}  // namespace

bool console_title_available() { return terminal_title().fd >= 0; }

void set_console_title(std::string_view text) {
  TerminalTitle& title = terminal_title();
  if (title.fd < 0) return;
  if (!title.changed) {
    catch_ending_signals();
    // Keeps the terminal's title on its stack, for restore_bytes.
    write_all(title.fd, "\x1b[22;0t");
  }
  title.changed = 1;
  write_all(title.fd, title_sequence(text));
}

void restore_console_title() {
  TerminalTitle& title = terminal_title();
  if (title.fd < 0 || !title.changed) return;
  title.changed = 0;
  write_restore(title.fd);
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
