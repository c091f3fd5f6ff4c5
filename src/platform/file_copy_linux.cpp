#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_tree_linux.h"
#include "platform/temp_name.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;
using linux_fs::open_at;
using linux_fs::os_error;

namespace {

// What stands at the target's name where an exclusive publish found it
// taken: a file or a folder, which stay, or something replaceable (a link
// or a special file holds no data of anyone's and is replaced, never
// written through).
enum class Occupant { file, folder, replaceable };

Occupant occupant_at(int folder, const char* name) {
  struct stat st;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Occupant::file;
  if (S_ISDIR(st.st_mode)) return Occupant::folder;
  return S_ISREG(st.st_mode) ? Occupant::file : Occupant::replaceable;
}

FsError occupied_error(Occupant occupant) { return os_error(occupant == Occupant::folder ? EISDIR : EEXIST); }

// Unnamed temporaries are published through /proc/self/fd, which a chroot
// or a container may lack.
bool can_publish_unnamed() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Set once the system has refused to link a file by its descriptor alone
// (before Linux 6.10 only a process that may read any folder can).
bool no_link_by_descriptor = false;

// Gives the unnamed file open as fd the name in folder. By the descriptor
// itself where the system allows it; else through /proc/self/fd, a path
// the system resolves anew for every file, which costs it a few
// microseconds a copy. -1 with errno set on failure.
int link_unnamed(int fd, int folder, const char* name) {
  if (!no_link_by_descriptor) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  // Refused by the descriptor but not by the path: the system's rule, not
  // this file's, so every later copy goes by the path at once.
  no_link_by_descriptor = true;
  return 0;
}

bool kernel_copy_refused(int code) {
  return code == ENOSYS || code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == EPERM || code == EBADF;
}

// Moves up to length bytes from in at offset to out at the same offset, in
// the kernel where it can, and tells how many it moved. Stops early,
// without an error, where the source ends sooner (it shrank).
Result<void> copy_range(int in, int out, off_t offset, off_t length, bool& kernel_copy, off_t& moved) {
  moved = 0;
  off_t in_at = offset, out_at = offset;
  if (kernel_copy) {
    while (moved < length) {
      ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, static_cast<std::size_t>(length - moved), 0);
      if (n > 0) {
        moved += n;
        continue;
      }
      if (n == 0) {
        // Some file systems answer 0 at once for files that do hold data;
        // the other ways below tell an end from that.
        if (moved == 0) break;
        return {};
      }
      if (errno == EINTR) continue;
      if (!kernel_copy_refused(errno)) return failure(last_error());
      kernel_copy = false;
      break;
    }
    if (moved == length) return {};
  }
  if (::lseek(out, out_at, SEEK_SET) < 0) return failure(last_error());
  while (moved < length) {
    ssize_t n = ::sendfile(out, in, &in_at, static_cast<std::size_t>(length - moved));
    if (n > 0) {
      moved += n;
      out_at += n;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return failure(last_error());
    break;
  }
  std::vector<char> buffer(std::size_t{1} << 17);
  while (moved < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(length - moved, static_cast<off_t>(buffer.size())));
    ssize_t n = ::pread(in, buffer.data(), want, in_at);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), out_at);
      if (w < 0) {
        if (errno == EINTR) continue;
        return failure(last_error());
      }
      done += w;
      out_at += w;
    }
    in_at += n;
    moved += n;
  }
  return {};
}

// Copies the source's bytes as they were when it was opened: at most
// st.st_size of them (a file that grows meanwhile is not followed), fewer
// where it shrank. A file with fewer blocks than its size has holes: only
// its data regions are copied, and the holes stay holes in the copy.
Result<void> copy_data(int in, int out, const struct stat& st, bool& kernel_copy) {
  const off_t size = st.st_size;
  off_t moved = 0;
  const bool sparse = size > 0 && static_cast<off_t>(st.st_blocks) * 512 < size;
  if (!sparse) return copy_range(in, out, 0, size, kernel_copy, moved);
  off_t end = 0;
  for (off_t pos = 0; pos < size;) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data up to the end
      // No hole finding here: the rest is copied whole.
      if (Result<void> copied = copy_range(in, out, pos, size - pos, kernel_copy, moved); !copied) return copied;
      end = pos + moved;
      break;
    }
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (Result<void> copied = copy_range(in, out, data, hole - data, kernel_copy, moved); !copied) return copied;
    end = data + moved;
    if (moved < hole - data) break;  // it shrank
    pos = hole;
  }
  // The holes at the end, up to the size it had, or to where it ends now.
  struct stat now;
  off_t length = size;
  if (::fstat(in, &now) == 0 && now.st_size < length) length = now.st_size;
  if (length < end) length = end;
  if (::ftruncate(out, length) != 0) return failure(last_error());
  return {};
}

