/*
 * Puts file systems under folders for tests: FUSE volumes made in image files, bind mounts, bindfs
 * views and sshfs views. A volume is checked for its tools, formatted, given a loop device if it
 * is exfat, and mounted by a child process whose id and log the object keeps. Teardown runs the
 * other way: unmount, wait for the child, detach the device, then delete the folder.
 * /proc/self/mountinfo decides whether a volume is mounted, and /sys/block which image a loop
 * device holds. What the machine lacks mostly comes back as text, while a step that breaks later
 * throws.
 */
#include "support/fuse_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/system_tool.h"

namespace kelvane::testing {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Each volume's folder names the test process that made it, so that a later
// make() can tell the leftovers of a process that died from the volumes of
// tests running now.
constexpr std::string_view folder_prefix = "kelvane-volume-";

// The step of the polling loops here. Each caller tests its condition again afterwards, so a sleep
// cut short by a signal does no harm.
void pause_briefly() {
  // 5,000,000 ns is 5 ms, so a wait of 30 s polls at most about 6000 times.
  struct timespec pause = {0, 5'000'000};
  ::nanosleep(&pause, nullptr);
}

std::string error_text(int error) { return std::strerror(error); }

// One program under the names it may be installed as. Error texts show the first name, whichever
// one is found.
struct Tool {
  std::vector<const char*> names;  // the first one found is used
  const char* package;
};

// A new kind needs a case here, in mount_tool, kind_name and smallest_megabytes. The throw is
// reached only by a value that has no case.
Tool mkfs_tool(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::exfat:
      return {{"mkfs.exfat"}, "exfatprogs"};
    case VolumeKind::fat32:
      return {{"mkfs.fat"}, "dosfstools"};
    case VolumeKind::ntfs:
      return {{"mkntfs"}, "ntfs-3g"};
  }
  throw std::invalid_argument("unknown volume kind");
}

Tool mount_tool(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::exfat:
      return {{"mount.exfat-fuse", "exfat-fuse"}, "exfat-fuse"};
    case VolumeKind::fat32:
      return {{"fusefat"}, "fusefat"};
    case VolumeKind::ntfs:
      return {{"ntfs-3g"}, "ntfs-3g"};
  }
  throw std::invalid_argument("unknown volume kind");
}

const Tool losetup_tool = {{"losetup"}, "mount"};
// fusermount3 is preferred, and fusermount is taken only where the first is not found.
const Tool fusermount_tool = {{"fusermount3", "fusermount"}, "fuse3"};

std::optional<fs::path> find(const Tool& tool) {
  for (const char* name : tool.names)
    if (std::optional<fs::path> path = find_tool(name)) return path;
  return std::nullopt;
}

// For the steps that run after make() has done its checks: a tool that is absent now is an error
// to throw, not a reason to hand back.
fs::path need(const Tool& tool) {
  if (std::optional<fs::path> path = find(tool)) return *path;
  throw std::runtime_error(std::string(tool.names.front()) + " has gone missing");
}

// Empty when the tool is found, so that callers can chain checks and return the first text that is
// not empty.
std::string missing(const Tool& tool) {
  if (find(tool)) return "";
  return std::string(tool.names.front()) + " is not installed (Debian package " + tool.package + ")";
}

// Why there can be no volume of this kind here, or empty.
std::string missing_for(VolumeKind kind, const VolumeOptions& options) {
  // Set but empty counts as not set.
  if (const char* off = std::getenv("KELVANE_TEST_NO_FUSE"); off && *off) return "KELVANE_TEST_NO_FUSE is set";
  int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return "no usable /dev/fuse: " + error_text(errno);
  ::close(fuse);
  // One text at a time: the formatter's absence is reported before the mounting program's.
  for (const Tool& tool : {mkfs_tool(kind), mount_tool(kind)})
    if (std::string reason = missing(tool); !reason.empty()) return reason;
  bool root = ::geteuid() == 0;
  if (!root) {
    // exfat-fuse needs a block device, and ntfs-3g's own FUSE library mounts
    // only as root; fusefat mounts an image through fusermount.
    if (kind != VolumeKind::fat32) return std::string(kind_name(kind)) + " volumes need root here";
    if (options.owner && options.owner->uid != ::geteuid()) return "only root may mount a volume for another account";
    // Without root, unmount() works through fusermount, so it is required before anything is
    // mounted. Its text, empty if the tool is found, is the last word for this case.
    return missing(fusermount_tool);
  }
  if (kind == VolumeKind::exfat) {
    if (std::string reason = missing(losetup_tool); !reason.empty()) return reason;
    // losetup -f needs this device to find or add a free loop device.
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
      return "no loop devices: /dev/loop-control: " + error_text(errno);
  }
  return "";
}

