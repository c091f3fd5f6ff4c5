/*
 * Does whole-file reads and writes with POSIX calls, starting again when a signal interrupts an
 * open, read or write. The delicate part is write_new_file: it resolves a dangling link, fills a
 * temporary in the target's folder, and gives it the final name with link(), which refuses a name
 * already taken. Where the volume has no hard links it creates the target exclusively instead.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/native_file.h"
#include "platform/temp_name.h"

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
    // The system may take fewer bytes than offered; the loop goes on with the rest.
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
      // Saved first, since close may overwrite errno.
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

namespace {

Result<int> create_exclusively(const Path& path) {
  int fd;
  do {
    // With O_EXCL the open fails with EEXIST if anything has the name, even a dangling link.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FsError::from_os(errno));
  return fd;
}

Result<void> write_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(FsError::from_os(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Where a link at path that leads nowhere points, taken from the link's
// own folder; path itself where it is no link or leads somewhere.
Path through_dangling_links(Path path) {
  // The limit ends the walk when links point at each other in a circle.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // lstat looks at the link itself and stat at what it leads to, so the walk goes on only while
    // the first succeeds on a link and the second fails.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0) return path;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return path;
    const Path to(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    // A relative target counts from the link's folder: "/a/link" pointing to "b/c" gives "/a/b/c".
    // An absolute target, or a link path without a slash, gives the target alone.
    path = to.front() == '/' || slash == Path::npos ? to : path.substr(0, slash + 1) + to;
  }
  return path;
}

}  // namespace

Result<void> write_new_file(const Path& given, std::string_view bytes) {
  // Resolved first because both link() and an exclusive create refuse a name held by a link, even
  // one that leads nowhere.
  const Path path = through_dangling_links(given);
  const std::size_t slash = path.rfind('/');
  // The temporary must be in the same folder, as a hard link cannot cross file systems. The slash
  // is kept, so an empty folder means the current one.
  const Path folder = slash == Path::npos ? Path() : path.substr(0, slash + 1);
  Path temp;
  Result<int> made = make_under_fresh_name(
      [&](const Path& name) {
        // Set on each try, so after success it holds the name that was really created, for the
        // link and unlink below.
        temp = folder + name;
        return create_exclusively(temp);
      },
      [](const FsError& error) { return error.kind == ErrorKind::AlreadyExists; });
  if (!made) return failure(made.error());
  Result<void> written = write_to(made.value(), bytes);
  ::close(made.value());
  // The second name is the file's, whole; or it fails because something
  // has that name.
  const int linked = written ? ::link(temp.c_str(), path.c_str()) : 0;
  // Read before unlink can change errno; it matters only where link() failed.
  const int code = errno;
  ::unlink(temp.c_str());
  if (!written) return written;
  if (linked == 0) return {};
  // A taken name ends here with EEXIST, which maps to AlreadyExists. Only the codes for a volume
  // or system without hard links go on to the direct create.
  if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS) return failure(FsError::from_os(code));
  // A volume that keeps no second names (FAT, exFAT).
  Result<int> in_place = create_exclusively(path);
  if (!in_place) return failure(in_place.error());
  written = write_to(in_place.value(), bytes);
  ::close(in_place.value());
  return written;
}

// Goes by the code: ENOENT is a missing entry, ENOTDIR a path that runs through something that is
// no folder.
bool is_missing_file_error(const FsError& error) {
  return error.form == FsError::Form::Os && (error.code == ENOENT || error.code == ENOTDIR);
}

}  // namespace kelvane