// Permission bits the file system cannot keep (FAT, and some FUSE drivers)
// are no reason to fail a copy whose data and time arrived, as cp keeps the
// data and only warns.
// Opens a copy's source file for reading: not followed if it is a link, and
// non-blocking, so that a pipe put where the file was cannot hang the open.
Result<Fd> open_source(int folder, const char* name) {
  Fd in(open_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return failure(errno == ELOOP ? source_not_regular_error() : last_error());
  return in;
}

bool mode_not_kept(int code) { return code == EPERM || code == ENOSYS || code == EOPNOTSUPP; }

// The same for an owner; also an owner the file system cannot name (EINVAL:
// an id not mapped in its user namespace, or beyond what it stores).
bool owner_not_kept(int code) { return mode_not_kept(code) || code == EINVAL; }

// True when the new file already has the source's owner and group, as a
// copy of root's own files made by root has: no change is asked for (on a
// share each one is a round trip).
bool owned_as(int fd, const struct stat& source) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == source.st_uid && st.st_gid == source.st_gid;
}

// The checks that refuse a replacement before anything is written. A
// regular target that no one may write to is read-only and refused even for
// root, for whom the permission bits alone would not stop the replacement,
// unless its source is read-only too: then it took that mode from the
// source, as the copies of read-only files kept by git and the like do.
Result<void> check_target(int folder, const char* name, const struct stat& source) {
  struct stat st;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return failure(last_error());
  }
  if (S_ISDIR(st.st_mode)) return failure(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return {};  // a link or special file is replaced, never written through
  const bool inherited = (st.st_mode & 0222) == 0 && (source.st_mode & 0222) == 0;
  if (inherited) return {};
  if ((st.st_mode & 0222) == 0) return failure(os_error(EACCES));
  // Replacing by rename needs only the folder's permission; the file's own
  // must allow writing too, as for a copy in place.
  if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0 && errno == EACCES) return failure(os_error(EACCES));
  return {};
}

// A file that becomes the target under its name only once complete.
class Temporary {
 public:
  // Whether the temporary may be a file without a name where the file
  // system has them: an add's may, as a link that replaces nothing
  // publishes it; a replacement's has a name, which a rename puts over the
  // target.
  enum class Naming { unnamed_where_possible, named };

