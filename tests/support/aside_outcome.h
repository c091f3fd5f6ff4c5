// How the tests of both platforms' trees show what FileTree::set_aside did:
// "linked", "copied", "moved", or the error in its displayed form.
#pragma once

#include <string>

#include "platform/file_tree.h"
#include "platform/fs_error.h"

namespace kelvane::testing {

inline std::string aside_outcome(const Result<SetAside>& result) {
  if (!result) return display(result.error());
  switch (result.value()) {
    case SetAside::linked: return "linked";
    case SetAside::copied: return "copied";
    case SetAside::moved: return "moved";
  }
  return "";
}

}  // namespace kelvane::testing
