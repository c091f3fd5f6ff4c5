#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_fs.h"

namespace kelvane {

namespace {

FsError error_of(int code) { return FsError::from_os(code); }

template <typename T>
Result<T> failure(int code) {
  return Result<T>::failure(FsError::from_os(code));
}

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

int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---------------------------------------------------------------------------
// Paths longer than the kernel takes.
//
// The walk lists trees of any depth, so the engine may hand over paths of
// PATH_MAX bytes or more, which every path-taking call refuses. Such a path
// has its folder opened piece by piece and is then used by name relative to
// that folder. Paths of ordinary length go to the kernel whole.

// Leaves room for a temporary's name beside the path's last component.
constexpr std::size_t direct_path_limit = PATH_MAX - 300;
// How much of a long path one open takes at a time.
constexpr std::size_t piece_limit = PATH_MAX / 2;

// Opens the folder at a path of any length, following links as the kernel
// would when resolving the path whole.
int open_long_folder(std::string_view folder, int& code) {
  Fd current;
  int at = AT_FDCWD;
  std::size_t pos = 0;
  while (pos < folder.size()) {
    std::size_t end = folder.size();
    if (end - pos > piece_limit) {
      std::size_t cut = folder.rfind('/', pos + piece_limit);
      if (cut == std::string_view::npos || cut < pos) {
        code = ENAMETOOLONG;
        return -1;
      }
      // A piece that is only the leading "/" of an absolute path keeps it.
      end = cut == pos ? pos + 1 : cut;
    }
    std::string piece(folder.substr(pos, end - pos));
    int fd = open_at(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      code = errno;
      return -1;
    }
    current = Fd(fd);
    at = fd;
    pos = end;
    while (pos < folder.size() && folder[pos] == '/') ++pos;
  }
  if (!current.valid()) {
    code = ENOENT;
    return -1;
  }
  return current.release();
}

// A path made ready for the *at calls: a folder and a name relative to it.
class PlacedPath {
 public:
  static Result<PlacedPath> place(const Path& path) {
    PlacedPath placed;
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    std::size_t leaf_start = slash == Path::npos ? 0 : slash + 1;
    placed.leaf_ = path.substr(leaf_start, end - leaf_start);
    placed.trailing_separator_ = end < path.size();
    if (path.size() < direct_path_limit) {
      placed.prefix_ = path.substr(0, leaf_start);
      return placed;
    }
    std::string_view folder = std::string_view(path).substr(0, leaf_start);
    if (folder.empty()) folder = ".";
    int code = 0;
    int fd = open_long_folder(folder, code);
    if (fd < 0) return Result<PlacedPath>::failure(error_of(code));
    placed.folder_ = Fd(fd);
    return placed;
  }

  int dir() const { return folder_.valid() ? folder_.get() : AT_FDCWD; }
  // The path's last component, without trailing separators.
  const std::string& leaf() const { return leaf_; }
  bool trailing_separator() const { return trailing_separator_; }
  // The path relative to dir().
  std::string name() const { return prefix_ + leaf_ + (trailing_separator_ ? "/" : ""); }
  // Another name in the same folder, relative to dir().
  std::string sibling(std::string_view other) const { return prefix_ + std::string(other); }