  // times, when given, are set again on the target after a rename (see
  // set_times_again()).
  Temporary(FileTree::State& tree, int folder, const struct timespec* times)
      : tree_(tree), folder_(folder), times_(times) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    // Only ever a file this copy made.
    if (!name_.empty()) (void)::unlinkat(folder_, name_.c_str(), 0);
  }

  // An unnamed file in the folder, which no one else can see or open by
  // name, or where it must have a name or the file system has no unnamed
  // ones, a new file under a name in the temporaries' form that was free.
  Result<void> open(Naming naming, mode_t mode) {
    if (naming == Naming::unnamed_where_possible && !tree_.no_unnamed_temporaries && can_publish_unnamed()) {
      int fd = open_at(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = Fd(fd);
        return {};
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure(last_error());
      tree_.no_unnamed_temporaries = true;
    }
    auto make = [&](Path name) -> Result<void> {
      int fd = open_at(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) return failure(last_error());
      fd_ = Fd(fd);
      name_ = std::move(name);
      return {};
    };
    auto taken = [](const FsError& error) { return error.code == EEXIST; };
    if (Result<void> made = make_under_fresh_name(make, taken); !made) return made;
    return lock();
  }

  int fd() const { return fd_.get(); }

  // Gives the finished file the target's name if no file or folder stands
  // there; a link or special file there is replaced.
  Result<void> publish_new(const char* target) {
    Result<bool> exclusive = publish_exclusive(target);
    if (!exclusive) return failure(exclusive.error());
    if (exclusive.value()) return {};
    return publish_over(target);
  }

  // Gives the finished file the target's name, replacing what stands there.
  Result<void> publish_over(const char* target) {
    if (name_.empty()) {
      // An unnamed file takes a name of its own first, then the target's;
      // it is locked before it has a name, as a named one is from the start.
      if (Result<void> locked = lock(); !locked) return locked;
      Path name = next_temp_name();
      if (link_unnamed(fd_.get(), folder_, name.c_str()) != 0) return failure(last_error());
      name_ = std::move(name);
    }
    if (Result<void> closed = close(); !closed) return closed;
    if (::renameat(folder_, name_.c_str(), folder_, target) != 0) return failure(last_error());
    published();
    return set_times_again(target);
  }

 private:
  // True when published; false when a link or special file stands at the
  // target (and nothing was done).
  Result<bool> publish_exclusive(const char* target) {
    auto taken = [&]() -> Result<bool> {
      const Occupant what = occupant_at(folder_, target);
      if (what == Occupant::replaceable) return false;
      return failure(occupied_error(what));
    };
    auto done = [](const Result<void>& outcome) -> Result<bool> {
      if (!outcome) return failure(outcome.error());
      return true;
    };
    if (name_.empty()) {
      if (link_unnamed(fd_.get(), folder_, target) != 0) {
        if (errno == EEXIST) return taken();
        return failure(last_error());
      }
      fd_.reset();
      published();
      return true;
    }
    if (Result<void> closed = close(); !closed) return failure(closed.error());
    if (!tree_.no_exclusive_rename) {
      if (::renameat2(folder_, name_.c_str(), folder_, target, RENAME_NOREPLACE) == 0) {
        published();
        return done(set_times_again(target));
      }
      if (errno == EEXIST) return taken();
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failure(last_error());
      tree_.no_exclusive_rename = true;
    }
    if (!tree_.no_hard_links) {
      if (::linkat(folder_, name_.c_str(), folder_, target, 0) == 0) {
        // Published: the temporary is only a second name of the target now,
        // which anyone may remove. Its lock goes before the destructor
        // unlinks it: a FUSE volume (sshfs) renames a file still open to a
        // hidden name instead, and removes that once it is closed.
        lock_.reset();
        return true;
      }
      if (errno == EEXIST) return taken();
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return failure(last_error());
      tree_.no_hard_links = true;
    }
    // Neither an exclusive rename nor links: look, then rename; only a file
    // made in the moment between the two is lost to this copy's.
    struct stat st;
    if (::fstatat(folder_, target, &st, AT_SYMLINK_NOFOLLOW) == 0) return taken();
    if (::renameat(folder_, name_.c_str(), folder_, target) != 0) return failure(last_error());
    published();
    return done(set_times_again(target));
  }

  // Locked for as long as the temporary has a name: a temporary whose lock
  // anyone can take belongs to no running copy (see remove_leftovers).
  Result<void> lock() {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS)
      return failure(last_error());
    return {};
  }

  // Some file systems report a failed write only when the file is closed.
  // The lock stays, on a second descriptor of the same open file, until the
  // name is the target's or gone: closing the last one would let it go, and
  // another run walking the folder meanwhile would take the finished
  // temporary for a killed copy's.
  Result<void> close() {
    if (!fd_.valid()) return {};  // closed already, before an exclusive publish found the name taken
    if (!name_.empty()) {
      Result<int> kept = linux_fs::duplicate(fd_.get());
      if (!kept) return failure(kept.error());
      lock_ = Fd(kept.value());
    }
    if (::close(fd_.release()) != 0) return failure(last_error());
    return {};
  }

  // The temporary took the target's name: it is no temporary any more,
  // never to be removed, and needs no lock.
  void published() {
    name_.clear();
    lock_.reset();
  }

  // fusefat gives a file the time of its rename; where the file system is
  // not one known to keep times, they are set again under the new name.
  Result<void> set_times_again(const char* target) {
    if (times_ && ::utimensat(folder_, target, times_, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
    return {};
  }

  FileTree::State& tree_;
  int folder_;
  const struct timespec* times_;
  Fd lock_;  // after close(): holds the lock while the name is this copy's
  Fd fd_;
  Path name_;  // empty for an unnamed file
};

}  // namespace

