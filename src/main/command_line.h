// How the program reads its command line: configuration files, the repeat
// interval, "-pause", "-dry-run", "--help" and "--version". Any other
// argument is refused before anything is read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/run_arguments.h"

namespace kelvane {

// What one start of the program asks for, read once from its arguments.
struct RunRequest {
  std::vector<std::string> config_paths;  // run in this order, each as named
  std::uint64_t repeat_interval = 0;      // seconds between rounds; 0 runs one round
  bool pause = false;                     // wait for enter before exiting
  bool dry_run = false;                   // every job rehearses and changes nothing
  bool help = false;                      // print the usage and run nothing
  bool version = false;                   // print the version and run nothing
  std::vector<std::string> refused;       // arguments kelvane does not take, in order
};

// The request the arguments make, argument 0 (the program as started)
// first. config_paths: every argument that names a configuration file
// (is_config_argument), argument 0 included, in order; when none does, the
// default file for argument 0; none at all for no arguments.
// repeat_interval: the last number among the arguments after argument 0.
// pause and dry_run: some argument, argument 0 included, asks for it.
// help, version and refused: by classify_argument, argument 0 left out.
RunRequest parse_run_request(const std::vector<std::string>& arguments);

// The text of --help for the program started as argument0: the arguments,
// the configuration file and log it uses, the exit statuses, the manual.
std::string run_usage(std::string_view argument0);

}  // namespace kelvane
