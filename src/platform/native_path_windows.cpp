#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

Path path_from_utf8(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return Path(units.begin(), units.end());
}

std::string path_display(PathView path) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
}

}  // namespace kelvane
