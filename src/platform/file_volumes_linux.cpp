// The volumes a Linux tree lies on, and the precision of the times each
// keeps: by the volume's type where it tells, else judged from the times
// of the tree's own files and folders (grain_gauge.h).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/file_tree_linux.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::open_at;

namespace {

constexpr unsigned long fuse_magic = 0x65735546;

// The file-system types the program knows, by the number statfs gives: how
// finely each keeps times, and whether its listings give each folder the
// inode number that the folder itself shows (not btrfs, whose subvolumes
// are listed by their own numbers, nor FUSE, network or layered ones, which
// may make them up).
struct KnownType {
  unsigned long magic;
  TimeGrain grain;
  bool listing_gives_identity;
};
constexpr KnownType known_types[] = {
    // Local file systems that keep nanoseconds.
    {0xEF53, TimeGrain::exact, true},       // ext2, ext3, ext4
    {0x58465342, TimeGrain::exact, true},   // xfs
    {0x9123683E, TimeGrain::exact, false},  // btrfs
    {0x01021994, TimeGrain::exact, true},   // tmpfs
    {0x858458F6, TimeGrain::exact, true},   // ramfs
    {0xF2F52010, TimeGrain::exact, true},   // f2fs
    {0x2FC12FC1, TimeGrain::exact, false},  // zfs
    {0xCA451A4E, TimeGrain::exact, false},  // bcachefs
    {0x794C7630, TimeGrain::exact, false},  // overlayfs
    {0x52654973, TimeGrain::exact, true},   // reiserfs
    {0x3153464A, TimeGrain::exact, true},   // jfs
    {0x4D44, TimeGrain::two_seconds, false},     // FAT (msdos, vfat): 2-second steps
    {0x2011BAB0, TimeGrain::ten_ms, false},      // exFAT (the kernel's driver): 10 ms
    {0x5346544E, TimeGrain::hundred_ns, false},  // NTFS (ntfs, ntfs3): 100 ns
    {0x7366746E, TimeGrain::hundred_ns, false},
};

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

namespace linux_fs {

VolumeType volume_type(unsigned long magic, std::string_view fuse_type) {
  for (const KnownType& known : known_types)
    if (known.magic == magic) return VolumeType{known.grain, known.listing_gives_identity};
  // The one FUSE driver that names itself in the mount table; the others
  // (exfat-fuse, ntfs-3g) show only "fuseblk" or "fuse".
  if (magic == fuse_magic && fuse_type == "fuse.fusefat") return VolumeType{TimeGrain::two_seconds, false};
  // Network shares (whose server keeps what its own disk keeps) and file
  // systems not named above.
  return VolumeType{};
}

bool is_remote_type(unsigned long magic, std::string_view fuse_type) {
  // Kernel clients of network file systems.
  constexpr unsigned long remote_magics[] = {
      0x6969,      // NFS
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2, SMB3
      0x517B,      // SMB (the old client)
      0x5346414F,  // AFS (OpenAFS)
      0x6B414653,  // AFS (the kernel's kAFS)
      0x00C36400,  // Ceph
      0x01021997,  // 9P (virtual machines' shares, WSL)
      0x73757245,  // Coda
      0x564C,      // NCP
  };
  for (unsigned long known : remote_magics)
    if (known == magic) return true;
  if (magic != fuse_magic) return false;
  // FUSE drivers that reach their files over a network, by the name the
  // mount table gives them ("fuse.sshfs").
  constexpr std::string_view remote_fuse[] = {
      "fuse.sshfs",   "fuse.rclone",   "fuse.s3fs",      "fuse.gcsfuse",    "fuse.glusterfs", "fuse.ceph-fuse",
      "fuse.cephfs",  "fuse.juicefs",  "fuse.smbnetfs",  "fuse.curlftpfs",  "fuse.davfs",     "fuse.goofys",
      "fuse.blobfuse", "fuse.blobfuse2", "fuse.afpfs",   "fuse.afpfs-ng",   "fuse.gvfsd-fuse", "fuse.moosefs",
      "fuse.mfs",     "fuse.lizardfs", "fuse.seaweedfs", "fuse.onedriver",  "fuse.nfs",       "fuse.fuse-nfs",
  };
  for (std::string_view known : remote_fuse)
    if (known == fuse_type) return true;
  return false;
}

}  // namespace linux_fs

bool FileTree::on_remote_volume() { return state_->on_remote_volume(); }

bool FileTree::State::on_remote_volume() {
  if (remote) return *remote;
  Result<int> root_folder = root_dir();
  if (!root_folder) return false;  // asked again once the root is there
  struct statfs fs;
  if (::fstatfs(root_folder.value(), &fs) != 0) return false;
  const auto magic = static_cast<unsigned long>(fs.f_type);
  std::string type;
  if (magic == fuse_magic) {
    const std::vector<Mount> mounts = read_mounts();
    // The last entry of a device is the mount on top.
    for (std::size_t i = mounts.size(); i-- > 0;)
      if (mounts[i].device == static_cast<dev_t>(root_id.volume)) {
        type = mounts[i].type;
        break;
      }
  }
  remote = linux_fs::is_remote_type(magic, type);
  return *remote;
}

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
    const std::string_view type = fuse_type(magic, static_cast<dev_t>(root_id.volume));
    own.known = linux_fs::volume_type(magic, type).grain;
    own.remote = linux_fs::is_remote_type(magic, type);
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
    volume.known = linux_fs::volume_type(magic, mount.type).grain;
    volume.remote = linux_fs::is_remote_type(magic, mount.type);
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
  return volume.known == TimeGrain::exact || volume.remote;
}

}  // namespace kelvane
