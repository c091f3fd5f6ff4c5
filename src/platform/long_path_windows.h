// Long paths for the Windows file calls. Without it a full path of
// MAX_PATH (260) units or more fails in most wide calls, as in deep
// node_modules trees; the extended-length form ("\\?\C:\...") has no such
// limit. Included by the *_windows.cpp files only.
#pragma once

#include "platform/native_path.h"

namespace kelvane {

// The form of a path to hand to the system's wide file calls: the path
// unchanged while its full form stays below the length the plain calls
// accept (CreateDirectoryW's 248 units being the lowest), otherwise the
// extended-length form of its full path ("\\?\" before a drive,
// "\\?\UNC\" before a share). The full path is made the way the system
// would make it (current folder, "/" as a separator, "." and ".."), since
// the extended form is taken literally. Messages keep showing the path as
// written; only the system sees this form.
Path long_path_form(const Path& path);

// The extended-length form of a path's full path, whatever its length: a
// path in that form already ("\\?\...", or a device path "\\.\...") as it
// is, a share ("\\server\share\...") as "\\?\UNC\server\share\...", anything
// else as "\\?\" before its full path. Empty when the system cannot make a
// full path of it (an empty path, say).
Path extended_path(const Path& path);

}  // namespace kelvane
