#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

// POSIX names are bytes; configuration text is taken byte for byte.
Path path_from_utf8(std::string_view text) { return Path(text); }

std::string path_display(PathView path) {
  return without_line_breaks(is_valid_utf8(path) ? std::string(path) : utf8_lossy(path));
}

bool next_name_code_point(PathView name, std::size_t& pos, char32_t& c) {
  const unsigned char byte = static_cast<unsigned char>(name[pos]);
  if (byte < 0x80) {
    c = byte;
    ++pos;
    return true;
  }
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
  if (pos + length > name.size() || !is_valid_utf8(name.substr(pos, length))) {
    ++pos;
    return false;
  }
  c = next_code_point(name, pos);
  return true;
}

void append_name_code_point(Path& name, char32_t c) { append_utf8(name, c); }

// Linux volumes reach no entry by a short name.
bool may_be_short_name(PathView) { return false; }

}  // namespace kelvane
