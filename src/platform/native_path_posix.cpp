#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

// POSIX names are bytes; configuration text is taken byte for byte.
Path path_from_utf8(std::string_view text) { return Path(text); }

std::string path_display(PathView path) {
  if (is_valid_utf8(path)) return std::string(path);
  return utf8_lossy(path);
}

void path_match_text(PathView path, std::string& out) {
  if (is_valid_utf8(path)) {
    out.assign(path);
  } else {
    out = utf8_lossy(path);
  }
  for (char& c : out)
    if (c == '\\') c = '/';
}

}  // namespace kelvane
