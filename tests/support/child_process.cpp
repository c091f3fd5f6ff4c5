/*
 * A forked child runs the work and sends its string back through a pipe, while the parent collects
 * the text and turns a bad exit into a "child failed: " prefix. The drop functions change the
 * thread that calls them, so they belong inside the work given to in_child.
 */
#include "support/child_process.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kelvane::testing {

std::string in_child(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string result;
    int status = 0;
    try {
      result = work();
    } catch (const std::exception& e) {
      result = std::string("exception: ") + e.what();
      status = 1;
    }
    for (std::size_t done = 0; done < result.size();) {
      ssize_t n = ::write(pipe_fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  std::string result;
  char buffer[4096];
  // Reading comes before waitpid: a child with more text than the pipe holds would block in write
  // while the parent waited for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + result;
  return result;
}

void drop_capabilities(std::initializer_list<int> capabilities) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
  for (int cap : capabilities) {
    // Clearing permitted as well keeps the capability from being raised again. Only the first
    // 32-bit word is edited, so the numbers must be below 32.
    data[0].effective &= ~(1u << cap);
    data[0].permitted &= ~(1u << cap);
  }
  if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

void drop_file_access_override() { drop_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}); }

}  // namespace kelvane::testing
