/*
 * Holds one text per name; a pointer from find survives the adding of other names, because an
 * unordered_map does not move its elements when it rehashes.
 */
#include "jobs/macro_table.h"

namespace kelvane {

void MacroTable::define(std::string_view name, std::string_view definition) {
  auto found = macros_.find(name);
  if (found != macros_.end()) {
    found->second.assign(definition);
  } else {
    macros_.emplace(std::string(name), std::string(definition));
  }
}

const std::string* MacroTable::find(std::string_view name) const {
  auto found = macros_.find(name);
  return found == macros_.end() ? nullptr : &found->second;
}

}  // namespace kelvane
