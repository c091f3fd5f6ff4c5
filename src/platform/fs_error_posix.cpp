/*
 * Turns errno values into the system's text and into the program's error kinds. The code itself is
 * the finer answer: several numbers can share a kind, so callers that must tell them apart compare
 * codes.
 */
#include <cerrno>
#include <cstring>

#include "platform/fs_error.h"

namespace kelvane {

std::string os_error_message(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

ErrorKind os_error_kind(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    // Both refusals become one kind. write_new_file still tells EPERM from EACCES, because it
    // looks at the code.
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EISDIR: return ErrorKind::IsADirectory;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ENOSPC: return ErrorKind::StorageFull;
    case EBUSY: return ErrorKind::ResourceBusy;
    case EXDEV: return ErrorKind::CrossesDevices;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case EINVAL: return ErrorKind::InvalidInput;
    case EINTR: return ErrorKind::Interrupted;
    case EDQUOT: return ErrorKind::FilesystemQuotaExceeded;
    case EFBIG: return ErrorKind::FileTooLarge;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    default: return ErrorKind::Uncategorized;
  }
}

bool is_out_of_handles(const FsError& error) {
  // EMFILE is the process's own limit, ENFILE the whole system's. The form is checked first
  // because a code has meaning only in the Os form.
  return error.form == FsError::Form::Os && (error.code == EMFILE || error.code == ENFILE);
}

int invalid_name_code() { return ENOENT; }

}  // namespace kelvane
