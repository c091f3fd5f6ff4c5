// One synchronisation task as read from one job line of a configuration file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/native_path.h"

namespace kelvane {

struct Job {
  Path source;  // the folder copied from, as written (placeholders replaced)
  Path target;  // the folder copied to, as written (placeholders replaced)
  // Option texts after macro expansion, in expansion order, exactly as
  // written. Across both lists each distinct text occurs at most once.
  std::vector<std::string> filter_rules;      // glob rules, "!" marking an ignore rule
  std::vector<std::string> strategy_options;  // the strategy keywords ("+add", "dry-run", ...)
  std::size_t line = 0;  // the configuration file's line it came from, counted from 1; 0 when none
};

}  // namespace kelvane
