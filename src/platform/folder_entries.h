// Whether a folder holds anything, answered from its first entries without
// walking it.
#pragma once

#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// True when the folder at path (links followed) holds no entry at all, not
// even a hidden one or an empty folder. Fails as opening it fails: missing,
// not a folder, no access.
Result<bool> folder_is_empty(const Path& folder);

}  // namespace kelvane
