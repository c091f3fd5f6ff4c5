// How configuration files are named: which command-line arguments name one,
// the file a program reads when none is named, and the log file beside each.
// kelvane and kelvane-explain both go by these rules.
#pragma once

#include <string>
#include <string_view>

#include "platform/native_path.h"

namespace kelvane {

// Lower-cased, the argument ends with "txt" (no dot needed, nothing trimmed).
bool is_config_argument(std::string_view argument);

// "{stem}.txt" for argument 0's file name (my.tool.exe gives my.tool.txt);
// "Kelvane.txt" when argument 0 has no file name.
std::string default_config_path(std::string_view argument0);

// The log file's path for a configuration file: the extension (what follows
// the last "." of the file name, unless that dot starts the name) replaced by
// "log", or ".log" appended when there is none. jobs.txt gives jobs.log,
// mytxt gives mytxt.log, .txt gives .txt.log.
Path log_path_for(PathView config_path);

}  // namespace kelvane
