// The names that copies give their temporaries: ".kelvane." then 16
// lowercase hexadecimal digits then ".tmp", 29 units whatever the target's
// own name, so they fit every file system's name limit, and each one new.
#pragma once

#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// A name in the temporaries' form that this process has not given before.
// Other processes draw theirs from other random starting points; a name
// already taken on the disk is skipped by the exclusive create that makes it.
Path next_temp_name();

// How many names a copy tries for its temporary before a name taken on the
// disk counts as its failure.
constexpr int temp_name_attempts = 17;

// Makes a copy's temporary under a name of the temporaries' form:
// make(name) makes it under that name and gives its outcome; where it failed
// because the name is taken already (taken(error): a file of that name
// stands there), it is tried under a fresh name, temp_name_attempts names in
// all. The outcome of the last try.
template <typename Make, typename Taken>
auto make_under_fresh_name(Make make, Taken taken) -> decltype(make(Path())) {
  for (int attempt = 1;; ++attempt) {
    auto made = make(next_temp_name());
    if (made || attempt == temp_name_attempts || !taken(made.error())) return made;
  }
}

// True for a name in the temporaries' form.
bool is_temp_name(PathView name);

}  // namespace kelvane
