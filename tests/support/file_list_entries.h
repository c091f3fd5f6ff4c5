// A file list's paths as text, in the list's order, for comparing with a
// table of expected paths.
#pragma once

#include <string>
#include <vector>

#include "sync/file_list.h"

namespace kelvane::testing {

inline std::vector<std::string> entries(const FileList& files) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < files.size(); ++i) out.emplace_back(files[i]);
  return out;
}

}  // namespace kelvane::testing
