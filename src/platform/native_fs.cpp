#include "platform/native_fs.h"

namespace kelvane {

namespace {

template <std::size_t N>
Path path_of_ascii(const char (&text)[N]) {
  return Path(text, text + N - 1);
}

}  // namespace

Path temp_copy_name(PathView target_name) {
  // Both platforms limit one name to 255 units (bytes on Linux, UTF-16 units
  // on Windows).
  constexpr std::size_t name_limit = 255;
  const Path suffix = path_of_ascii(".kelvane-tmp");
  if (1 + target_name.size() + suffix.size() <= name_limit) {
    Path name(1, PathChar('.'));
    name.append(target_name);
    name.append(suffix);
    return name;
  }
  // FNV-1a over the name's units: stable across runs and builds.
  std::uint64_t hash = 14695981039346656037ull;
  for (PathChar c : target_name) {
    hash ^= static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<PathChar>>(c));
    hash *= 1099511628211ull;
  }
  Path name = path_of_ascii(".kelvane-tmp-");
  for (int shift = 60; shift >= 0; shift -= 4) name += PathChar("0123456789abcdef"[(hash >> shift) & 0xf]);
  return name;
}

}  // namespace kelvane
