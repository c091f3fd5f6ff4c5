// Runs the built program as a child process and captures what it wrote.
// The program, an optional runner put in front of it (such as wine) and the
// platform whose behaviour to expect come from the environment, so the same
// cases run against the native and the Windows build.
#pragma once

#include <filesystem>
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
