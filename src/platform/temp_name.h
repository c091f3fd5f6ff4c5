// The names that copies give their temporaries: ".kelvane." then 16
// lowercase hexadecimal digits then ".tmp", 29 units whatever the target's
// own name, so they fit every file system's name limit, and each one new.
#pragma once

#include <cstdint>
#include <optional>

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

// The name an entry goes by for a moment between the two renames that give
// it the spelling name, where the system keeps the old spelling for a
// rename between spellings (Wine does): ".kelvane." then 16 lowercase
// hexadecimal digits that stand for name (name_key), then ".ren". An entry
// left under it by a run that was killed is a file or folder of the
// target's, never a copy's temporary: a later run that finds the name it
// stands for among the source's gives it that name.
Path halfway_name(PathView name);

// A number for a name as a folder that takes letter case for nothing takes
// it (its folded letters), the same on every platform.
std::uint64_t name_key(PathView name);

// The name_key a name of an entry halfway through a rename stands for: a
// name in halfway_name's form, or for a folder also in the temporaries'
// form (copies make no folders, and earlier versions renamed through it).
// None for any other name.
std::optional<std::uint64_t> halfway_key(PathView name, bool folder);

}  // namespace kelvane
