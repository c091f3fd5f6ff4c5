/*
 * Builds file system errors in four forms and turns them into text. Each factory sets the form and
 * the fields that go with it, and the display functions go by the form to know which fields to
 * read. A Custom error wraps another one, so showing it descends through the wrapped errors.
 */
#include "platform/fs_error.h"

namespace kelvane {

// The names become part of the text display gives. The final return answers for a value that
// matches no case.
const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::IsADirectory: return "IsADirectory";
    case ErrorKind::NotADirectory: return "NotADirectory";
    case ErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case ErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case ErrorKind::StorageFull: return "StorageFull";
    case ErrorKind::ResourceBusy: return "ResourceBusy";
    case ErrorKind::CrossesDevices: return "CrossesDevices";
    case ErrorKind::InvalidFilename: return "InvalidFilename";
    case ErrorKind::FilesystemLoop: return "FilesystemLoop";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::FilesystemQuotaExceeded: return "FilesystemQuotaExceeded";
    case ErrorKind::FileTooLarge: return "FileTooLarge";
    case ErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::Other: return "Other";
    case ErrorKind::Uncategorized: return "Uncategorized";
  }
  return "Uncategorized";
}

FsError FsError::from_os(int code) {
  FsError error;
  error.form = Form::Os;
  error.code = code;
  error.kind = os_error_kind(code);
  // The system's text is looked up when the error is shown: most errors
  // are answers that the caller acts on (a folder to make, a name taken)
  // and never shown, and on Windows each lookup is a trip to the system.
  return error;
}

FsError FsError::bare(ErrorKind kind) {
  FsError error;
  error.form = Form::Kind;
  error.kind = kind;
  return error;
}

FsError FsError::simple(ErrorKind kind, std::string message) {
  FsError error;
  error.form = Form::Simple;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

// The wrapped error is held by pointer, as a type cannot contain itself by value; copies of the
// outer error share the one inner object, which is const.
FsError FsError::custom(ErrorKind kind, FsError inner) {
  FsError error;
  error.form = Form::Custom;
  error.kind = kind;
  error.inner = std::make_shared<const FsError>(std::move(inner));
  return error;
}

namespace {

// An Os error's text: the one it was given, else the system's for its code.
std::string os_text(const FsError& error) {
  // An empty message counts as none given.
  return error.message.empty() ? os_error_message(error.code) : error.message;
}

// Puts a backslash before quotes and backslashes, so the closing quote stays unmistakable: a"b\c
// becomes "a\"b\\c". Other characters, line breaks included, pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// The structured form, with kind names and quoted messages. A Custom error of kind Other around a
// bare NotFound gives "Custom { kind: Other, error: Kind(NotFound) }".
std::string display(const FsError& error) {
  switch (error.form) {
    case FsError::Form::Os:
      return "Os { code: " + std::to_string(error.code) + ", kind: " + kind_name(error.kind) +
             ", message: " + quoted(os_text(error)) + " }";
    case FsError::Form::Kind:
      return std::string("Kind(") + kind_name(error.kind) + ")";
    case FsError::Form::Simple:
      return std::string("Error { kind: ") + kind_name(error.kind) + ", message: " + quoted(error.message) + " }";
    case FsError::Form::Custom:
      // A Custom error without an inner one shows a stock text instead of following a null
      // pointer.
      return std::string("Custom { kind: ") + kind_name(error.kind) +
             ", error: " + (error.inner ? display(*error.inner) : std::string("Kind(Other)")) + " }";
  }
  return {};
}

// The form without quotes or field names: an Os error with code 2 and the message "gone" gives
// "gone (os error 2)". Kind and Custom errors have no message of their own set by their factories,
// so they fall back to display.
std::string display_plain(const FsError& error) {
  if (error.form == FsError::Form::Os) return os_text(error) + " (os error " + std::to_string(error.code) + ")";
  if (error.form == FsError::Form::Simple) return error.message;
  return display(error);
}

}  // namespace kelvane
