/*
 * Runs a program as a child process and returns what it wrote to standard output and standard
 * error, together with its exit status. The command line is built from the environment and the
 * options before the fork. The child then sets up its account, folder, streams and limits and
 * execs, while the parent feeds standard input and polls both output pipes until they close or
 * time runs out. An optional hold prefills the output pipe, so that the child blocks at a chosen
 * byte and a callback can act at that moment.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvane::testing {

namespace fs = std::filesystem;

fs::path program_path() {
  // An empty variable counts as unset. The result is absolute because the child may change folder
  // before it execs.
  const char* program = std::getenv("KELVANE_E2E_PROGRAM");
#ifdef KELVANE_DEFAULT_PROGRAM
  if (!program || !*program) program = KELVANE_DEFAULT_PROGRAM;
#endif
  if (!program || !*program) throw std::runtime_error("KELVANE_E2E_PROGRAM is not set");
  return fs::absolute(program);
}

bool expect_windows() {
  const char* platform = std::getenv("KELVANE_E2E_PLATFORM");
  return platform && std::string(platform) == "windows";
}

namespace {

// Splits at whitespace only, so quotes do not group words.
std::vector<std::string> runner_words() {
  std::vector<std::string> words;
  const char* runner = std::getenv("KELVANE_E2E_RUNNER");
  if (!runner) return words;
  std::istringstream in(runner);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// True once the process waits in a write to its standard output.
bool waits_to_write_out(pid_t pid) {
  // While the process is blocked in a system call, the kernel lists the call's number and then its
  // arguments in hex; 1 is write on x86-64.
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  in >> number >> fd;
  return number == "1" && fd == "0x1";
}

// Makes the pipe's free room exactly room bytes, with filler the reader
// drops: returns how many filler bytes went in.
std::size_t leave_room(int write_end, std::size_t room) {
  // The kernel rounds the size up and returns what it set. With 4 KiB pages, room 1000 asks for
  // 5096 and gets 8192, so 7192 filler bytes leave 1000 free.
  int capacity = fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(room + 4096));
  if (capacity < 0 || static_cast<std::size_t>(capacity) <= room) throw std::runtime_error("cannot size the pipe");
  const std::string filler(static_cast<std::size_t>(capacity) - room, '\0');
  if (write(write_end, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
    throw std::runtime_error("cannot fill the pipe");
  return filler.size();
}

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Only root may drop its groups and change who it is; anyone else can only
// already be the account asked for.
bool become(const TestUser& user) {
  if (::geteuid() != 0) return user.uid == ::geteuid() && user.gid == ::getegid();
  // The user id goes last: once it is changed, the process may no longer set groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

}  // namespace

RunOutput run_program_at(const fs::path& program, const RunOptions& options) {
  std::vector<std::string> words = runner_words();
  std::string executable;
  if (words.empty()) {
    // Kept apart from the first argument, which argument0 may replace without changing the file
    // that runs.
    executable = program.string();
    words.push_back(options.argument0.value_or(program.string()));
  } else {
    executable = words.front();
    words.push_back(program.string());
  }
  for (const std::string& argument : options.arguments) words.push_back(argument);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes do not
  // carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::size_t filler = options.hold_after_bytes ? leave_room(out_pipe[1], *options.hold_after_bytes) : 0;
  if (options.stdout_unread) {
    // Closed before the fork, so no process holds a read end and the child's writes find a broken
    // pipe.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The user first, so that a folder the account may not enter fails as it
    // would for that user.
    if (options.user && !become(*options.user)) _exit(125);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    int in_fd = options.stdin_bytes ? in_pipe[0] : open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // After the dup2 calls, which would otherwise open these streams again.
    for (int fd : options.closed_streams) close(fd);
    if (options.file_size_limit) {
      struct rlimit limit;
      if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      limit.rlim_cur = static_cast<rlim_t>(*options.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      // An ignored signal stays ignored across exec, so the default is restored here.
      signal(SIGXFSZ, SIG_DFL);
    }
    if (options.open_files_limit) {
      struct rlimit limit;
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
      limit.rlim_cur = static_cast<rlim_t>(*options.open_files_limit);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    if (options.stdout_unread) signal(SIGPIPE, SIG_DFL);
    // A group of its own lets the timeout also kill processes the child starts.
    setpgid(0, 0);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (executable.find('/') != std::string::npos)
      execv(executable.c_str(), argv.data());
    else
      execvp(executable.c_str(), argv.data());
    _exit(127);
  }
  // The parent's write ends must go, or the reads below would never meet end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (options.stdin_bytes) {
    // Small inputs only: the child reads at most a line.
    const std::string& bytes = *options.stdin_bytes;
    ssize_t ignored = write(in_pipe[1], bytes.data(), bytes.size());
    (void)ignored;
  }
  close(in_pipe[1]);

  RunOutput result;
  if (options.hold_after_bytes) {
    // Until the hold, standard output is left unread; the child fills the
    // room and then waits to write.
    double hold_deadline = now_seconds() + options.timeout_seconds;
    while (!waits_to_write_out(pid) && now_seconds() < hold_deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("the child ended before the hold");
      usleep(1000);
    }
    if (options.at_hold) options.at_hold();
  }
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = options.stdout_unread ? 1 : 2;
  double deadline = now_seconds() + options.timeout_seconds;
  bool killed = false;
  while (open_count > 0) {
    double left = deadline - now_seconds();
    if (left <= 0 && !killed) {
      // The second kill covers a child that has not yet made its group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
    }
    // Adding 1 keeps a remainder under a millisecond from becoming a zero wait. After the kill,
    // one silent second ends the loop even if something still holds a pipe open.
    int ready = poll(fds, 2, killed ? 1000 : static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (killed) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Filler may span reads: with 7192 left, a read of 5000 is dropped whole, and the next
        // drops its first 2192 bytes.
        std::size_t skip = i == 0 ? std::min(filler, static_cast<std::size_t>(n)) : 0;
        if (i == 0) filler -= skip;
        sinks[i]->append(buffer + skip, static_cast<std::size_t>(n) - skip);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal reads as in a shell: SIGKILL, 9, gives 137.
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

RunOutput run_program(const RunOptions& options) { return run_program_at(program_path(), options); }

}  // namespace kelvane::testing