 private:
  Fd folder_;
  std::string prefix_;  // the folder part, when the path goes to the kernel whole
  std::string leaf_;
  bool trailing_separator_ = false;
};

// ---------------------------------------------------------------------------
// The walk.

// A folder seen in its parent's listing that is no longer a folder there:
// removed, or replaced by a file or a link, while the walk ran.
bool vanished(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

class Walker {
 public:
  explicit Walker(WalkSink& sink) : sink_(sink), buffer_(new char[buffer_size]) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() {
    for (Folder& folder : stack_)
      if (folder.fd >= 0) ::close(folder.fd);
  }

  void run(const Path& root);

 private:
  // Each folder's descriptor stays open while subfolders of it wait to be
  // entered, since they are opened relative to it (which keeps every open
  // below PATH_MAX however deep the tree). A deep tree whose folders all
  // still wait would use one descriptor per level, so at most
  // max_open_folders stay open, and fewer when the process runs out: the
  // shallowest are closed first and opened again, by the names between them
  // and the nearest open ancestor, when their turn comes back.
  static constexpr std::size_t max_open_folders = 32;
  static constexpr std::size_t buffer_size = 64 * 1024;

  struct Folder {
    int fd;                  // -1 once closed
    std::size_t rel_length;  // this folder's path below the root is rel_'s first rel_length units
    std::size_t names_begin;
    std::size_t next_name;  // the subfolders still to enter: names_[next_name, names_end)
    std::size_t names_end;
    dev_t device;  // recorded when the descriptor is closed early, to recognise
    ino_t inode;   // the same folder when it is opened again
  };

  void read_folder(std::size_t index);
  int open_subfolder(std::size_t parent, const char* name, int& code);
  bool reopen(std::size_t index, int& code);
  bool close_spare(std::size_t keep);
  void report(std::size_t rel_length, int code) {
    sink_.unreadable_folder(PathView(rel_.data(), rel_length), error_of(code));
  }

  WalkSink& sink_;
  std::unique_ptr<char[]> buffer_;
  Path rel_;  // the path below the root of whatever is being looked at
  // The names of the subfolders still to enter, of every folder on the
  // stack, each ended by a NUL; a folder's names follow its parent's.
  std::string names_;
  std::vector<Folder> stack_;
  std::size_t open_count_ = 0;
};

void Walker::run(const Path& root) {
  // The root is the one place where a link is followed.
  int fd;
  if (root.size() < direct_path_limit) {
    fd = open_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report(0, errno);
      return;
    }
  } else {
    int code = 0;
    Fd path_fd(open_long_folder(root, code));
    if (!path_fd.valid()) {
      report(0, code);
      return;
    }
    // A path descriptor cannot be listed; open the folder itself through it.
    fd = open_at(path_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report(0, errno);
      return;
    }
  }
  stack_.push_back(Folder{fd, 0, 0, 0, 0, 0, 0});
  open_count_ = 1;
  read_folder(0);

  while (!stack_.empty()) {
    std::size_t top = stack_.size() - 1;
    if (stack_[top].next_name == stack_[top].names_end) {
      if (stack_[top].fd >= 0) {
        ::close(stack_[top].fd);
        --open_count_;
      }
      names_.resize(stack_[top].names_begin);
      stack_.pop_back();
      continue;
    }
    Folder& folder = stack_[top];
    const char* name = names_.data() + folder.next_name;
    std::size_t name_length = std::strlen(name);
    folder.next_name += name_length + 1;
    bool last = folder.next_name == folder.names_end;
    rel_.resize(folder.rel_length);
    if (!rel_.empty()) rel_ += '/';
    rel_.append(name, name_length);

    int code = 0;
    if (folder.fd < 0 && !reopen(top, code)) {
      // The folder itself is gone or changed: none of its waiting subfolders
      // can be reached the way they were listed.
      if (!vanished(code)) report(folder.rel_length, code);
      folder.next_name = folder.names_end;
      continue;
    }
    int child = open_subfolder(top, name, code);
    if (last && top != 0) {
      // Nothing more is opened relative to this folder. (The root stays
      // open until the end: every reopening can start from it.)
      ::close(stack_[top].fd);
      stack_[top].fd = -1;
      --open_count_;
    }
    if (child < 0) {
      if (!vanished(code)) report(rel_.size(), code);
      continue;
    }
    ++open_count_;
    stack_.push_back(Folder{child, rel_.size(), names_.size(), names_.size(), names_.size(), 0, 0});
    read_folder(stack_.size() - 1);
  }
}

void Walker::read_folder(std::size_t index) {
  const int fd = stack_[index].fd;
  const std::size_t rel_length = stack_[index].rel_length;
  bool reported = false;
  for (;;) {
    ssize_t count = ::getdents64(fd, buffer_.get(), buffer_size);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // ENOENT: the folder was removed after it was opened.
      if (errno != ENOENT && !reported) report(rel_length, errno);
      break;
    }
    for (ssize_t offset = 0; offset < count;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        // Some file systems leave the type out of their listings.
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT && !reported) {
            report(rel_length, errno);
            reported = true;
          }
          continue;
        }
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        rel_.resize(rel_length);
        if (rel_length != 0) rel_ += '/';
        rel_ += name;
        sink_.file(rel_);
      } else if (type == DT_DIR) {
        names_ += name;
        names_ += '\0';
      }
    }
  }
  rel_.resize(rel_length);
  stack_[index].names_end = names_.size();
}

int Walker::open_subfolder(std::size_t parent, const char* name, int& code) {
  if (open_count_ >= max_open_folders) close_spare(parent);
  for (;;) {
    int fd = open_at(stack_[parent].fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    code = errno;
    if ((code == EMFILE || code == ENFILE) && close_spare(parent)) continue;
    return -1;
  }
}

// Closes the descriptor of the shallowest open folder other than the root
// and keep. False when there is none to close.
bool Walker::close_spare(std::size_t keep) {
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    Folder& folder = stack_[i];
    if (i == keep || folder.fd < 0) continue;
    struct stat st;
    if (::fstat(folder.fd, &st) == 0) {
      folder.device = st.st_dev;
      folder.inode = st.st_ino;
    }
    ::close(folder.fd);
    folder.fd = -1;
    --open_count_;
    return true;
  }
  return false;
}

