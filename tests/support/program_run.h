// Runs the built program as a child process and captures what it wrote.
// The program, an optional runner put in front of it (such as wine) and the
// platform whose behaviour to expect come from the environment, so the same
// cases run against the native and the Windows build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_user.h"

namespace kelvane::testing {

struct RunOutput {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
  int status = -1;  // exit status; 128 + signal when killed
};

struct RunOptions {
  std::filesystem::path cwd;
  std::vector<std::string> arguments;  // after argument 0
  std::optional<std::string> stdin_bytes;  // none: standard input is /dev/null
  // Argument 0 as the program sees it; the program's own path when unset.
  // Used only for the native build.
  std::optional<std::string> argument0;
  // Kill the child after this many seconds (for repeat mode, which never ends).
  double timeout_seconds = 60;
  // Which of the descriptors 0, 1 and 2 the child starts with closed, as
  // after "<&-", ">&-" or "2>&-" in a shell. Native build only.
  std::vector<int> closed_streams;
  // A file size limit (RLIMIT_FSIZE, in bytes) for the child, which also
  // gets the default action of SIGXFSZ, as under "ulimit -f" in a shell.
  std::optional<std::uint64_t> file_size_limit;
  // A limit on open descriptors (RLIMIT_NOFILE) for the child, as under
  // "ulimit -n" in a shell.
  std::optional<std::uint64_t> open_files_limit;
  // Standard output is a pipe whose reading end is closed before the child
  // starts, as in "kelvane jobs.txt | true"; the child gets the default
  // action of SIGPIPE. out stays empty.
  bool stdout_unread = false;
  // Holds the child at a point of its job: when it has written this many
  // bytes to standard output and waits to write more, at_hold runs, and
  // only then does the child go on. Since every line follows what it
  // reports, a hold before a line is a hold before everything the job does
  // after that line's action. Native build only.
  std::optional<std::size_t> hold_after_bytes;
  std::function<void()> at_hold;
  // Run as this account (see unprivileged_user): the child drops its
  // supplementary groups and takes the account's group and user before it
  // starts the program, and exits with 125 when it cannot. Needs root for any
  // account but the current one.
  std::optional<TestUser> user;
};

// KELVANE_E2E_PROGRAM, absolute.
std::filesystem::path program_path();
// True when KELVANE_E2E_PLATFORM is "windows".
bool expect_windows();

RunOutput run_program(const RunOptions& options);
// Runs a program given by path instead of KELVANE_E2E_PROGRAM, through the runner.
RunOutput run_program_at(const std::filesystem::path& program, const RunOptions& options);

}  // namespace kelvane::testing
