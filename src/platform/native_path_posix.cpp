#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

// POSIX names are bytes; configuration text is taken byte for byte.
Path path_from_utf8(std::string_view text) { return Path(text); }

std::string path_display(PathView path) {
  return without_line_breaks(is_valid_utf8(path) ? std::string(path) : utf8_lossy(path));
}

namespace {

// The simple upper case of the letters that names on removable media
// mostly hold; everything else is its own upper case.
char32_t upper_case(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;  // micro sign
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs each capital with the small letter after it,
    // in two runs that start on an odd code point.
    const bool odd_run = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) return c;
    if (odd_run) return c % 2 == 0 ? c - 1 : c;
    return c % 2 == 1 ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : c - 0x20;  // Greek, final sigma
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;  // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width Latin
  return c;
}

}  // namespace

Path fold_name(PathView name) {
  Path out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const unsigned char byte = static_cast<unsigned char>(name[pos]);
    if (byte < 0x80) {
      out += byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 0x20) : static_cast<char>(byte);
      ++pos;
      continue;
    }
    // Bytes that are not UTF-8 are taken as they are.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (pos + length > name.size() || !is_valid_utf8(name.substr(pos, length))) {
      out += name[pos++];
      continue;
    }
    append_utf8(out, upper_case(next_code_point(name, pos)));
  }
  return out;
}

}  // namespace kelvane
