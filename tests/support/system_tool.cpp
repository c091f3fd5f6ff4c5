/*
 * Finds a program in a list of folders and runs it in a child process with a fixed locale and time
 * zone. The child's two output streams share one pipe, which the parent drains to its end before
 * it collects the exit status. Callers usually pass the path from find_tool as argv[0], since
 * execve does no PATH search.
 */
#include "support/system_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelvane::testing {

namespace fs = std::filesystem;

std::optional<fs::path> find_tool(std::string_view name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream in(path);
    for (std::string folder; std::getline(in, folder, ':');)
      if (!folder.empty()) folders.push_back(folder);
  }
  // These come after the PATH folders, so a tool found on PATH wins.
  for (const char* folder : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin", "/bin"}) folders.push_back(folder);
  for (const std::string& folder : folders) {
    fs::path candidate = fs::path(folder) / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> tool_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view variable(*entry);
    // Inherited values are dropped so that each variable appears once, with the value added below.
    if (variable.starts_with("LC_ALL=") || variable.starts_with("TZ=")) continue;
    out.emplace_back(variable);
  }
  out.push_back("LC_ALL=C");
  out.push_back("TZ=UTC");
  return out;
}

ToolRun run_tool(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("run_tool: no program");
  // The pointer arrays refer into argv and these strings, so both must stay unchanged until the
  // child has called execve. Everything is built before the fork, leaving the child only system
  // calls to make.
  std::vector<std::string> environment = tool_environment();
  std::vector<char*> args, env;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  for (std::string& variable : environment) env.push_back(variable.data());
  env.push_back(nullptr);

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // A child whose execve fails exits with 127, which reaches the caller as a status.
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ToolRun result;
  char buffer[4096];
  // Reading comes before waitpid: a tool that filled the pipe would otherwise block while the
  // parent waited for it. An interrupted read is tried again.
  for (;;) {
    ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by signal 9 gives 137, as a shell reports it.
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace kelvane::testing
