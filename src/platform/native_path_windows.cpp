/*
 * Converts path text between UTF-8 and UTF-16 and puts long paths into the prefixed form that the
 * system accepts beyond MAX_PATH. Both public forms go through full_path and extended_full,
 * because the prefix turns off the resolving of relative parts and "/". When no full path can be
 * had, long_path_form returns its argument, extended_path an empty path.
 */
#include <windows.h>

#include "platform/long_path_windows.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

Path path_from_utf8(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return Path(units.begin(), units.end());
}

std::string path_display(PathView path) {
  return without_line_breaks(
      utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size())));
}

namespace {

bool is_extended(const Path& path) { return path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0; }

// The system's full path of path, or empty.
Path full_path(const Path& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Path();
  Path full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  // The first call's size counts the closing null, a successful second length does not; a length
  // of size or more means the result outgrew the buffer between the calls.
  if (length == 0 || length >= size) return Path();
  full.resize(length);
  return full;
}

Path extended_full(Path full) {
  // The full path can itself carry a prefix, as "NUL" becomes "\\.\NUL", so the test is repeated
  // here.
  if (full.empty() || is_extended(full)) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

Path long_path_form(const Path& path) {
  // This is 248, the length at which CreateDirectoryW already refuses a plain path.
  constexpr std::size_t plain_limit = MAX_PATH - 12;
  if (path.empty() || is_extended(path)) return path;
  // A short relative path can still make a long full path in a deep
  // current folder, so the full length decides.
  Path full = full_path(path);
  if (full.size() < plain_limit) return path;
  return extended_full(std::move(full));
}

Path extended_path(const Path& path) {
  if (path.empty() || is_extended(path)) return path;
  return extended_full(full_path(path));
}

bool next_name_code_point(PathView name, std::size_t& pos, char32_t& c) {
  const char32_t unit = static_cast<char16_t>(name[pos++]);
  if (unit < 0xD800 || unit > 0xDFFF) {
    c = unit;
    return true;
  }
  if (unit > 0xDBFF || pos == name.size()) return false;
  const char32_t low = static_cast<char16_t>(name[pos]);
  // pos stays on the second unit, which the next call reads afresh.
  if (low < 0xDC00 || low > 0xDFFF) return false;
  ++pos;
  // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
  c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

bool may_be_short_name(PathView name) {
  const std::size_t dot = name.find(L'.');
  const PathView base = name.substr(0, dot);
  const std::size_t extension = dot == PathView::npos ? 0 : name.size() - dot - 1;
  if (base.empty() || base.size() > 8 || extension > 3) return false;
  if (dot != PathView::npos && name.find(L'.', dot + 1) != PathView::npos) return false;
  return base.find(L'~') != PathView::npos;
}

void append_name_code_point(Path& name, char32_t c) {
  if (c < 0x10000) {
    name += static_cast<PathChar>(c);
    return;
  }
  c -= 0x10000;
  name += static_cast<PathChar>(0xD800 + (c >> 10));
  name += static_cast<PathChar>(0xDC00 + (c & 0x3FF));
}

}  // namespace kelvane
