// The volumes a Linux tree lies on, and the precision of the times each
// keeps: by the volume's type where it tells, else judged from the times
// of the tree's own files and folders (grain_gauge.h).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "platform/file_tree_linux.h"
#include "platform/mount_table_linux.h"
#include "platform/temp_name.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::Mount;
using linux_fs::open_at;
using linux_fs::read_mounts;
using linux_fs::real_path_of;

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

// A folder's modification time is stamped by its volume whenever an entry
// in it comes, goes or is renamed, but tools set it too (cp -a, rsync -a,
// an unzip leave their source's): only its change time, which no tool can
// set, is the volume's own, and only where the volume keeps it apart from
// the modification time (exfat-fuse shows the one for both).
void sample_folder(GrainGauge& gauge, const struct stat& st) {
  gauge.file_times(linux_fs::time_of(st.st_mtim), linux_fs::time_of(st.st_atim), linux_fs::time_of(st.st_ctim));
}

// The file system a volume's boot sector names, read without writing where
// this process may read the device or disk image: "EXFAT   " or "NTFS    "
// at byte 3, a FAT type at byte 54 (FAT12, FAT16) or 82 (FAT32). The one
// way the program tells what a FUSE driver serves from a device (the mount
// table says only fuseblk or fuse).
enum class BootSector { unknown, fat, exfat, ntfs };

