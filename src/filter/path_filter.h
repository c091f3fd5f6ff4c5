// What the tree scan asks about each file: does it take part in the job?
#pragma once

#include "platform/native_path.h"

namespace kelvane {

class PathFilter {
 public:
  virtual ~PathFilter() = default;
  // relative_path: a file's path below the scanned root, in platform form.
  virtual bool accepts(PathView relative_path) const = 0;
};

}  // namespace kelvane
