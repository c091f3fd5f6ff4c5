// The names that copies give their temporaries: ".kelvane." then 16
// lowercase hexadecimal digits then ".tmp", 29 units whatever the target's
// own name, so they fit every file system's name limit, and each one new.
#pragma once

#include "platform/native_path.h"

namespace kelvane {

// A name in the temporaries' form that this process has not given before.
// Other processes draw theirs from other random starting points; a name
// already taken on the disk is skipped by the exclusive create that makes it.
Path next_temp_name();

// True for a name in the temporaries' form.
bool is_temp_name(PathView name);

}  // namespace kelvane
