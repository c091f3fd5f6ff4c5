#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/native_file.h"

namespace kelvane {

Result<OutputFile> OutputFile::create_truncate(const Path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FsError::from_os(errno));
  return OutputFile(fd);
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (handle_ < 0) return failure(FsError::from_os(EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(FsError::from_os(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void OutputFile::close_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

Result<std::string> read_whole_file(const Path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FsError::from_os(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return failure(FsError::from_os(code));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool is_missing_file_error(const FsError& error) {
  return error.form == FsError::Form::Os && (error.code == ENOENT || error.code == ENOTDIR);
}

}  // namespace kelvane
