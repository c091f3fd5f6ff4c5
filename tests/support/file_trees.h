// For tests of the file tree on real folders: one FileTree per root for the
// length of a case (as a job holds them), and the outcomes of its calls as
// text (the error detail a user would see), with the texts of the usual
// errors.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/file_tree.h"
#include "platform/fs_error.h"

namespace kelvane::testing {

// The tree of each root asked for, made at the first ask.
class Trees {
 public:
  FileTree& operator[](const Path& root) {
    std::unique_ptr<FileTree>& slot = trees_[root];
    if (!slot) slot = std::make_unique<FileTree>(root);
    return *slot;
  }

 private:
  std::map<Path, std::unique_ptr<FileTree>> trees_;
};

inline const char* const permission_denied = "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }";
inline const char* const not_found = "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
inline const char* const is_a_directory = "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }";
inline const char* const not_a_directory = "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }";
inline const char* const file_exists = "Os { code: 17, kind: AlreadyExists, message: \"File exists\" }";
inline const char* const link_met = "Error { kind: NotADirectory, message: \"a folder on the way is a symbolic link\" }";
inline const char* const not_regular = "Error { kind: InvalidInput, message: \"not a regular file\" }";
inline const char* const source_not_regular =
    "Error { kind: InvalidInput, message: \"the source is not a regular file\" }";

// "ok", or the error detail.
inline std::string outcome(const Result<void>& result) { return result ? "ok" : display(result.error()); }

// "seconds.nanoseconds".
inline std::string time_text(FileTime t) { return std::to_string(t.seconds) + "." + std::to_string(t.nanos); }

// The time as time_text gives it, or the error detail.
inline std::string time_or_error(const Result<FileTime>& time) {
  return time ? time_text(time.value()) : display(time.error());
}

// The permission bits of the entry at path (a link's own).
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed on " + path.string());
  return st.st_mode & 07777;
}

inline void set_mode(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed on " + path.string());
}

}  // namespace kelvane::testing
