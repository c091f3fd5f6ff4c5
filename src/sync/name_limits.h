// Names that some file systems cannot hold: FAT, exFAT and Windows refuse
// the characters " * : < > ? \ | and the control characters in a name
// (a Maildir's "1700000000.M1P1.host:2,S" among them), and Linux drivers
// answer such a name with "not found". A copy that fails so is told apart
// from a file that is really missing.
#pragma once

#include <optional>
#include <string>

#include "platform/fs_error.h"
#include "platform/native_path.h"
#include "sync/file_ops.h"

namespace kelvane {

// The first character of the path's names (not its separators) that FAT,
// exFAT and Windows cannot hold in a name, as a message shows it: "':'",
// or "U+0001" for a control character. None when every name can be held.
std::optional<std::string> unholdable_character(PathView relative);

// True when the failure of an add is what those file systems answer to a
// name they cannot hold (not found, an invalid argument or name).
bool may_be_unholdable_name(const FsError& error);

// The failure of its own kind that takes the place of the system's answer:
// Os { code: 2, kind: InvalidFilename, message: "the target's file system
// cannot hold ':' in a name" }, with the system's own code.
FsError unholdable_name_error(const FsError& answer, const std::string& character);

// Whether the target at path (which need not exist yet) lies on a volume
// that refuses those characters: asked of its nearest folder that exists.
bool target_refuses_windows_names(FileOps& ops, const Path& target);

}  // namespace kelvane
