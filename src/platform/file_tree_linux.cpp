#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/file_tree_linux.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::last_error;
using linux_fs::open_at;
using linux_fs::os_error;

namespace {

// How much of a long root path one open takes at a time.
constexpr std::size_t piece_limit = PATH_MAX / 2;

// Opens the folder at a path of any length, following links as the kernel
// would when resolving the path whole: a root deeper than the kernel's path
// limit is opened piece by piece.
int open_folder_by_path(std::string_view folder, int flags) {
  if (folder.size() < PATH_MAX) return open_at(AT_FDCWD, std::string(folder).c_str(), flags);
  Fd current;
  int at = AT_FDCWD;
  std::size_t pos = 0;
  while (pos < folder.size()) {
    std::size_t end = folder.size();
    if (end - pos > piece_limit) {
      std::size_t cut = folder.rfind('/', pos + piece_limit);
      if (cut == std::string_view::npos || cut < pos) {
        errno = ENAMETOOLONG;
        return -1;
      }
      // A piece that is only the leading "/" of an absolute path keeps it.
      end = cut == pos ? pos + 1 : cut;
    }
    int fd = open_at(at, std::string(folder.substr(pos, end - pos)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    current = Fd(fd);
    at = fd;
    pos = end;
    while (pos < folder.size() && folder[pos] == '/') ++pos;
  }
  if (!current.valid()) {
    errno = ENOENT;
    return -1;
  }
  if ((flags & O_PATH) != 0) return current.release();
  return open_at(current.get(), ".", flags);
}

// Creates a folder and its missing ancestors by path, links followed, as
// for a job's target that does not exist yet. mode is the folder's own;
// ancestors get the usual 0777 (narrowed by the umask).
Result<void> make_folder_chain(const std::string& path, mode_t mode) {
  std::vector<std::string> missing;
  std::string current = path;
  while (!current.empty()) {
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    if (::mkdir(current.c_str(), missing.empty() ? mode : 0777) == 0 || errno == EEXIST) break;
    if (errno != ENOENT) return failure(last_error());
    missing.push_back(current);
    std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) break;
    current.resize(slash == 0 ? 1 : slash);
  }
  for (std::size_t i = missing.size(); i-- > 0;) {
    if (::mkdir(missing[i].c_str(), i == 0 ? mode : 0777) != 0 && errno != EEXIST) return failure(last_error());
  }
  return {};
}

FsError kept_out_error() {
  return FsError::simple(ErrorKind::InvalidInput, "a folder on the way is the job's other folder");
}

FsError parent_component_error() {
  return FsError::simple(ErrorKind::InvalidInput, "a path below the folder names a parent folder");
}

}  // namespace

FsError link_on_the_way() {
  return FsError::simple(ErrorKind::NotADirectory, "a folder on the way is a symbolic link");
}

// ---------------------------------------------------------------------------

Result<int> FileTree::State::root_dir() {
  if (root_fd.valid()) return root_fd.get();
  if (root.find('\0') != Path::npos)
    return failure(FsError::simple(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  int fd = open_folder_by_path(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(last_error());
  root_fd = Fd(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0) root_id = linux_fs::id_of(st);
  return fd;
}

Result<int> FileTree::State::open_level(int parent, const std::string& name) {
  int fd = open_at(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    Fd owned(fd);
    if (kept_out) {
      struct stat st;
      if (::fstat(fd, &st) != 0) return failure(last_error());
      if (linux_fs::id_of(st) == *kept_out)
        return failure(kept_out_error());
    }
    return owned.release();
  }
  int code = errno;
  if (code == ENOTDIR || code == ELOOP) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return failure(link_on_the_way());
  }
  return failure(os_error(code));
}

Result<int> FileTree::State::folder(PathView relative_folder) {
  // Runs of files in one folder ask for it again and again: the chain's
  // end is still that folder.
  if (reached_valid && relative_folder == reached && root_fd.valid()) return chain_folder(chain.depth());
  reached_valid = false;
  std::vector<PathView>& components = components_scratch;
  if (!split_components(relative_folder, components)) return failure(parent_component_error());
  Result<int> at = root_dir();
  if (!at) return at;
  std::size_t shared = 0;
  while (shared < chain.depth() && shared < components.size() && chain.name(shared + 1) == components[shared])
    ++shared;
  drop_chain(shared);
  for (std::size_t depth = shared; depth < components.size(); ++depth) {
    Result<int> opened = descend(std::string(components[depth]));
    if (!opened) return opened;
  }
  Result<int> end = chain_folder(chain.depth());
  if (end) {
    reached.assign(relative_folder);
    reached_valid = true;
  }
  return end;
}

Result<int> FileTree::State::descend(std::string name) {
  Result<int> parent = chain_folder(chain.depth());
  if (!parent) return parent;
  Result<int> opened = open_level(parent.value(), name);
  if (!opened) return opened;
  chain.push(std::move(name), Fd(opened.value()));
  return opened;
}

Result<int> FileTree::State::chain_folder(std::size_t depth) {
  Result<int> root_folder = root_dir();
  if (!root_folder || depth == 0) return root_folder;
  return chain.at(depth, root_folder.value(),
                  [this](int parent, const std::string& name) { return open_level(parent, name); });
}

void FileTree::State::drop_chain(std::size_t depth) {
  if (chain.depth() > depth) reached_valid = false;
  chain.drop(depth);
}

// ---------------------------------------------------------------------------

FileTree::FileTree(Path root) : state_(std::make_unique<State>(std::move(root))) {}

FileTree::~FileTree() = default;

const Path& FileTree::root() const { return state_->root; }

Result<int> FileTree::State::entry(PathView relative, const char*& name) {
  PathView folder_part, leaf;
  split_leaf(relative, folder_part, leaf);
  Result<int> found = folder(folder_part);
  leaf_scratch.assign(leaf);
  name = leaf_scratch.c_str();
  return found;
}

Result<FileStamp> FileTree::stamp(PathView relative) {
  struct stat st;
  if (relative.empty()) {
    Result<int> root = state_->root_dir();
    // A root that is no folder has a stamp all the same.
    if (!root) return stamp_of(state_->root);
    if (::fstat(root.value(), &st) != 0) return failure(last_error());
    return linux_fs::stamp_of_stat(st);
  }
  const char* name = nullptr;
  Result<int> folder = state_->entry(relative, name);
  if (!folder) return failure(folder.error());
  if (::fstatat(folder.value(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  return linux_fs::stamp_of_stat(st);
}

Result<FileTime> FileTree::modified_time(PathView relative) {
  const char* name = nullptr;
  Result<int> folder = state_->entry(relative, name);
  if (!folder) return failure(folder.error());
  struct stat st;
  if (::fstatat(folder.value(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(last_error());
  // The walk lists regular files only; anything else here was put in the
  // place of one since.
  if (!S_ISREG(st.st_mode)) return failure(FsError::simple(ErrorKind::InvalidInput, "not a regular file"));
  if (state_->keep_reads) {
    State::LastRead& last = state_->last_read;
    last.relative.assign(relative);
    last.modified = linux_fs::time_of(st.st_mtim);
    last.accessed = linux_fs::time_of(st.st_atim);
    last.changed = linux_fs::time_of(st.st_ctim);
    last.size = static_cast<std::uint64_t>(st.st_size);
    last.valid = true;
    last.sampled = false;
  }
  return linux_fs::time_of(st.st_mtim);
}

Result<std::uint64_t> FileTree::file_size(PathView relative) {
  State::LastRead& last = state_->last_read;
  if (last.valid && PathView(last.relative) == relative) return last.size;
  // Asked once, asked again for the files to come: their reads keep it.
  state_->keep_reads = true;
  if (Result<FileTime> read = modified_time(relative); !read) return failure(read.error());
  return last.size;
}

namespace {

constexpr unsigned long fuse_magic = 0x65735546;

// The grain a volume's type tells, if it tells one. fuse_type is the type
// the mount table gives a FUSE mount ("fuse.fusefat"); the kernel's own
// answer says only that it is FUSE.
std::optional<TimeGrain> grain_of_type(unsigned long magic, std::string_view fuse_type) {
  switch (magic) {
    // Local file systems that keep nanoseconds.
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x794C7630:  // overlayfs
    case 0x52654973:  // reiserfs
    case 0x3153464A:  // jfs
      return TimeGrain::exact;
    case 0x4D44:  // FAT (msdos, vfat): 2-second steps
      return TimeGrain::two_seconds;
    case 0x2011BAB0:  // exFAT (the kernel's driver): 10 ms
      return TimeGrain::ten_ms;
    case 0x5346544E:  // NTFS (ntfs, ntfs3): 100 ns
    case 0x7366746E:
      return TimeGrain::hundred_ns;
    case fuse_magic:
      // The one FUSE driver that names itself in the mount table; the
      // others (exfat-fuse, ntfs-3g) show only "fuseblk" or "fuse".
      if (fuse_type == "fuse.fusefat") return TimeGrain::two_seconds;
      return std::nullopt;
    default:
      // Network shares (whose server keeps what its own disk keeps) and
      // file systems not named above.
      return std::nullopt;
  }
}

struct Mount {
  std::string point;
  dev_t device;
  std::string type;
};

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

// The process's mount table; empty when it cannot be read.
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
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) continue;
    mounts.push_back(Mount{unescape_mount_field(fields[4]), makedev(major, minor), std::string(fields[dash + 1])});
  }
  return mounts;
}

// The path of an open folder as the kernel names it; empty when unknown.
std::string real_path_of(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// A folder's own times are stamped by its volume whenever an entry in it
// comes, goes or is renamed.
void sample_folder(GrainGauge& gauge, const struct stat& st) {
  gauge.stamped(linux_fs::time_of(st.st_mtim));
  gauge.stamped(linux_fs::time_of(st.st_ctim));
  gauge.held(linux_fs::time_of(st.st_atim));
}

}  // namespace

bool FileTree::State::find_volumes() {
  if (volumes_found) return true;
  Result<int> root_folder = root_dir();
  if (!root_folder) return false;  // nothing there to compare yet; asked again later
  volumes_found = true;
  struct statfs fs;
  const bool root_known = ::fstatfs(root_folder.value(), &fs) == 0;
  const std::vector<Mount> mounts = read_mounts();
  auto fuse_type = [&](unsigned long magic, dev_t device) -> std::string_view {
    if (magic != fuse_magic) return {};
    // The last entry of a device is the mount on top.
    for (std::size_t i = mounts.size(); i-- > 0;)
      if (mounts[i].device == device) return mounts[i].type;
    return {};
  };
  Volume& own = volumes.emplace_back();
  if (root_known) {
    const auto magic = static_cast<unsigned long>(fs.f_type);
    own.known = grain_of_type(magic, fuse_type(magic, static_cast<dev_t>(root_id.volume)));
    struct stat st;
    if (!own.known && ::fstat(root_folder.value(), &st) == 0) sample_folder(own.gauge, st);
  } else {
    own.known = TimeGrain::exact;
  }
  keep_reads = own.known != TimeGrain::exact;
  // Volumes mounted below the root: a drive's folder inside the target.
  const std::string real = real_path_of(root_folder.value());
  if (real.empty() || mounts.empty()) {
    uniform_grain = own.known;
    return true;
  }
  const std::string prefix = real == "/" ? real : real + "/";
  for (const Mount& mount : mounts) {
    if (mount.point.size() <= prefix.size() || mount.point.compare(0, prefix.size(), prefix) != 0) continue;
    std::string top = mount.point.substr(prefix.size());
    struct stat top_st;
    struct statfs top_fs;
    if (::stat(mount.point.c_str(), &top_st) != 0 || ::statfs(mount.point.c_str(), &top_fs) != 0) continue;
    // A later entry for the same folder is mounted over the earlier one.
    auto same = std::find_if(volumes.begin() + 1, volumes.end(), [&](const Volume& v) { return v.top == top; });
    Volume& volume = same != volumes.end() ? *same : volumes.emplace_back();
    volume = Volume{};
    volume.top = std::move(top);
    const auto magic = static_cast<unsigned long>(top_fs.f_type);
    volume.known = grain_of_type(magic, mount.type);
    if (!volume.known) sample_folder(volume.gauge, top_st);
    if (volume.known != TimeGrain::exact) keep_reads = true;
  }
  if (volumes.size() == 1) uniform_grain = volumes.front().known;
  return true;
}

FileTree::State::Volume& FileTree::State::volume_at(PathView relative) {
  Volume* best = &volumes.front();
  for (std::size_t i = 1; i < volumes.size(); ++i) {
    const std::string& top = volumes[i].top;
    if (top.size() <= best->top.size() || relative.size() < top.size() || relative.compare(0, top.size(), top) != 0)
      continue;
    if (relative.size() == top.size() || relative[top.size()] == '/') best = &volumes[i];
  }
  return *best;
}

TimeGrain FileTree::time_grain() { return time_grain_at(PathView()); }

TimeGrain FileTree::time_grain_at(PathView relative) {
  State& s = *state_;
  if (s.uniform_grain) return *s.uniform_grain;
  if (!s.find_volumes()) return TimeGrain::exact;
  State::Volume& volume = s.volume_at(relative);
  if (volume.known) return *volume.known;
  State::LastRead& last = s.last_read;
  if (last.valid && !last.sampled && PathView(last.relative) == relative) {
    last.sampled = true;
    volume.gauge.file_times(last.modified, last.accessed, last.changed);
  }
  if (!relative.empty()) {
    // The file's folder, which the chain reached for the file's read.
    const PathView folder = parent_path(relative);
    if (PathView(volume.last_folder) != folder && volume.sampled_folders.emplace(folder).second) {
      volume.last_folder.assign(folder);
      struct stat st;
      if (Result<int> fd = s.folder(folder); fd && ::fstat(fd.value(), &st) == 0) sample_folder(volume.gauge, st);
    }
  }
  return volume.gauge.grain();
}

bool FileTree::State::keeps_times_exactly(PathView relative) {
  if (!find_volumes()) return false;
  const Volume& volume = volume_at(relative);
  return volume.known == TimeGrain::exact;
}

bool FileTree::contains(const Path& path) {
  Result<int> root = state_->root_dir();
  if (!root) return false;
  struct stat st;
  Fd current(open_folder_by_path(path, O_PATH | O_CLOEXEC));
  if (!current.valid() || ::fstat(current.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // A file: start from the folder its path names.
    std::size_t slash = path.rfind('/');
    std::string folder = slash == Path::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    current = Fd(open_folder_by_path(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid() || ::fstat(current.get(), &st) != 0) return false;
  }
  const FileId root_id = state_->root_id;
  // Up through ".." to the top, where a folder is its own parent.
  for (int level = 0; level < 4096; ++level) {
    if (linux_fs::id_of(st) == root_id) return true;
    Fd parent(open_at(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.valid() || ::fstat(parent.get(), &up) != 0) return false;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false;
    current = std::move(parent);
    st = up;
  }
  return false;
}

Result<void> FileTree::make_folders(PathView relative, FileTree& modes_from) {
  State& s = *state_;
  // Never wider than the source's folder; the owner keeps the right to fill
  // it, or the copies that follow could not go in.
  auto mode_for = [&](PathView source_folder) -> mode_t {
    if (&modes_from == this) return 0700;
    Result<int> fd = modes_from.state_->folder(source_folder);
    struct stat st;
    if (!fd || ::fstat(fd.value(), &st) != 0) return 0700;
    return (st.st_mode & 0777) | 0700;
  };
  Result<int> root = s.root_dir();
  if (!root) {
    if (root.error().kind != ErrorKind::NotFound) return failure(root.error());
    if (Result<void> made = make_folder_chain(s.root, mode_for(PathView())); !made) return made;
    root = s.root_dir();
    if (!root) return failure(root.error());
  }
  Result<int> reached = s.folder(relative);
  if (reached) return {};
  const FsError& why = reached.error();
  if (why.form != FsError::Form::Os || why.code != ENOENT) return failure(why);
  // The chain now ends at the deepest folder that exists; the rest is made,
  // each with the mode of its source folder, read before anything is made.
  std::vector<PathView> components;
  (void)split_components(relative, components);
  const std::size_t existing = s.chain_depth();
  auto prefix = [&](std::size_t count) {
    const std::string_view& last = components[count - 1];
    return relative.substr(0, static_cast<std::size_t>(last.data() + last.size() - relative.data()));
  };
  std::vector<mode_t> modes;
  for (std::size_t depth = existing; depth < components.size(); ++depth) modes.push_back(mode_for(prefix(depth + 1)));
  for (std::size_t depth = existing; depth < components.size(); ++depth) {
    Result<int> parent = s.chain_folder(depth);
    if (!parent) return failure(parent.error());
    const std::string name(components[depth]);
    if (::mkdirat(parent.value(), name.c_str(), modes[depth - existing]) != 0 && errno != EEXIST)
      return failure(last_error());
    Result<int> opened = s.descend(name);
    if (!opened) return failure(opened.error());
  }
  return {};
}

Result<void> FileTree::remove_file(PathView relative) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = s.folder(folder_part);
  if (!folder) return failure(folder.error());
  // unlink needs write permission on the folder only, so a read-only file
  // goes like any other; a folder is refused (EISDIR), a link goes itself.
  Result<void> outcome;
  if (::unlinkat(folder.value(), std::string(name).c_str(), 0) != 0) outcome = failure(last_error());
  // Prune the folders the removal emptied, never the root itself.
  for (std::size_t depth = s.chain_depth(); depth > 0; --depth) {
    Result<int> parent = s.chain_folder(depth - 1);
    if (!parent) break;
    if (::unlinkat(parent.value(), s.chain_name(depth).c_str(), AT_REMOVEDIR) != 0) break;
    s.drop_chain(depth - 1);
  }
  return outcome;
}

Result<void> FileTree::rename_entry(PathView relative, PathView new_name) {
  State& s = *state_;
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  Result<int> folder = s.folder(folder_part);
  if (!folder) return failure(folder.error());
  // Not RENAME_NOREPLACE: the new spelling names this very entry already,
  // so the system would refuse it. The folder takes both for one name, so
  // nothing else can be replaced. (exFAT and FAT drivers rename in place.)
  const std::string from(name), to(new_name);
  if (::renameat(folder.value(), from.c_str(), folder.value(), to.c_str()) != 0) return failure(last_error());
  return {};
}

// Linux tells an entry's own spelling only through a listing of its folder.
Result<Path> FileTree::held_name(PathView) { return failure(FsError::bare(ErrorKind::Unsupported)); }

void FileTree::remove_leftovers() {
  State& s = *state_;
  for (const std::string& relative : s.leftovers) {
    PathView folder_part, name;
    split_leaf(relative, folder_part, name);
    Result<int> folder = s.folder(folder_part);
    if (!folder) continue;
    const std::string leaf(name);
    Fd file(open_at(folder.value(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0) continue;
    // Ours beyond doubt: a file of this user in the temporaries' form that
    // no copy holds any longer (every copy locks its temporary until it is
    // done with it).
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)::unlinkat(folder.value(), leaf.c_str(), 0);
  }
  s.leftovers.clear();
}

Result<FileStamp> stamp_of(const Path& path) {
  Fd fd(open_folder_by_path(path, O_PATH | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return failure(last_error());
  return linux_fs::stamp_of_stat(st);
}

}  // namespace kelvane