// The kernel writes space, tab, newline and backslash in mountinfo as a backslash and three octal
// digits. "/tmp/a\040b" gives 0*64 + 4*8 + 0 = 32, a space, and so "/tmp/a b". A backslash not
// followed by three octal digits is copied as it stands.
std::string unescape_mountinfo(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // All three digits must lie inside the field: with a length of 4, only a backslash at index 0
    // qualifies.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (std::size_t j = 1; j <= 3; ++j) {
        char c = field[i + j];
        if (c < '0' || c > '7') octal = false;
        // A character that is no octal digit spoils the value, but the value is then not used.
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out += static_cast<char>(value);
        // Skips the digits; the loop's own ++i steps over the backslash.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

struct MountEntry {
  std::string mount_point;
  std::string type;
};

// The mounts this process sees, in the kernel's order, which mounted_type() relies on. Splitting
// at blanks works because blanks inside a path are escaped, so unescaping has to come after the
// split.
std::vector<MountEntry> mount_entries() {
  std::vector<MountEntry> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // Six fixed fields come first, then any number of optional ones, then a lone "-" with the type
    // right after it. The search therefore starts at index 6, and a line without a "-" or a type
    // is dropped.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (fields.size() < 5 || separator + 1 >= fields.size()) continue;
    out.push_back({unescape_mountinfo(fields[4]), fields[separator + 1]});
  }
  return out;
}

// Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it does,
// under another account.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether this is a volume folder whose test process is gone.
bool left_by_dead_process(const fs::path& folder) {
  // For "kelvane-volume-1234-abcdef" the rest is "1234-abcdef", the dash is at 4, and process 1234
  // is asked about.
  std::string name = folder.filename().string();
  if (!name.starts_with(folder_prefix)) return false;
  std::string rest = name.substr(folder_prefix.size());
  std::size_t dash = rest.find('-');
  // At most nine digits keep the number within a pid_t, whose limit is 2147483647.
  if (dash == 0 || dash > 9 || dash == std::string::npos) return false;
  // Digits only, so that std::stol below can't throw.
  for (std::size_t i = 0; i < dash; ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  return !process_alive(static_cast<pid_t>(std::stol(rest.substr(0, dash))));
}

// Empty if the file can't be opened or has no text, which backing_file() passes on for a loop
// device with no image.
std::string read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string backing_file(const std::string& loop_device) {
  return read_line(fs::path("/sys/block") / fs::path(loop_device).filename() / "loop" / "backing_file");
}

// Canonical, because mountinfo and backing_file show resolved paths. With a symbolic link left in
// it, the comparisons of paths as text would fail.
fs::path volume_parent() { return fs::canonical(fs::temp_directory_path()); }

// A test process that died leaves its volumes mounted only if its file
// systems did not end with it (they are told to), and its loop devices
// attached and its folders in place. None of it would stop the next run, but
// it would pile up.
void clear_leftovers() {
  fs::path parent = volume_parent();
  // Mounts go first, then loop devices, then folders, since each holds on to the next. For a mount
  // point /tmp/kelvane-volume-1234-abcdef/mount, the parent's parent must be the temporary folder
  // and process 1234 must be gone.
  for (const MountEntry& entry : mount_entries()) {
    fs::path mount_point(entry.mount_point);
    if (mount_point.parent_path().parent_path() != parent || !left_by_dead_process(mount_point.parent_path())) continue;
    if (::geteuid() == 0) {
      ::umount2(entry.mount_point.c_str(), MNT_DETACH);
    } else if (std::optional<fs::path> fusermount = find(fusermount_tool)) {
      run_tool({fusermount->string(), "-u", "-z", entry.mount_point});
    }
  }
  std::error_code ec;
  for (const auto& device : fs::directory_iterator("/sys/block", ec)) {
    std::string name = device.path().filename().string();
    if (!name.starts_with("loop")) continue;
    fs::path file(backing_file("/dev/" + name));
    if (file.parent_path().parent_path() != parent || !left_by_dead_process(file.parent_path())) continue;
    int fd = ::open(("/dev/" + name).c_str(), O_RDWR | O_CLOEXEC);
    // An account that may not open the device leaves it alone.
    if (fd < 0) continue;
    ::ioctl(fd, LOOP_CLR_FD, 0);
    ::close(fd);
  }
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    // A folder with something still mounted in it is kept, since remove_all would go on into the
    // mounted volume.
    if (!left_by_dead_process(entry.path()) || !mounted_type(entry.path() / "mount").empty()) continue;
    fs::remove_all(entry.path(), ec);
  }
}

