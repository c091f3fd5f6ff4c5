/*
 * Lists a folder only as far as its first entry other than "." and "..".
 */
#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "platform/folder_entries.h"

namespace kelvane {

Result<bool> folder_is_empty(const Path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return failure(FsError::from_os(errno));
  bool empty = true;
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  const int read_error = empty ? errno : 0;
  closedir(dir);
  if (read_error != 0) return failure(FsError::from_os(read_error));
  return empty;
}

}  // namespace kelvane
