/*
 * Reads the kernel's mount list and descriptor links from /proc. read_mounts takes in the whole
 * table before it parses, so a line split between two reads does no harm, then cuts each line into
 * fields and undoes the kernel's escapes in the paths. A line that lacks the expected parts is
 * skipped and the rest still count.
 */
#include "platform/mount_table_linux.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string_view>

#include "platform/fd_linux.h"

namespace kelvane::linux_fs {

namespace {

// The kernel writes blanks and backslashes in these fields as three octal digits, so that a space
// always ends a field. "\040" gives 0*64 + 4*8 + 0 = 32, a space. A first digit above 3 would not
// fit a byte and is copied as it stands.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  Fd file(open_at(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return mounts;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // id parent major:minor root mount-point options [optional...] - type source super-options
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t line_end = text.find('\n', pos);
    if (line_end == std::string::npos) line_end = text.size();
    std::vector<std::string_view> fields;
    for (std::size_t i = pos; i < line_end;) {
      std::size_t j = text.find(' ', i);
      if (j == std::string::npos || j > line_end) j = line_end;
      if (j > i) fields.emplace_back(text.data() + i, j - i);
      i = j + 1;
    }
    pos = line_end + 1;
    // The optional fields start at index 6 and vary in number, even to none, so the type and
    // source can only be found by counting from the lone "-".
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) continue;
    mounts.push_back(Mount{unescape_mount_field(fields[4]), makedev(major, minor), std::string(fields[dash + 1]),
                           dash + 2 < fields.size() ? unescape_mount_field(fields[dash + 2]) : std::string(),
                           unescape_mount_field(fields[3])});
  }
  return mounts;
}

std::string real_path_of(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  // readlink cuts a long path short without an error, so a result that fills the buffer counts as
  // unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace kelvane::linux_fs
