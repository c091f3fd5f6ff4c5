// Descriptors for the Linux file-system code: one owner type and the calls
// that retry when a signal interrupts them. Included by the *_linux.cpp
// files only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_stamp.h"
#include "platform/fs_error.h"

namespace kelvane::linux_fs {

// Owns one descriptor and closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What happens when the process is out of descriptors. Every FolderChain
// (one per tree, and one per running walk) keeps folders open to save opens
// later, and all of them share the process's descriptors. An open that
// fails with EMFILE or ENFILE asks for one back: of the chains that live,
// the one with the most open folders to spare (neither its deepest nor the
// one a reopening works from) closes its shallowest spare folder, noting
// its identity, and the open is tried again; so on until the open succeeds
// or no chain has a folder to spare, when it fails with that error. A
// folder closed so is opened again by its name when it is needed, checked
// to be the same folder (FolderChain::at).
//
// Gives one descriptor back as above, from a chain the calling thread uses;
// false when no such chain has one to spare.
bool release_spare_descriptor();

inline bool out_of_descriptors(int code) { return code == EMFILE || code == ENFILE; }

// A call that makes a descriptor, retried when interrupted, and when the
// process is out of descriptors as long as a chain gives one back (see
// release_spare_descriptor): the one way every open of the Linux file code
// meets the descriptor limit. Negative with errno set on failure.
template <class Call>
auto retrying_open(Call call) {
  decltype(call()) fd;
  do {
    fd = call();
  } while (fd < 0 && (errno == EINTR || (out_of_descriptors(errno) && release_spare_descriptor())));
  return fd;
}

// openat, retried as retrying_open does; -1 with errno set on failure.
inline int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  return retrying_open([&] { return ::openat(dir, name, flags, mode); });
}

inline FsError last_error();

// A second descriptor of the same open file, within the same budget.
inline Result<int> duplicate(int fd) {
  const int copy = retrying_open([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
  if (copy < 0) return failure(last_error());
  return copy;
}

inline FsError os_error(int code) { return FsError::from_os(code); }

// The error of the last failed call.
inline FsError last_error() { return FsError::from_os(errno); }

inline FileTime time_of(const struct timespec& t) {
  return FileTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

// The identity of the file a stat describes.
inline FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// True when the process may give files any owner (run as root): then
// copies and the folders made for them keep their source's owner and group.
inline bool keeps_owners() {
  static const bool root = ::geteuid() == 0;
  return root;
}

inline FileStamp stamp_of_stat(const struct stat& st) {
  FileStamp stamp;
  stamp.id = id_of(st);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = time_of(st.st_mtim);
  stamp.changed = time_of(st.st_ctim);
  stamp.regular = S_ISREG(st.st_mode);
  stamp.folder = S_ISDIR(st.st_mode);
  stamp.link = S_ISLNK(st.st_mode);
  return stamp;
}

// What a walk keeps of a regular file it read as it listed it.
inline ListedStat listed_of_stat(const struct stat& st) {
  return ListedStat{time_of(st.st_mtim), time_of(st.st_atim), time_of(st.st_ctim),
                    static_cast<std::uint64_t>(st.st_size)};
}

// Calls visit(name, entry) for each entry of records, length bytes of
// what getdents64 gave, "." and ".." left out.
template <class Visit>
void for_each_record(const char* records, std::size_t length, Visit& visit) {
  for (std::size_t offset = 0; offset < length;) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(records + offset);
    offset += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    visit(name, *entry);
  }
}

// Reads the rest of an open folder's listing into buffer, a piece at a
// time, and calls visit(name, entry) for each entry but "." and "..". Fails
// as getdents64 fails (retried when interrupted), after visiting what came
// before.
template <class Visit>
Result<void> for_each_listed(int folder, char* buffer, std::size_t size, Visit visit) {
  for (;;) {
    const ssize_t count = ::getdents64(folder, buffer, size);
    if (count == 0) return {};
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    for_each_record(buffer, static_cast<std::size_t>(count), visit);
  }
}

}  // namespace kelvane::linux_fs
