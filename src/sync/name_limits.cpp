/*
 * Tells a name the target's volume cannot hold from other failures, by the characters in the path
 * and the kind of the error, and words the error that replaces the system's answer.
 */
#include "sync/name_limits.h"

#include <cstdio>
#include <string_view>

namespace kelvane {

std::optional<std::string> unholdable_character(PathView relative) {
  constexpr std::string_view refused = "\"*:<>?|";
  for (PathChar c : relative) {
    // Unsigned, so that a byte from 0x80 up in a signed PathChar is not negative and taken for a
    // control character.
    const auto unit = static_cast<std::make_unsigned_t<PathChar>>(c);
    if (unit < 0x20) {
      char text[8];
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
      return std::string(text);
    }
    // A backslash is a separator on Windows, a character of the name on Linux.
    const bool backslash = c == PathChar('\\') && !is_path_separator(c);
    // The bound comes before the narrowing: a wide U+013A cut to one byte would otherwise look
    // like ':'.
    if (backslash || (unit < 0x80 && refused.find(static_cast<char>(unit)) != std::string_view::npos))
      return std::string{'\'', static_cast<char>(unit), '\''};
  }
  return std::nullopt;
}

bool may_be_unholdable_name(const FsError& error) {
  return error.kind == ErrorKind::NotFound || error.kind == ErrorKind::InvalidInput ||
         error.kind == ErrorKind::InvalidFilename;
}

FsError unholdable_name_error(const FsError& answer, const std::string& character) {
  // An answer that did not come from the system has no code to keep, so 0 stands in.
  FsError error = FsError::from_os(answer.form == FsError::Form::Os ? answer.code : 0);
  error.kind = ErrorKind::InvalidFilename;
  error.message = "the target's file system cannot hold ";
  error.message.append(character).append(" in a name");
  return error;
}

bool target_refuses_windows_names(FileOps& ops, const Path& target) {
  Path nearest = target;
  for (;;) {
    Result<FileStamp> stamp = ops.file_stamp(nearest, Path());
    if (stamp && stamp.value().folder) return ops.refuses_windows_names(nearest);
    // Climbs one folder at a time until one exists, and gives up with false once the path has no
    // further parent.
    Path parent(parent_path(nearest));
    if (parent.empty() || parent == nearest) return false;
    nearest = std::move(parent);
  }
}

}  // namespace kelvane
