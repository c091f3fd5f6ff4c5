// File-system paths in the platform's own form: bytes on POSIX, UTF-16
// units on Windows. Messages show paths through path_display.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr PathChar preferred_separator = L'\\';
inline constexpr bool has_drive_letters = true;  // "C:" starts a path
#else
using PathChar = char;
inline constexpr PathChar preferred_separator = '/';
inline constexpr bool has_drive_letters = false;
#endif

using Path = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

// True for the characters that separate path components: "/" everywhere,
// and the backslash too on Windows.
constexpr bool is_path_separator(PathChar c) {
#ifdef _WIN32
  return c == L'\\' || c == L'/';
#else
  return c == '/';
#endif
}

// The path for a UTF-8 text, such as a folder written in a configuration file.
Path path_from_utf8(std::string_view text);

// The path's characters as UTF-8 for a message; whatever is not valid
// Unicode, and every CR and LF, shows as U+FFFD. A name holding a line
// break would otherwise start a line of its own in the log, where it could
// pass for an error or a counter line. Only for showing: file operations and
// the selection rules use the path itself.
std::string path_display(PathView path);

// root and rel joined by one preferred separator, unless root is empty or
// already ends with a separator.
Path join_path(PathView root, PathView rel);

// The parent folder of a path (everything before its last separator, with
// the separators there removed); empty when the path has no separator.
PathView parent_path(PathView path);

}  // namespace kelvane