// The end of a log is where the last error stands, and exfat-fuse's log of every request can be
// long. Up to 2000 bytes come back whole; of 2500 bytes, the first 500 give way to "...".
std::string tail_of(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t keep = 2000;
  return text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
}

// Waits for the child to end, for at most the given time.
bool reaped(pid_t pid, std::chrono::seconds patience) {
  auto deadline = Clock::now() + patience;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child to wait for any more, which counts as ended. The exit
    // status is not kept.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    // Checked after waitpid, so a child that has already ended is seen even with no time left.
    if (Clock::now() > deadline) return false;
    pause_briefly();
  }
}

}  // namespace

std::string_view kind_name(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::exfat:
      return "exfat";
    case VolumeKind::fat32:
      return "fat32";
    case VolumeKind::ntfs:
      return "ntfs";
  }
  return "unknown";
}

// The least size make() accepts for the kind; anything smaller is a mistake in the test and
// throws.
std::size_t smallest_megabytes(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::exfat:
      return 4;
    case VolumeKind::fat32:
      return 33;
    case VolumeKind::ntfs:
      return 2;
  }
  return 0;
}

// Empty when nothing is mounted there, which is how callers ask whether a mount exists. The paths
// are compared as text, so the argument must be spelled as the kernel shows it.
std::string mounted_type(const fs::path& mount_point) {
  std::string type;
  // The last mount on a folder is the one seen there.
  for (const MountEntry& entry : mount_entries())
    if (entry.mount_point == mount_point.string()) type = entry.type;
  return type;
}

