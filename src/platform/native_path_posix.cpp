#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

// POSIX names are bytes; configuration text is taken byte for byte.
Path path_from_utf8(std::string_view text) { return Path(text); }

std::string path_display(PathView path) {
  return without_line_breaks(is_valid_utf8(path) ? std::string(path) : utf8_lossy(path));
}

}  // namespace kelvane