bool Walker::reopen(std::size_t index, int& code) {
  std::size_t base = index;
  while (stack_[base].fd < 0) --base;  // the root is never closed early
  Fd current;
  int at = stack_[base].fd;
  std::size_t pos = stack_[base].rel_length;
  const std::size_t end = stack_[index].rel_length;
  std::string component;
  while (pos < end) {
    if (rel_[pos] == '/') ++pos;
    std::size_t stop = rel_.find('/', pos);
    if (stop == Path::npos || stop > end) stop = end;
    component.assign(rel_, pos, stop - pos);
    pos = stop;
    int fd;
    for (;;) {
      fd = open_at(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 || !((errno == EMFILE || errno == ENFILE) && close_spare(index))) break;
    }
    if (fd < 0) {
      code = errno;
      return false;
    }
    current = Fd(fd);
    at = fd;
  }
  struct stat st;
  if (::fstat(current.get(), &st) != 0) {
    code = errno;
    return false;
  }
  if (st.st_dev != stack_[index].device || st.st_ino != stack_[index].inode) {
    // Another folder stands where this one was listed.
    code = ENOENT;
    return false;
  }
  stack_[index].fd = current.release();
  ++open_count_;
  return true;
}

// ---------------------------------------------------------------------------
// The copy.

bool copy_unsupported(int code) {
  return code == ENOSYS || code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == EPERM ||
         code == EBADF;
}

// Moves the rest of in into out in the kernel: copy_file_range where the
// file systems allow it (it may share or clone blocks), else sendfile, else
// a read and write loop. Returns 0 or an error number.
int copy_data(int in, int out, off_t expected_size) {
  constexpr std::size_t chunk = std::size_t{1} << 30;
  bool moved_any = false;
  off_t moved = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (n > 0) {
      moved_any = true;
      moved += n;
      // The size read when the copy began: asking again would only answer 0.
      if (moved == expected_size) return 0;
      continue;
    }
    if (n == 0) {
      // Some file systems answer 0 at once for files that do hold data.
      if (!moved_any && expected_size > 0) break;
      return 0;
    }
    if (errno == EINTR) continue;
    if (!copy_unsupported(errno)) return errno;
    break;
  }
  for (;;) {
    ssize_t n = ::sendfile(out, in, nullptr, chunk);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    break;
  }
  std::vector<char> buffer(std::size_t{1} << 17);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