// Gives a mounted volume, or the reason why this machine can't have one, which a test can skip on.
// A size too small or a step that fails unexpectedly throws.
std::variant<std::unique_ptr<FuseVolume>, std::string> FuseVolume::make(VolumeKind kind, std::size_t megabytes,
                                                                        const VolumeOptions& options) {
  if (megabytes < smallest_megabytes(kind))
    throw std::invalid_argument(std::string(kind_name(kind)) + " volumes take at least " +
                                std::to_string(smallest_megabytes(kind)) + " MB");
  if (std::string reason = missing_for(kind, options); !reason.empty()) return reason;
  clear_leftovers();

  // Made before there is anything to clean up: a throw or early return below destroys it, and the
  // destructor takes back whatever was set up by then.
  std::unique_ptr<FuseVolume> volume(new FuseVolume(kind, options));
  // mkdtemp replaces the six X in place, hence the writable buffer. The process id ahead of them
  // is what left_by_dead_process() reads back.
  std::string pattern =
      (volume_parent() / (std::string(folder_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed: " + error_text(errno));
  volume->folder_ = buffer.data();
  // Others may pass through to the mount point, but not read the image.
  ::chmod(volume->folder_.c_str(), 0711);
  volume->image_ = volume->folder_ / "volume.img";
  volume->mount_point_ = volume->folder_ / "mount";
  volume->log_ = volume->folder_ / "file-system.log";
  if (::mkdir(volume->mount_point_.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + error_text(errno));
  int image = ::open(volume->image_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (image < 0) throw std::runtime_error("cannot make " + volume->image_.string() + ": " + error_text(errno));
  // Sets the length without writing data: 33 MB is 34603008 bytes, which take up disk space only
  // as they are written. The cast comes first so that the product is computed as off_t.
  int sized = ::ftruncate(image, static_cast<off_t>(megabytes) * 1024 * 1024);
  ::close(image);
  if (sized != 0) throw std::runtime_error("cannot size " + volume->image_.string() + ": " + error_text(errno));

  // Formatting works on the plain image, so it comes before the loop device, through which exfat
  // is then mounted.
  volume->format();
  if (kind == VolumeKind::exfat)
    if (std::string reason = volume->attach_loop_device(); !reason.empty()) return reason;
  volume->mount();
  return volume;
}

void FuseVolume::format() {
  std::vector<std::string> argv = {need(mkfs_tool(kind_)).string()};
  switch (kind_) {
    case VolumeKind::exfat:
      break;
    case VolumeKind::fat32:
      argv.insert(argv.end(), {"-F", "32"});
      break;
    // -F: an image, not a block device; -Q: no zeroing, no bad block check.
    case VolumeKind::ntfs:
      argv.insert(argv.end(), {"-F", "-Q", "-q"});
      break;
  }
  argv.push_back(image_.string());
  ToolRun run = run_tool(argv);
  if (run.status != 0)
    throw std::runtime_error(argv.front() + " failed with status " + std::to_string(run.status) + ": " + run.output);
}

std::string FuseVolume::attach_loop_device() {
  // -f picks a free device and --show prints its name, which is read from the output below. A
  // failure here is returned as a reason, not thrown.
  ToolRun run = run_tool({need(losetup_tool).string(), "-f", "--show", image_.string()});
  if (run.status != 0) return "no loop device: losetup: " + run.output;
  std::istringstream(run.output) >> loop_device_;
  loop_fd_ = ::open(loop_device_.c_str(), O_RDWR | O_CLOEXEC);
  if (loop_fd_ < 0) throw std::runtime_error("cannot open " + loop_device_ + ": " + error_text(errno));
  // Confirms that the device named really holds this image before its settings are changed.
  if (backing_file(loop_device_) != image_.string())
    throw std::runtime_error(loop_device_ + " shows " + backing_file(loop_device_) + ", not " + image_.string());
  // Detach by itself at the last close, which is the file system's if this
  // process dies first.
  struct loop_info64 info;
  if (::ioctl(loop_fd_, LOOP_GET_STATUS64, &info) != 0)
    throw std::runtime_error("LOOP_GET_STATUS64 failed: " + error_text(errno));
  // Added to the flags just read, so that setting the status keeps the device's other settings.
  info.lo_flags |= LO_FLAGS_AUTOCLEAR;
  if (::ioctl(loop_fd_, LOOP_SET_STATUS64, &info) != 0)
    throw std::runtime_error("LOOP_SET_STATUS64 failed: " + error_text(errno));
  return "";
}

void FuseVolume::mount() {
  // Case is ignored only on NTFS, which then needs a different program; for the other kinds the
  // option has no effect.
  const bool ignore_case = options_.ignore_case && kind_ == VolumeKind::ntfs;
  fs::path tool = need(ignore_case ? Tool{{"lowntfs-3g"}, "ntfs-3g"} : mount_tool(kind_));
  std::string ids;
  if (options_.owner)
    ids = "uid=" + std::to_string(options_.owner->uid) + ",gid=" + std::to_string(options_.owner->gid);
  // Only fusefat has to be told to admit other accounts, so only its case uses this.
  bool for_others = options_.owner && options_.owner->uid != ::geteuid();
  // Each file system stays in the foreground, as this process's child, so
  // that it can be waited for and ends when this process does.
  std::vector<std::string> argv = {tool.string()};
  switch (kind_) {
    case VolumeKind::exfat:
      // -d is exfat-fuse's only way to stay in the foreground; it also logs
      // every request. As root it adds allow_other itself.
      argv.push_back("-d");
      if (!ids.empty()) argv.insert(argv.end(), {"-o", ids});
      argv.push_back(loop_device_);
      break;
    case VolumeKind::fat32: {
      // rw+: fusefat mounts read-only unless told its writing is wanted.
      std::string mount_options = "rw+";
      if (!ids.empty()) mount_options += "," + ids;
      if (for_others) mount_options += ",allow_other";
      argv.insert(argv.end(), {"-f", "-o", mount_options, image_.string()});
      break;
    }
    case VolumeKind::ntfs:
      // ntfs-3g adds allow_other itself.
      argv.insert(argv.end(), {"-o", std::string(ignore_case ? "ignore_case," : "") + "no_detach" +
                                         (ids.empty() ? "" : "," + ids),
                               image_.string()});
      break;
  }
  argv.push_back(mount_point_.string());

  std::vector<std::string> environment = tool_environment();
  // Pointers into the strings of argv and environment, which must not change before the exec. All
  // of this is built before the fork, so the child allocates nothing.
  std::vector<char*> args, env;
  for (std::string& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  for (std::string& variable : environment) env.push_back(variable.data());
  env.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed: " + error_text(errno));
  if (pid == 0) {
    // Told to end when this process does, a FUSE file system unmounts itself.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    // Appended to, so the log of an earlier mount survives a remount.
    int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || log < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // Nothing of the test's, such as the end of a pipe another child reports
    // through, may stay open as long as the file system runs.
    ::close_range(3, ~0u, 0);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  file_system_pid_ = pid;

  auto deadline = Clock::now() + std::chrono::seconds(30);
  // The mount showing up in mountinfo is the sign of success, as a child that stays in the
  // foreground has no exit status to give.
  while (mounted_type(mount_point_).empty()) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been waited for, so its id may go to another process; unmount() must not
      // wait for it or signal it.
      file_system_pid_ = -1;
      throw std::runtime_error(argv.front() + " ended before the volume was mounted (status " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
                               "): " + tail_of(log_));
    }
    // The child's id stays set here, so the destructor's unmount() still ends it.
    if (Clock::now() > deadline)
      throw std::runtime_error(argv.front() + " did not mount the volume in 30 s: " + tail_of(log_));
    pause_briefly();
  }
}

// Returns what went wrong, or empty. It does nothing if there is no child, so it can be called
// again, as the destructor does after a remount that failed to mount.
std::string FuseVolume::unmount() {
  if (file_system_pid_ < 0) return "";
  std::string problem;
  if (!mounted_type(mount_point_).empty()) {
    bool unmounted = false;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    if (::geteuid() == 0) {
      // Root unmounts directly; for exfat-fuse's block device this also waits
      // for the file system to write out what it holds.
      for (;;) {
        // EINVAL means that nothing is mounted there any more, which is what was wanted.
        if (::umount2(mount_point_.c_str(), 0) == 0 || errno == EINVAL) {
          unmounted = true;
          break;
        }
        // Only EBUSY, something still open on the volume, is worth another try, for up to 5 s.
        if (errno != EBUSY || Clock::now() > deadline) break;
        pause_briefly();
      }
      if (!unmounted) ::umount2(mount_point_.c_str(), MNT_DETACH);
    } else {
      std::string fusermount = need(fusermount_tool).string();
      for (;;) {
        if (run_tool({fusermount, "-u", mount_point_.string()}).status == 0) {
          unmounted = true;
          break;
        }
        // fusermount's status doesn't tell a busy volume from other failures, so each failure is
        // tried again until the deadline.
        if (Clock::now() > deadline) break;
        pause_briefly();
      }
      if (!unmounted) run_tool({fusermount, "-u", "-z", mount_point_.string()});
    }
    if (!unmounted) problem = "something was still open on the volume at unmount; detached it lazily. ";
  }
  // Unmounted, the file system still writes out what it holds, and ends.
  if (!reaped(file_system_pid_, std::chrono::seconds(30))) {
    problem += "the file system did not end after the unmount; killed it. ";
    ::kill(file_system_pid_, SIGTERM);
    if (!reaped(file_system_pid_, std::chrono::seconds(5))) {
      ::kill(file_system_pid_, SIGKILL);
      reaped(file_system_pid_, std::chrono::seconds(30));
    }
  }
  file_system_pid_ = -1;
  // The mount can outlast the process for a moment, and callers delete the folder or mount again
  // next.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!mounted_type(mount_point_).empty()) {
    if (Clock::now() > deadline) {
      problem += "still mounted. ";
      break;
    }
    pause_briefly();
  }
  return problem;
}

// Must follow unmount(), as the device is let go only when its last user has closed it.
std::string FuseVolume::detach_loop_device() {
  if (loop_fd_ < 0) return "";
  // Ours is the last open once the file system ended; the device lets go
  // of the image when it closes.
  ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
  ::close(loop_fd_);
  loop_fd_ = -1;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Asks whether the device still shows this image, so one already given another image counts as
  // detached.
  while (backing_file(loop_device_) == image_.string()) {
    if (Clock::now() > deadline) return loop_device_ + " is still attached to the image. ";
    pause_briefly();
  }
  return "";
}

// Keeps the image and, for exfat, the loop device, so the new mount shows what was written before.
// Even a lazy detach throws, because the old file system may have been in use still.
void FuseVolume::remount() {
  if (std::string problem = unmount(); !problem.empty())
    throw std::runtime_error(std::string(kind_name(kind_)) + " volume: " + problem);
  mount();
}

FuseVolume::~FuseVolume() {
  std::string problem = unmount();
  problem += detach_loop_device();
  std::error_code ec;
  // Deletes only with nothing mounted; otherwise remove_all would empty the volume through its
  // mount point.
  if (!folder_.empty() && mounted_type(mount_point_).empty()) fs::remove_all(folder_, ec);
  // Reported as a test failure, since a destructor must not throw.
  if (!problem.empty()) ADD_FAILURE() << kind_name(kind_) << " volume on " << mount_point_.string() << ": " << problem;
}

BoundFolder::BoundFolder(const fs::path& folder, const fs::path& at) : at_(at) {
  std::error_code ignored;
  // An error here isn't reported by itself: the mount below fails without the folder, and its text
  // says why.
  fs::create_directories(at, ignored);
  if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    failure_ = "mount --bind " + folder.string() + " " + at.string() + ": " + error_text(errno);
    // An empty at_ means nothing was mounted, and the destructor then leaves the path alone.
    // FolderView and RemoteView keep the same rule.
    at_.clear();
  }
}

BoundFolder::~BoundFolder() {
  // MNT_DETACH takes the folder out of view even while files on it are open.
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

FolderView::FolderView(const fs::path& folder, const fs::path& at) : at_(at) {
  const std::optional<fs::path> bindfs = find_tool("bindfs");
  if (!bindfs) {
    failure_ = "bindfs is not installed (Debian's bindfs)";
    at_.clear();
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    failure_ = "no usable /dev/fuse: " + error_text(errno);
    at_.clear();
    return;
  }
  std::error_code ignored;
  fs::create_directories(at, ignored);
  // bindfs goes to the background once the view is mounted.
  ToolRun run = run_tool({bindfs->string(), folder.string(), at.string()});
  if (run.status != 0) {
    failure_ = "bindfs " + folder.string() + " " + at.string() + ": " + run.output;
    at_.clear();
  }
}

namespace {

// True while a mount covers the folder: it lies on another device than the
// folder above it.
bool is_mount_point(const fs::path& folder) {
  // Suits FUSE views, which have a device number of their own. A bind mount from the same file
  // system would not show up this way.
  struct stat here, above;
  return ::stat(folder.c_str(), &here) == 0 && ::stat(folder.parent_path().c_str(), &above) == 0 &&
         here.st_dev != above.st_dev;
}

// Unmounts a FUSE view; a view just mounted may refuse to go for a moment.
void unmount_view(const fs::path& at) {
  const std::optional<fs::path> fusermount = find_tool("fusermount3");
  // Up to 50 tries with 20 ms between them, so about a second plus the time the tools take.
  for (int attempt = 0; attempt < 50 && is_mount_point(at); ++attempt) {
    // The direct unmount steps in when fusermount3 is absent or fails.
    if (!fusermount || run_tool({fusermount->string(), "-u", "-z", at.string()}).status != 0)
      ::umount2(at.c_str(), MNT_DETACH);
    if (is_mount_point(at)) ::usleep(20000);
  }
  if (is_mount_point(at)) ADD_FAILURE() << "the view at " << at.string() << " stays mounted";
}

}  // namespace

FolderView::~FolderView() {
  if (!at_.empty()) unmount_view(at_);
}

namespace {

// A port of the loopback that no one listens on now.
int free_loopback_port() {
  // Binds to port 0, for which the kernel picks a free port, and reads back its choice. Returns 0
  // if any step fails.
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 0;
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(sock, reinterpret_cast<struct sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(sock);
  return port;
}

}  // namespace

RemoteView::RemoteView(const fs::path& folder, const fs::path& at, const std::string& options) : at_(at) {
  failure_ = mount(folder, at, options);
  // Only at_ is cleared. work_ stays set, so the destructor still stops a server that was started
  // and deletes the keys.
  if (!failure_.empty()) at_.clear();
}

// Starts an ssh server on the loopback for this view alone and mounts the folder through it.
// Returns empty on success, or the reason for failing.
std::string RemoteView::mount(const fs::path& folder, const fs::path& at, const std::string& options) {
  std::optional<fs::path> sshd = find_tool("sshd");
  if (!sshd && ::access("/usr/sbin/sshd", X_OK) == 0) sshd = fs::path("/usr/sbin/sshd");  // off an ordinary PATH
  const std::optional<fs::path> keygen = find_tool("ssh-keygen");
  const std::optional<fs::path> sshfs = find_tool("sshfs");
  if (::geteuid() != 0) return ("the ssh server of the view runs as root");
  if (!sshd || !keygen) return ("sshd or ssh-keygen is not installed (Debian's openssh-server, openssh-client)");
  if (!sshfs) return ("sshfs is not installed (Debian's sshfs)");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return ("no usable /dev/fuse: " + error_text(errno));
  char work[] = "/tmp/kelvane-sshd-XXXXXX";
  if (!::mkdtemp(work)) return ("mkdtemp: " + error_text(errno));
  // Set as soon as the folder exists, so that every return below leaves it to the destructor to
  // remove.
  work_ = work;
  for (const char* key : {"host_key", "client_key"}) {
    ToolRun made = run_tool({keygen->string(), "-q", "-t", "ed25519", "-N", "", "-f", (work_ / key).string()});
    if (made.status != 0) return ("ssh-keygen: " + made.output);
  }
  std::error_code ignored;
  // The client's public key is the one key the server accepts.
  fs::copy_file(work_ / "client_key.pub", work_ / "authorized_keys", ignored);
  const int port = free_loopback_port();
  if (port == 0) return ("no free port on the loopback");
  {
    // The block closes the file, and so writes it out, before sshd reads it.
    std::ofstream config(work_ / "sshd_config");
    config << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (work_ / "host_key").string()
           << "\nAuthorizedKeysFile " << (work_ / "authorized_keys").string() << "\nPidFile "
           << (work_ / "sshd.pid").string()
           << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
              "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n";
  }
  // The server's own folder for its unprivileged part, which a system that
  // never ran it may lack.
  fs::create_directories("/run/sshd", ignored);
  // sshd goes to the background once it listens.
  ToolRun server = run_tool({sshd->string(), "-f", (work_ / "sshd_config").string(), "-E", (work_ / "sshd.log").string()});
  if (server.status != 0) return ("sshd: " + server.output);
  fs::create_directories(at, ignored);
  // The host key is new for each view, so no list of known hosts could hold it. BatchMode makes
  // ssh fail where it would otherwise ask and wait for an answer.
  std::string all = "IdentityFile=" + (work_ / "client_key").string() +
                    ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR";
  if (!options.empty()) all += "," + options;
  ToolRun run = run_tool({sshfs->string(), "-p", std::to_string(port), "-o", all,
                          "root@127.0.0.1:" + fs::absolute(folder).string(), at.string()});
  if (run.status != 0) return "sshfs: " + run.output;
  return "";
}

RemoteView::~RemoteView() {
  // The view goes before its server, so that sshfs isn't left with a mount whose connection is
  // gone.
  if (!at_.empty()) unmount_view(at_);
  if (work_.empty()) return;
  std::ifstream pid_file(work_ / "sshd.pid");
  pid_t server = 0;
  // No file or no number means there is no server to stop. A pid of 0 or below would address a
  // whole process group, hence the check.
  if (pid_file >> server && server > 0) ::kill(server, SIGTERM);
  std::error_code ignored;
  fs::remove_all(work_, ignored);
}

}  // namespace kelvane::testing
