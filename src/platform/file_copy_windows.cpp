#include "platform/file_tree_windows.h"
#include "platform/reparse_windows.h"
#include "platform/temp_name.h"

namespace kelvane {

using windows_fs::Handle;
using windows_fs::last_error;
using windows_fs::os_error;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FsError not_regular_error() { return FsError::simple(ErrorKind::InvalidInput, "the source is not a regular file"); }

// Refuses a replacement before anything is written, with the answers of the
// system copy: a folder or a read-only file is denied (5), a file that
// another program holds open without sharing is busy (32). The replacement
// by renaming would itself overwrite a read-only file, and answers 5 for a
// busy one. A missing target is no refusal.
Result<void> check_copy_target(const Path& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return failure(os_error(code));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return failure(os_error(ERROR_ACCESS_DENIED));
  Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!probe.valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return failure(os_error(code));
  }
  return {};
}

// What stands at the name that refused an exclusive move: a folder (or a
// link to one), a link to a file, or a file (anything else).
enum class Taken { folder, file_link, file };

Taken what_stands_at(const Path& target) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(target.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return Taken::file;
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Taken::folder;
  // For a listing entry, dwReserved0 holds the reparse tag.
  return is_link_entry(found.dwFileAttributes, found.dwReserved0) ? Taken::file_link : Taken::file;
}

}  // namespace

Result<void> FileTree::copy_in(FileTree& source, PathView relative, CopyMode mode) {
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  // A path ending in a separator names a folder.
  if (name.empty() || (!relative.empty() && is_path_separator(relative.back())))
    return failure(os_error(ERROR_ACCESS_DENIED));

  if (Result<void> folder = source.state_->folder(folder_part); !folder) return failure(folder.error());
  const Path from = source.state_->entry_path(name);
  State& s = *state_;
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  const Path to = s.entry_path(name);
  // Checked before the source is held: the target may be the source's own
  // data under another name (a hard link), which the hold would make busy.
  if (mode == CopyMode::replace) {
    if (Result<void> refused = check_copy_target(to); !refused) return refused;
  }

  // Not followed if it is a link, and held without FILE_SHARE_DELETE while
  // the system copy reads it by path, so that the name cannot be given to
  // another file meanwhile. Without backup semantics a folder does not open
  // (5, as the system copy answers).
  Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.valid()) return failure(last_error());
  FILE_ATTRIBUTE_TAG_INFO source_info;
  if (!GetFileInformationByHandleEx(in.get(), FileAttributeTagInfo, &source_info, sizeof source_info))
    return failure(last_error());
  if (source_info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return failure(os_error(ERROR_ACCESS_DENIED));
  if (is_link_entry(source_info.FileAttributes, source_info.ReparseTag)) return failure(not_regular_error());

  // The system copy carries the data, the attributes and the last-write
  // time over, to a temporary of a name no one else uses: it fails rather
  // than write over a file that stands there, which is then left alone.
  Path temp;
  for (int attempt = 0;; ++attempt) {
    temp = s.entry_path(next_temp_name());
    if (CopyFileW(from.c_str(), temp.c_str(), TRUE)) break;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS && attempt < 16) continue;
    // Anything but "exists" left only what this copy made, if anything.
    if (code != ERROR_FILE_EXISTS && GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES)
      (void)windows_fs::delete_any_file(temp);
    return failure(os_error(code));
  }
  // Let go before the move, which may replace another name of this file.
  in.reset();

  // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry at the
  // name, whatever its spelling there: the file systems of Windows match
  // names without regard to case and give files short 8.3 names too, and an
  // add must never replace a file that another spelling names. A refused
  // move is most likely a virus scanner or indexer looking at the fresh
  // temporary for a moment; it is tried again a few times before it counts.
  DWORD flags = mode == CopyMode::replace ? MOVEFILE_REPLACE_EXISTING : 0;
  for (DWORD attempt = 1;; ++attempt) {
    if (MoveFileExW(temp.c_str(), to.c_str(), flags)) return {};
    DWORD code = GetLastError();
    if (flags == 0 && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
      // A link to a file holds no one's data and is replaced (the link
      // itself, never what it points to); a folder answers as the system
      // copy does onto one.
      const Taken taken = what_stands_at(to);
      if (taken == Taken::file_link) {
        flags = MOVEFILE_REPLACE_EXISTING;
        --attempt;
        continue;
      }
      (void)windows_fs::delete_any_file(temp);
      return failure(os_error(taken == Taken::folder ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS));
    }
    if (attempt == 4 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
      (void)windows_fs::delete_any_file(temp);
      return failure(os_error(code));
    }
    Sleep(25 * attempt);
  }
}

}  // namespace kelvane
