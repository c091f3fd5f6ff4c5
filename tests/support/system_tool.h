// Running system tools (mkfs, losetup, useradd) from tests and finding them,
// also in the sbin folders an ordinary user's PATH may leave out (Linux only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::testing {

struct ToolRun {
  int status = -1;     // exit status; 128 + signal when killed
  std::string output;  // standard output and standard error together
};

// The first executable of that name on PATH or in /usr/local/sbin, /usr/sbin,
// /sbin, /usr/bin and /bin.
std::optional<std::filesystem::path> find_tool(std::string_view name);

// Runs argv[0] (a path) with standard input from /dev/null, in the C locale
// and the UTC time zone, and waits for it. Throws std::runtime_error when it
// cannot be started.
ToolRun run_tool(const std::vector<std::string>& argv);

// The environment tools run in: this process's, with LC_ALL=C and TZ=UTC, so
// their messages read alike everywhere and the times FAT keeps in local time
// do not depend on the machine's zone.
std::vector<std::string> tool_environment();

}  // namespace kelvane::testing
