// Progress in the terminal's title on Linux: the program run on a
// pseudo-terminal as its standard output or standard error. The title goes
// to the terminal device by a descriptor of its own: the streams and the
// log hold the same bytes as a run without a terminal, and the title is put
// back at the end and when a signal ends the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/job_runs.h"
#include "support/e2e_text.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

struct TerminalRun {
  std::string terminal;  // every byte the terminal received
  std::string other;     // the other stream, through a pipe
  std::string log;
  int status = -1;  // exit status; 128 + signal when killed
};

struct TerminalOptions {
  int stream = STDOUT_FILENO;         // which stream is the terminal
  const char* term = "xterm-256color";  // TERM; nullptr leaves it unset
  // Sent once the terminal has shown the title of the job's actions; the
  // other stream is then a pipe nobody reads, so the run waits there.
  std::optional<int> signal_when_acting;
};

const std::string push_title = "\x1b[22;0t";
const std::string pop_title = "\x1b[23;0t";
const std::string restore_title = "\x1b]0;\x07" + pop_title;

// Runs the program on jobs.txt in dir with a raw pseudo-terminal (no line
// end conversion, no signal keys) as one stream and its controlling
// terminal.
TerminalRun run_on_terminal(const TempDir& dir, const TerminalOptions& options) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  struct termios raw;
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  int other[2];
  if (::pipe2(other, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.signal_when_acting) ::fcntl(other[1], F_SETPIPE_SZ, 4096);
  const std::string program = program_path().string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(slave, options.stream);
    ::dup2(other[1], options.stream == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
    ::close(master);
    ::close(slave);
    if (options.term)
      ::setenv("TERM", options.term, 1);
    else
      ::unsetenv("TERM");
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(number, SIG_DFL);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("jobs.txt"), nullptr};
    ::execv(program.c_str(), argv);
    _exit(127);
  }
  ::close(slave);
  ::close(other[1]);
  TerminalRun result;
  bool signalled = false;
  struct pollfd fds[2] = {{master, POLLIN, 0}, {options.signal_when_acting ? -1 : other[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.terminal, &result.other};
  for (int open = options.signal_when_acting ? 1 : 2; open > 0;) {
    if (::poll(fds, 2, 60000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // EIO once the terminal's last user is gone
        fds[i].fd = -1;
        --open;
      }
    }
    if (options.signal_when_acting && !signalled && result.terminal.find("paths done") != std::string::npos) {
      ::kill(pid, *options.signal_when_acting);
      signalled = true;
    }
  }
  ::close(master);
  ::close(other[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.log = read_file(dir / "jobs.log");
  return result;
}

// The terminal's bytes without the title's sequences, and the titles.
std::string without_titles(const std::string& bytes, std::vector<std::string>* titles = nullptr) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes.compare(i, push_title.size(), push_title) == 0) {
      i += push_title.size();
    } else if (bytes.compare(i, pop_title.size(), pop_title) == 0) {
      i += pop_title.size();
    } else if (bytes.compare(i, 4, "\x1b]0;") == 0) {
      const std::size_t end = bytes.find('\x07', i);
      if (end == std::string::npos) throw std::runtime_error("a title without its end");
      if (titles) titles->push_back(bytes.substr(i + 4, end - i - 4));
      i = end + 1;
    } else {
      text += bytes[i++];
    }
  }
  return text;
}

void make_tree(const TempDir& dir, int files) {
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "src/folder/file-%06d.txt", i);
    write_file(dir / name, "x");
  }
}

// A job that copies, and one whose source is missing: both streams get text.
const char* const config = "src | dst | **/* | +add\nmissing | dst2 | **/* | +add\n";

TEST(TerminalTitle, ShowsProgressOnTheTerminalAndNotAByteInTheStreamsOrTheLog) {
  if (expect_windows()) GTEST_SKIP() << "the Windows build's console title is tested under Wine";
  TempDir dir;
  make_tree(dir, 40);
  JobRun plain = run_jobs(dir, config);
  ASSERT_EQ(plain.run.status, 0);
  ASSERT_FALSE(plain.run.err.empty());

  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    fs::remove_all(dir / "dst");
    const TerminalRun run = run_on_terminal(dir, {.stream = stream});
    const std::string label = stream == STDOUT_FILENO ? "standard output" : "standard error";
    EXPECT_EQ(run.status, 0) << label;
    std::vector<std::string> titles;
    const std::string shown = without_titles(run.terminal, &titles);
    const std::string& out = stream == STDOUT_FILENO ? shown : run.other;
    const std::string& err = stream == STDOUT_FILENO ? run.other : shown;
    EXPECT_EQ(without_cost(out), without_cost(plain.run.out)) << label;
    EXPECT_EQ(err, plain.run.err) << label;
    EXPECT_EQ(without_cost(run.log), without_cost(plain.log)) << label;

    // The terminal's own title is kept first and put back last; in between
    // each phase shows, what moves first.
    EXPECT_LT(run.terminal.find(push_title), run.terminal.find("\x1b]0;")) << label;
    EXPECT_TRUE(run.terminal.ends_with(restore_title)) << label;
    ASSERT_GE(titles.size(), 4u) << label;
    EXPECT_EQ(titles.back(), "") << label;
    const std::string job = " - kelvane: jobs.txt, job 1 of 2";
    EXPECT_EQ(titles[0], "scanning the source, 0 files found" + job) << label;
    bool acting = false;
    for (const std::string& title : titles) acting = acting || title == "0 % - 0 of 40 paths done" + job;
    EXPECT_TRUE(acting) << label;
  }
}

TEST(TerminalTitle, NoTitleForATerminalThatShowsEscapesAsText) {
  if (expect_windows()) GTEST_SKIP() << "the Windows build's console title is tested under Wine";
  TempDir dir;
  make_tree(dir, 3);
  JobRun plain = run_jobs(dir, config);
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    fs::remove_all(dir / "dst");
    const TerminalRun run = run_on_terminal(dir, {.term = term});
    EXPECT_EQ(without_cost(run.terminal), without_cost(plain.run.out)) << (term ? term : "TERM unset");
  }
}

// Ctrl-C, a closed terminal, a kill: the title is put back and the signal
// still ends the program as it would have.
TEST(TerminalTitle, ASignalThatEndsTheRunPutsTheTitleBack) {
  if (expect_windows()) GTEST_SKIP() << "the Windows build's console title is tested under Wine";
  TempDir dir;
  // More add lines than the unread pipe of standard output takes.
  make_tree(dir, 600);
  write_file(dir / "jobs.txt", config);
  for (int number : {SIGINT, SIGHUP, SIGTERM}) {
    fs::remove_all(dir / "dst");
    const TerminalRun run = run_on_terminal(dir, {.stream = STDERR_FILENO, .signal_when_acting = number});
    EXPECT_EQ(run.status, 128 + number) << strsignal(number) << run.other << run.log;
    EXPECT_NE(run.terminal.find("paths done"), std::string::npos) << strsignal(number);
    EXPECT_TRUE(run.terminal.ends_with(restore_title)) << strsignal(number) << ": " << run.terminal;
  }
}

}  // namespace
}  // namespace kelvane::testing
