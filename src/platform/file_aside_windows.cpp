// Setting a file aside under another path of the tree: a second name, a
// move, or across the volumes below the root a copy.
#include <windows.h>

#include "platform/file_tree_windows.h"

namespace kelvane {

using windows_fs::Handle;
using windows_fs::last_error;
using windows_fs::os_error;

namespace {

// What CreateHardLinkW answers where the file system keeps no second names.
bool links_unsupported(DWORD code) { return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED; }

bool is_taken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

}  // namespace

Result<SetAside> FileTree::set_aside(PathView relative, PathView aside, bool keep) {
  State& s = *state_;
  PathView from_folder, from_leaf, to_folder, to_leaf;
  split_leaf(relative, from_folder, from_leaf);
  split_leaf(aside, to_folder, to_leaf);
  if (from_leaf.empty() || to_leaf.empty()) return failure(os_error(ERROR_INVALID_NAME));
  // Both folders held at once: the chain holds one path, so the first is
  // held by a second handle of its own while the chain reaches the second.
  // Neither can then be renamed or swapped for a link while the entry moves.
  if (Result<void> folder = s.folder(from_folder); !folder) return failure(folder.error());
  const Path from = s.entry_path(from_leaf);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), s.chain_folder(s.chain_depth()), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return failure(last_error());
  Handle from_held(copy);
  if (Result<void> folder = s.folder(to_folder); !folder) return failure(folder.error());
  const Path to = s.entry_path(to_leaf);

  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(last_error());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return failure(os_error(ERROR_ACCESS_DENIED));
  const bool regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;

  bool across_volumes = false;
  if (keep && !s.no_hard_links && regular) {
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return SetAside::linked;
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_SAME_DEVICE) {
      across_volumes = true;
    } else if (is_taken(code)) {
      return failure(os_error(code));
    } else if (links_unsupported(code)) {
      s.no_hard_links = true;
    }
    // Any other refusal: the move below answers for itself.
  }
  if (!across_volumes) {
    // Without MOVEFILE_REPLACE_EXISTING nothing at the aside path is
    // replaced, and without MOVEFILE_COPY_ALLOWED nothing is copied.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
      // The second handle would keep an emptied folder from going.
      from_held.reset();
      if (Result<void> folder = s.folder(from_folder); folder) s.prune_chain();
      return SetAside::moved;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_NOT_SAME_DEVICE) return failure(os_error(code));
  }
  // The file lies on another volume than the aside folder (one mounted in a
  // folder below the root): the system copy, which carries the attributes
  // and the last-write time and replaces nothing, and for a move the
  // removal of the file.
  if (!regular) return failure(os_error(ERROR_NOT_SAME_DEVICE));
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
    const DWORD code = GetLastError();
    if (!is_taken(code)) (void)windows_fs::delete_any_file(to);
    return failure(os_error(code));
  }
  if (keep) return SetAside::copied;
  if (Result<void> removed = windows_fs::delete_any_file(from); !removed) {
    (void)windows_fs::delete_any_file(to);
    return failure(removed.error());
  }
  from_held.reset();
  if (Result<void> folder = s.folder(from_folder); folder) s.prune_chain();
  return SetAside::moved;
}

}  // namespace kelvane