BootSector boot_sector_of(const std::string& device) {
  if (device.empty() || device.front() != '/') return BootSector::unknown;
  Fd disk(open_at(AT_FDCWD, device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!disk.valid()) return BootSector::unknown;
  struct stat st;
  if (::fstat(disk.get(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return BootSector::unknown;
  char sector[90];
  ssize_t count;
  do {
    count = ::pread(disk.get(), sector, sizeof sector, 0);
  } while (count < 0 && errno == EINTR);
  if (count != static_cast<ssize_t>(sizeof sector)) return BootSector::unknown;
  const std::string_view bytes(sector, sizeof sector);
  if (bytes.substr(3, 8) == "EXFAT   ") return BootSector::exfat;
  if (bytes.substr(3, 8) == "NTFS    ") return BootSector::ntfs;
  if (bytes.substr(54, 3) == "FAT" || bytes.substr(82, 5) == "FAT32") return BootSector::fat;
  return BootSector::unknown;
}

// The grain of a volume a FUSE driver serves from a device or an image, by
// its boot sector: exfat-fuse keeps whole seconds, ntfs-3g 100 ns. A device
// that cannot be read tells nothing, and the volume is judged from its own
// times.
std::optional<TimeGrain> grain_of_device(const std::string& device) {
  switch (boot_sector_of(device)) {
    case BootSector::exfat: return TimeGrain::second;
    case BootSector::ntfs: return TimeGrain::hundred_ns;
    case BootSector::fat: return TimeGrain::two_seconds;
    case BootSector::unknown: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

namespace linux_fs {

VolumeType volume_type(unsigned long magic, std::string_view fuse_type) {
  for (const KnownType& known : known_types)
    if (known.magic == magic) return VolumeType{known.grain, std::nullopt, known.listing_gives_identity};
  // The one FUSE driver that names itself in the mount table; the others
  // (exfat-fuse, ntfs-3g) show only "fuseblk" or "fuse".
  if (magic == fuse_magic && fuse_type == "fuse.fusefat")
    return VolumeType{TimeGrain::two_seconds, std::nullopt, false};
  // sshfs speaks version 3 of SFTP, whose times are whole seconds: what its
  // server's disk keeps coarser than that, its stamps tell.
  if (magic == fuse_magic && fuse_type == "fuse.sshfs") return VolumeType{std::nullopt, TimeGrain::second, false};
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

std::optional<unsigned long> FileTree::State::root_file_system() {
  if (root_magic) return root_magic;
  Result<int> root_folder = root_dir();
  struct statfs fs;
  // Asked again once the root is there.
  if (!root_folder || ::fstatfs(root_folder.value(), &fs) != 0) return std::nullopt;
  root_magic = static_cast<unsigned long>(fs.f_type);
  return root_magic;
}

bool FileTree::State::on_remote_volume() {
  if (remote) return *remote;
  const std::optional<unsigned long> root_type = root_file_system();
  if (!root_type) return false;
  const unsigned long magic = *root_type;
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
  const std::optional<unsigned long> root_type = root_file_system();
  const bool root_known = root_type.has_value();
  const std::vector<Mount> mounts = read_mounts();
  auto mount_of = [&](unsigned long magic, dev_t device) -> const Mount* {
    if (magic != fuse_magic) return nullptr;
    // The last entry of a device is the mount on top.
    for (std::size_t i = mounts.size(); i-- > 0;)
      if (mounts[i].device == device) return &mounts[i];
    return nullptr;
  };
  // The grain the volume's type tells, or else what its protocol carries
  // at finest, for its gauge.
  auto judge = [](Volume& volume, unsigned long magic, const Mount* mount) {
    const linux_fs::VolumeType type = linux_fs::volume_type(magic, mount ? mount->type : std::string_view());
    volume.known = type.grain;
    if (!volume.known && mount && (mount->type == "fuseblk" || mount->type == "fuse"))
      volume.known = grain_of_device(mount->source);
    if (!volume.known && type.finest) volume.gauge.keeps_no_finer_than(*type.finest);
  };
  Volume& own = volumes.emplace_back();
  if (root_known) {
    const unsigned long magic = *root_type;
    const Mount* mount = mount_of(magic, static_cast<dev_t>(root_id.volume));
    judge(own, magic, mount);
    own.remote = linux_fs::is_remote_type(magic, mount ? mount->type : std::string_view());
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
    if (!uniform_grain) changes_wanted->store(true);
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
    judge(volume, magic, magic == fuse_magic ? &mount : nullptr);
    volume.remote = linux_fs::is_remote_type(magic, mount.type);
    if (!volume.known) sample_folder(volume.gauge, top_st);
    if (volume.known != TimeGrain::exact) keep_reads = true;
  }
  if (volumes.size() == 1) uniform_grain = volumes.front().known;
  // From now on copies on other threads tell what they see (changed_folder).
  if (!uniform_grain) changes_wanted->store(true);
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
  // The folders this run changed show the volume's stamps of those
  // changes, read now that they are wanted: once each, as they are now.
  if (!s.changed_folders.empty()) s.sample_changed(volume);
  if (!relative.empty() && !volume.gauge.settled()) {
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

namespace {

// Mounts whose files the system serves from somewhere it does not tell by
// identity: their device is their own, and their inode numbers, where they
// keep any, are another system's. (fuseblk, a FUSE driver of a block
// device such as exfat-fuse or ntfs-3g, is a volume of its own.)
bool serves_from_elsewhere(std::string_view type) {
  if (type == "fuse" || type.starts_with("fuse.")) return true;
  constexpr std::string_view network[] = {"nfs",  "nfs4",      "cifs", "smb3",     "smbfs",   "9p",   "ceph",
                                          "afs", "glusterfs", "davfs", "virtiofs", "overlay", "ncpfs"};
  for (std::string_view name : network)
    if (type == name) return true;
  return false;
}

// True when the folder open at from is the one whose identity is target or
// lies below it; levels is then how many folders lie between.
bool climbs_to(int from, const FileId& target, std::size_t& levels) {
  struct stat st;
  if (::fstat(from, &st) != 0) return false;
  Fd current;
  int at = from;
  for (levels = 0; levels < 4096; ++levels) {
    if (linux_fs::id_of(st) == target) return true;
    Fd parent(open_at(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.valid() || ::fstat(parent.get(), &up) != 0) return false;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false;  // the top, where a folder is its own parent
    current = std::move(parent);
    at = current.get();
    st = up;
  }
  return false;
}

// The last count components of a real path ("/a/b/c" and 2: "b/c"); none
// where it has fewer.
std::optional<std::string> last_components(const std::string& real, std::size_t count) {
  std::size_t cut = real.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (cut == 0) return std::nullopt;
    cut = real.rfind('/', cut - 1);
    if (cut == std::string::npos) return std::nullopt;
  }
  if (count != 0 && cut + 1 >= real.size()) return std::nullopt;
  return real.substr(cut + 1);
}

// Where the folder open at folder shows in a view of the folder shown: ""
// for that very folder, "a/b" for one that deep below it; none for a folder
// elsewhere.
std::optional<std::string> place_in_view(int folder, const struct stat& shown) {
  std::size_t levels = 0;
  if (!climbs_to(folder, linux_fs::id_of(shown), levels)) return std::nullopt;
  if (levels == 0) return std::string();
  return last_components(real_path_of(folder), levels);
}

// What a mount that serves from elsewhere was mounted from, as far as its
// entry in the mount table tells: bindfs and its kind name a folder's path
// (then open at shown, its stat in st); a disk image (ntfs-3g, fusefat) or
// a device is a volume of its own; any other source ("host:/export",
// "//server/share", "user@host:", a path that names nothing now) is untold.
enum class Source { folder, volume, untold };

Source source_of(const Mount& mount, Fd& shown, struct stat& st) {
  if (mount.source.empty() || mount.source.front() != '/') return Source::untold;
  shown = Fd(open_at(AT_FDCWD, mount.source.c_str(), O_PATH | O_CLOEXEC));
  if (!shown.valid() || ::fstat(shown.get(), &st) != 0) return Source::untold;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return Source::volume;
  return S_ISDIR(st.st_mode) ? Source::folder : Source::untold;
}

// True when root lies at or below the folder base of the same file system:
// "/a/b" at or below "/a", never below "/ab".
bool root_within(const std::string& root, const std::string& base) {
  if (base == "/") return true;
  return root.starts_with(base) && (root.size() == base.size() || root[base.size()] == '/');
}

// A kernel mount shows real identities, yet the folder it shows may also
// be reached another way: a bind mount of a folder (mount --bind a/b t/v),
// or a second mount of a volume mounted elsewhere too. Where another mount
// of the same file system shows a folder above the one this mount shows,
// that folder is opened there (open at shown, its stat in st) and must be
// the very folder the mount's top is (at, whose stat is top): then it is a
// view of that folder. A volume mounted only here is a volume of its own.
Source bound_source(const std::vector<Mount>& mounts, const Mount& mount, const struct stat& top, Fd& shown,
                    struct stat& st) {
  const Mount* base = nullptr;
  for (const Mount& other : mounts) {
    if (other.device != mount.device || other.point == mount.point || !root_within(mount.root, other.root)) continue;
    if (!base || other.root.size() > base->root.size()) base = &other;
  }
  if (!base) return Source::volume;
  std::string below = base->root == "/" ? mount.root : mount.root.substr(base->root.size());
  if (below == "/") below.clear();
  const std::string path = base->point == "/" ? (below.empty() ? "/" : below) : base->point + below;
  shown = Fd(open_at(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!shown.valid() || ::fstat(shown.get(), &st) != 0) return Source::volume;
  if (st.st_dev != top.st_dev || st.st_ino != top.st_ino) return Source::volume;
  return Source::folder;
}

using MountListing = FileTree::State::MountListing;

// The names and types of what the folder open at fd holds, by name; the
// temporaries of copies, which come and go, left out. False where the folder
// cannot be read. Nothing below is opened: a view's entries are not looked
// at through it (a view of its own folder would ask itself).
bool read_listing(int fd, MountListing& out) {
  Fd folder(open_at(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::getdents64(folder.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    for (ssize_t offset = 0; offset < count;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (is_temp_name(PathView(name))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      out.entries.push_back(MountListing::Entry{name, type});
    }
  }
  std::sort(out.entries.begin(), out.entries.end(),
            [](const MountListing::Entry& a, const MountListing::Entry& b) { return a.name < b.name; });
  return true;
}

bool same_listings(const MountListing& a, const MountListing& b) {
  return std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                    [](const MountListing::Entry& x, const MountListing::Entry& y) { return x.name == y.name && x.type == y.type; });
}

// The folder at the relative path below the folder open at fd, a component
// at a time, never through a link.
Fd open_below(int fd, const std::string& relative) {
  Fd current;
  int at = fd;
  for (std::size_t begin = 0; begin < relative.size();) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    Fd next(open_at(at, relative.substr(begin, end - begin).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return Fd();
    current = std::move(next);
    at = current.get();
    begin = end + 1;
  }
  return current;
}

}  // namespace

const std::vector<Mount>& FileTree::State::mounts() {
  if (!mount_table_read) {
    mount_table = read_mounts();
    mount_table_read = true;
  }
  return mount_table;
}

const Mount* FileTree::State::mount_at(PathView relative) {
  Result<int> root_folder = root_dir();
  if (!root_folder) return nullptr;
  const std::string real = real_path_of(root_folder.value());
  if (real.empty()) return nullptr;
  const std::string point = (real == "/" ? real : real + "/") + std::string(relative);
  const Mount* mount = nullptr;
  for (const Mount& m : mounts())
    if (m.point == point) mount = &m;  // the last one lies on top
  return mount;
}

const std::vector<MountListing>& FileTree::State::listings_up() {
  if (listings_up_read) return listings_up_;
  listings_up_read = true;
  listings_up_.clear();
  Result<int> root_folder = root_dir();
  struct stat st;
  if (!root_folder || ::fstat(root_folder.value(), &st) != 0) return listings_up_;
  Fd current;
  int at = root_folder.value();
  for (std::size_t level = 0; level < 4096; ++level) {
    MountListing listed;
    if (!read_listing(at, listed)) break;
    listings_up_.push_back(std::move(listed));
    Fd parent(open_at(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.valid() || ::fstat(parent.get(), &up) != 0) break;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) break;  // the top
    current = std::move(parent);
    at = current.get();
    st = up;
  }
  return listings_up_;
}

bool FileTree::State::judge_mount(PathView relative, int folder) {
  const Mount* mount = mount_at(relative);
  if (!mount) return false;
  const bool elsewhere = serves_from_elsewhere(mount->type);
  State* const trees[] = {this, other};
  auto keep = [&](const State* tree, std::string path, bool by_listing) {
    std::optional<ViewOf> shows;
    if (tree == this)
      shows = by_listing ? ViewOf::this_roots_listing : ViewOf::this_root;
    else if (by_listing)
      shows = ViewOf::other_roots_listing;
    kept_out_paths.push_back(KeptOutPath{std::move(path), shows});
  };
  Fd shown;
  struct stat st, top;
  if (!elsewhere && ::fstat(folder, &top) != 0) return false;
  switch (elsewhere ? source_of(*mount, shown, st) : bound_source(mounts(), *mount, top, shown, st)) {
    case Source::volume:
      return false;
    case Source::folder:
      // A view of either root or of a folder inside it shows nothing but
      // that tree's files; one of a folder above a root shows the root
      // below the view, as deep as the root lies below the folder.
      for (State* tree : trees) {
        std::size_t levels = 0;
        if (tree && tree->root_dir() && climbs_to(shown.get(), tree->root_id, levels)) {
          keep(tree, std::string(relative), false);
          return false;
        }
      }
      for (State* tree : trees) {
        if (!tree) continue;
        Result<int> tree_root = tree->root_dir();
        if (!tree_root) continue;
        if (std::optional<std::string> place = place_in_view(tree_root.value(), st); place && !place->empty())
          keep(tree, std::string(relative) + "/" + *place, false);
      }
      return false;
    case Source::untold:
      break;
  }
  // What the system does not tell, the listing may: a view of a root lists
  // the names the root lists, each of the same type, and a view of a folder
  // above a root lists that folder's, with the root's below it as deep as
  // the root lies. An empty mount is no match: walking it copies and
  // deletes nothing.
  MountListing listed;
  if (!read_listing(folder, listed) || listed.entries.empty()) return true;
  for (State* tree : trees) {
    if (!tree) continue;
    Result<int> tree_root = tree->root_dir();
    if (!tree_root) continue;
    const std::vector<MountListing>& up = tree->listings_up();
    for (std::size_t level = 0; level < up.size(); ++level) {
      if (!same_listings(up[level], listed)) continue;
      if (level == 0) {
        keep(tree, std::string(relative), true);
        return false;
      }
      const std::optional<std::string> place = last_components(real_path_of(tree_root.value()), level);
      if (!place) break;
      Fd there = open_below(folder, *place);
      MountListing listed_there;
      if (there.valid() && read_listing(there.get(), listed_there) && same_listings(up[0], listed_there))
        keep(tree, std::string(relative) + "/" + *place, true);
      break;
    }
  }
  return true;
}

const FileTree::State::KeptOutPath* FileTree::State::kept_out_path_at(PathView relative) const {
  for (const KeptOutPath& kept : kept_out_paths)
    if (relative == PathView(kept.path) || lies_in(relative, kept.path)) return &kept;
  return nullptr;
}

std::optional<Path> FileTree::shown_through(PathView relative, const Path& folder) {
  const Mount* mount = state_->mount_at(relative);
  if (!mount || !serves_from_elsewhere(mount->type)) return std::nullopt;
  Fd shown;
  struct stat st;
  if (source_of(*mount, shown, st) != Source::folder) return std::nullopt;
  Fd held(linux_fs::open_folder_by_path(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) return std::nullopt;
  const std::optional<std::string> place = place_in_view(held.get(), st);
  if (!place) return std::nullopt;
  return place->empty() ? Path(relative) : Path(relative) + "/" + *place;
}

void FileTree::State::changed_folder(PathView relative) {
  if (is_view) {
    if (changes_wanted->load()) changed.paths.emplace_back(relative);
    return;
  }
  // Kept also while the volumes are not known yet: another thread's copy
  // may be taken in before the first look at them.
  if (volumes_found && (uniform_grain || volume_at(relative).known)) return;
  changed_folders.emplace(parent_path(relative));
}

void FileTree::State::sample_changed(const Volume& asked) {
  for (auto it = changed_folders.begin(); it != changed_folders.end();) {
    Volume& volume = volume_at(*it);
    if (volume.known) {
      it = changed_folders.erase(it);
      continue;
    }
    if (&volume != &asked) {
      ++it;
      continue;
    }
    // Read unless the volume is judged for good; a folder gone since shows
    // nothing.
    struct stat st;
    if (!volume.gauge.settled()) {
      if (Result<int> fd = folder(*it); fd && ::fstat(fd.value(), &st) == 0) {
        volume.gauge.stamped(linux_fs::time_of(st.st_mtim));
        volume.gauge.stamped(linux_fs::time_of(st.st_ctim));
      }
    }
    it = changed_folders.erase(it);
  }
}

bool FileTree::grain_judged(PathView relative) {
  State& s = *state_;
  if (s.uniform_grain) return true;
  if (!s.volumes_found) return false;
  const State::Volume& volume = s.volume_at(relative);
  return volume.known.has_value() || volume.gauge.settled();
}

FileTree::ChangedFolders FileTree::take_changed_folders() { return std::exchange(state_->changed, ChangedFolders{}); }

void FileTree::add_changed_folders(const ChangedFolders& changed) {
  for (const Path& relative : changed.paths) state_->changed_folder(relative);
}

bool FileTree::State::keeps_times_exactly(PathView relative) {
  if (!find_volumes()) return false;
  const Volume& volume = volume_at(relative);
  return volume.known == TimeGrain::exact || volume.remote;
}


bool refuses_windows_names(const Path& folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  const auto magic = static_cast<unsigned long>(fs.f_type);
  if (magic == 0x4D44 || magic == 0x2011BAB0) return true;  // FAT, exFAT
  if (magic != fuse_magic) return false;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  const std::vector<Mount> mounts = read_mounts();
  for (std::size_t i = mounts.size(); i-- > 0;) {
    if (mounts[i].device != st.st_dev) continue;
    if (mounts[i].type == "fuse.fusefat") return true;
    if (mounts[i].type != "fuseblk") return false;
    const BootSector sector = boot_sector_of(mounts[i].source);
    return sector == BootSector::fat || sector == BootSector::exfat;
  }
  return false;
}

}  // namespace kelvane