mode_t linux_fs::process_creation_mask() {
  // "Umask:\t0022" in the kernel's account of the process (Linux 4.7 on).
  if (Fd status(open_at(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC)); status.valid()) {
    char text[4096];
    const ssize_t length = ::read(status.get(), text, sizeof text - 1);
    if (length > 0) {
      text[length] = '\0';
      unsigned value = 0;
      if (const char* line = std::strstr(text, "\nUmask:"); line && std::sscanf(line + 7, "%o", &value) == 1)
        return static_cast<mode_t>(value);
    }
  }
  // Reading the mask means setting it, so it is set back at once.
  const mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

Result<void> FileTree::readable(PathView relative) {
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = state_->folder(folder_part);
  if (!folder) return failure(folder.error());
  Result<Fd> opened = open_source(folder.value(), std::string(name).c_str());
  if (!opened) return failure(opened.error());
  return {};
}

Result<void> FileTree::copy_in(FileTree& source, PathView relative, CopyMode mode) {
  return copy_between(*source.state_, relative, *state_, relative, mode);
}

Result<void> copy_between(FileTree::State& source, PathView relative, FileTree::State& target, PathView to,
                          CopyMode mode) {
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  // A path ending in a separator names a folder.
  if (name.empty() || (!relative.empty() && relative.back() == '/')) return failure(os_error(EISDIR));
  const std::string leaf(name);
  PathView to_folder, to_name;
  split_leaf(to, to_folder, to_name);
  if (to_name.empty() || to.back() == '/') return failure(os_error(EISDIR));
  const std::string target_leaf(to_name);

  Result<int> source_folder = source.folder(folder_part);
  if (!source_folder) return failure(source_folder.error());
  Result<Fd> source_file = open_source(source_folder.value(), leaf.c_str());
  if (!source_file) return failure(source_file.error());
  Fd in = std::move(source_file).value();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return failure(last_error());
  if (S_ISDIR(st.st_mode)) return failure(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return failure(source_not_regular_error());

  Result<int> target_folder = target.folder(to_folder);
  if (!target_folder) return failure(target_folder.error());
  const int folder = target_folder.value();
  target.listing_changed(to_folder);
  if (mode == CopyMode::replace) {
    if (Result<void> allowed = check_target(folder, target_leaf.c_str(), st); !allowed) return allowed;
  }

  // The temporary gets the source's permission bits when it is made; only
  // those that the creation mask takes away are set again afterwards. (The
  // new file is written through the descriptor of its creation, which its
  // bits do not restrict, read-only ones included.)
  const mode_t bits = st.st_mode & 0777;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  Temporary temp(target, folder, target.keeps_times_exactly(to) ? nullptr : times);
  using Naming = Temporary::Naming;
  const Naming naming = mode == CopyMode::create_new ? Naming::unnamed_where_possible : Naming::named;
  if (Result<void> opened = temp.open(naming, bits); !opened) return opened;
  // Asked before the data goes in, while the attributes its creation
  // brought are still those the system holds (a share's cost no request).
  const bool owned = linux_fs::keeps_owners() && owned_as(temp.fd(), st);
  bool kernel_copy = !target.no_kernel_copy;
  Result<void> copied = copy_data(in.get(), temp.fd(), st, kernel_copy);
  if (!kernel_copy) target.no_kernel_copy = true;
  if (!copied) return copied;
  if (!target.creation_mask) target.creation_mask = linux_fs::process_creation_mask();
  // Run as root, the copy keeps the source's owner and group, as cp -a does
  // (before the mode: a change of owner may clear bits); a target that keeps
  // no owners (FAT, exFAT) refuses, and the copy goes in as it is. Anyone
  // else owns the copies they make.
  if (linux_fs::keeps_owners() && !owned && ::fchown(temp.fd(), st.st_uid, st.st_gid) != 0 && !owner_not_kept(errno))
    return failure(last_error());
  if ((bits & *target.creation_mask) != 0 && ::fchmod(temp.fd(), bits) != 0 && !mode_not_kept(errno))
    return failure(last_error());
  // The time read before the data. (Both times: exfat-fuse and fusefat
  // ignore a modification time set alone.)
  if (::futimens(temp.fd(), times) != 0) return failure(last_error());
  // A source written while it was read gives a copy of neither version,
  // and one whose time was put back (touch -r, a tool that keeps times)
  // would look current for ever: the copy is published only if the source
  // stayed still, as its change time, which no one can set, tells with its
  // size and modification time.
  struct stat after;
  if (::fstat(in.get(), &after) != 0) return failure(last_error());
  if (after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
    return failure(source_changed_error());
  // Done with the source: its descriptor is the one the temporary's lock
  // takes over (see Temporary::close), so a copy needs no more descriptors
  // at once than source and temporary.
  in.reset();
  Result<void> published =
      mode == CopyMode::create_new ? temp.publish_new(target_leaf.c_str()) : temp.publish_over(target_leaf.c_str());
  if (published) target.changed_folder(to);
  return published;
}

}  // namespace kelvane