// The checks that refuse a copy before anything is written. A regular
// target that no one may write to is read-only and refused even for root,
// for whom the permission bits alone would not stop the replacement.
int check_target(const PlacedPath& target) {
  struct stat st;
  std::string name = target.name();
  if (::fstatat(target.dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return 0;  // a link or special file is replaced, never written through
  if ((st.st_mode & 0222) == 0) return EACCES;
  // Replacing by rename needs only the folder's permission; the file's own
  // must allow writing too, as for a copy in place.
  if (::faccessat(target.dir(), name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) return EACCES;
  return 0;
}

}  // namespace

void walk_files(const Path& root, WalkSink& sink) {
  Walker walker(sink);
  walker.run(root);
}

Result<std::int64_t> read_modified_time(const Path& path) {
  Result<PlacedPath> placed = PlacedPath::place(path);
  if (!placed) return Result<std::int64_t>::failure(placed.error());
  struct stat st;
  if (::fstatat(placed.value().dir(), placed.value().name().c_str(), &st, 0) != 0)
    return failure<std::int64_t>(errno);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Why a kept folder gives the time the whole path would: its descriptor is
// the folder the path's folder part named when it was opened, with links
// followed as the kernel follows them, and the file is then looked up in it
// by the last component as the kernel would look it up after walking there
// (the lookup itself checks the folder's search permission, and "." and ".."
// resolve alike). What can differ is only a folder moved or replaced since
// it was opened. The engine's own changes all go through calls that end with
// forget(), so a folder is kept only across an unbroken series of reads; a
// change someone else makes in such a series meets reads that might as well
// have run just before it. Anything out of the ordinary - a path with no
// folder part or with a trailing separator, a folder that cannot be opened
// for any reason, the descriptors running out - takes the whole-path read,
// whose answer stands as it always did.
ModifiedTimeReader::~ModifiedTimeReader() { forget(); }

void ModifiedTimeReader::forget() {
  for (Slot& slot : slots_) {
    if (slot.handle >= 0) ::close(static_cast<int>(slot.handle));
    slot.handle = -1;
    slot.folder.clear();
  }
}

Result<std::int64_t> ModifiedTimeReader::read(const Path& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == Path::npos || slash + 1 == path.size()) return read_modified_time(path);
  const std::string_view folder = std::string_view(path).substr(0, slash == 0 ? 1 : slash);
  const char* const leaf = path.c_str() + slash + 1;

  Slot* slot = nullptr;
  for (Slot& candidate : slots_)
    if (candidate.handle >= 0 && candidate.folder == folder) slot = &candidate;
  if (slot == nullptr) {
    slot = &slots_[0];
    for (Slot& candidate : slots_)
      if (candidate.last_use < slot->last_use) slot = &candidate;
    if (slot->handle >= 0) ::close(static_cast<int>(slot->handle));
    slot->handle = -1;
    slot->folder.clear();
    int fd;
    if (folder.size() < direct_path_limit) {
      const std::string text(folder);
      fd = open_at(AT_FDCWD, text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      int code = 0;
      fd = open_long_folder(folder, code);
    }
    if (fd < 0) return read_modified_time(path);
    slot->handle = fd;
    slot->folder.assign(folder);
  }
  slot->last_use = ++uses_;
  struct stat st;
  if (::fstatat(static_cast<int>(slot->handle), leaf, &st, 0) != 0) return failure<std::int64_t>(errno);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

Result<void> make_folder(const Path& folder) {
  Result<PlacedPath> placed = PlacedPath::place(folder);
  if (!placed) return Result<void>::failure(placed.error());
  if (::mkdirat(placed.value().dir(), placed.value().name().c_str(), 0777) != 0) return failure<void>(errno);
  return {};
}

bool is_folder(const Path& path) {
  Result<PlacedPath> placed = PlacedPath::place(path);
  if (!placed) return false;
  struct stat st;
  return ::fstatat(placed.value().dir(), placed.value().name().c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool is_symbolic_link(const Path& path) {
  Result<PlacedPath> placed = PlacedPath::place(path);
  if (!placed) return false;
  struct stat st;
  return ::fstatat(placed.value().dir(), placed.value().name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

Result<void> copy_file_over(const Path& from, const Path& to) {
  Result<PlacedPath> placed_source = PlacedPath::place(from);
  if (!placed_source) return Result<void>::failure(placed_source.error());
  Result<PlacedPath> placed_target = PlacedPath::place(to);
  if (!placed_target) return Result<void>::failure(placed_target.error());
  const PlacedPath& source = placed_source.value();
  const PlacedPath& target = placed_target.value();
  // A path ending in a separator names a folder.
  if (target.trailing_separator() || target.leaf().empty()) return failure<void>(EISDIR);

  // Non-blocking, so that a pipe put where the file was cannot hang the open.
  Fd in(open_at(source.dir(), source.name().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return failure<void>(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return failure<void>(errno);
  if (S_ISDIR(st.st_mode)) return failure<void>(EISDIR);
  if (!S_ISREG(st.st_mode))
    return Result<void>::failure(FsError::simple(ErrorKind::InvalidInput, "the source is not a regular file"));

  if (int code = check_target(target)) return failure<void>(code);

  // Private and writable until complete; the source's mode comes last. A
  // temporary left by an earlier run is removed rather than written into:
  // it may carry other permissions or further hard links.
  const std::string temp = target.sibling(temp_copy_name(target.leaf()));
  constexpr int temp_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd out(open_at(target.dir(), temp.c_str(), temp_flags, 0600));
  if (!out.valid() && errno == EEXIST && ::unlinkat(target.dir(), temp.c_str(), 0) == 0)
    out = Fd(open_at(target.dir(), temp.c_str(), temp_flags, 0600));
  if (!out.valid()) return failure<void>(errno);

  int code = copy_data(in.get(), out.get(), st.st_size);
  if (code == 0 && ::fchmod(out.get(), st.st_mode & 0777) != 0) code = errno;
  if (code == 0) {
    // The time read before the data: if the source changes during the copy,
    // the target looks older and the next run copies it again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) code = errno;
  }
  // Some file systems report a failed write only when the file is closed.
  if (code == 0 && ::close(out.release()) != 0) code = errno;
  if (code == 0 && ::renameat(target.dir(), temp.c_str(), target.dir(), target.name().c_str()) != 0) code = errno;
  if (code != 0) {
    out.reset();
    ::unlinkat(target.dir(), temp.c_str(), 0);
    return failure<void>(code);
  }
  return {};
}

Result<void> delete_file(const Path& path) {
  Result<PlacedPath> placed = PlacedPath::place(path);
  if (!placed) return Result<void>::failure(placed.error());
  // unlink needs write permission on the folder only, so a read-only file
  // goes like any other.
  if (::unlinkat(placed.value().dir(), placed.value().name().c_str(), 0) != 0) return failure<void>(errno);
  return {};
}

Result<void> delete_empty_folder(const Path& folder) {
  Result<PlacedPath> placed = PlacedPath::place(folder);
  if (!placed) return Result<void>::failure(placed.error());
  if (::unlinkat(placed.value().dir(), placed.value().name().c_str(), AT_REMOVEDIR) != 0) return failure<void>(errno);
  return {};
}

}  // namespace kelvane
