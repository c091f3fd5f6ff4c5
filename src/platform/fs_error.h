// The error value of every file-system operation, and the structured text in
// which the program shows it: Os { code: 2, kind: NotFound, message: "..." }.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

namespace kelvane {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  ResourceBusy,
  CrossesDevices,
  InvalidFilename,
  FilesystemLoop,
  InvalidInput,
  InvalidData,
  Interrupted,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ExecutableFileBusy,
  UnexpectedEof,
  Unsupported,
  Other,
  Uncategorized,
};

// The capitalised word for a kind, as shown in error details ("NotFound").
const char* kind_name(ErrorKind kind);

struct FsError {
  enum class Form {
    Os,      // an operating-system error: code, kind and the system's message
    Kind,    // a bare kind
    Simple,  // a fixed message of the program with a kind
    Custom,  // a kind wrapping another error
  };

  Form form = Form::Os;
  int code = 0;  // errno on POSIX, GetLastError() on Windows; Os form only
  ErrorKind kind = ErrorKind::Uncategorized;
  // UTF-8; Simple form, and Os form where the error was made with a text
  // (empty: the system's text for the code, looked up when shown)
  std::string message;
  std::shared_ptr<const FsError> inner;  // Custom form only

  // The error for a system error number, with its kind from the platform;
  // its message is the platform's text, looked up when it is shown.
  static FsError from_os(int code);
  static FsError bare(ErrorKind kind);
  static FsError simple(ErrorKind kind, std::string message);
  static FsError custom(ErrorKind kind, FsError inner);
};

// What an error says of the entry that was asked for, the system's answers
// and the program's own errors alike, on every platform.
//
// Nothing of that name is there.
inline bool is_not_found(const FsError& error) { return error.kind == ErrorKind::NotFound; }
// Nothing is there by that path: not found, or the system says that a
// folder on the way is no folder.
inline bool is_absent(const FsError& error) {
  return is_not_found(error) || (error.form == FsError::Form::Os && error.kind == ErrorKind::NotADirectory);
}
// A folder to be entered is not there as a folder any more: it is absent,
// or a link stands in its place (the system's answer for a link not
// followed, or the program's own error for a link on the way).
inline bool is_gone(const FsError& error) {
  if (is_absent(error)) return true;
  if (error.form == FsError::Form::Os) return error.kind == ErrorKind::FilesystemLoop;
  return error.form == FsError::Form::Simple && error.kind == ErrorKind::NotADirectory;
}

// The process has no descriptor (handle) left to open with: a failure of
// the run, not of the entry asked for. Implemented per platform.
bool is_out_of_handles(const FsError& error);

// The structured text of an error, as the program's messages show it:
//   Os { code: 13, kind: PermissionDenied, message: "Permission denied" }
//   Kind(NotFound)
//   Error { kind: InvalidData, message: "..." }
//   Custom { kind: Other, error: <inner in its own form> }
// Double quotes and backslashes inside a message are escaped with a backslash.
std::string display(const FsError& error);

// The error in the words of the system with its number, as a run shows the
// failure to read or create its configuration file: "Is a directory (os
// error 21)", "Access is denied. (os error 5)". The program's own errors
// show their message alone, the others their structured text.
std::string display_plain(const FsError& error);

// The platform's text for a system error number, as UTF-8 without a trailing
// line end, and the kind the number maps to. Implemented per platform.
std::string os_error_message(int code);
ErrorKind os_error_kind(int code);
// The system error number with which the platform refuses a name it cannot
// hold: ENOENT on Linux, the answer of its FAT and exFAT drivers through
// FUSE; ERROR_INVALID_NAME on Windows.
int invalid_name_code();

template <typename T>
using Result = Expected<T, FsError>;

}  // namespace kelvane
