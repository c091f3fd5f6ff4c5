/*
 * Builds, reads and removes file trees for tests, treating symbolic links as entries of their own
 * in removal, time stamps and tree listings. TempDir creates a unique folder and hands it to
 * remove_tree when destroyed. Removal walks the tree with an explicit stack and one open folder
 * descriptor, using open_folder_at to go down and ".." to come back up. The remaining helpers are
 * independent of one another and report most failures by throwing.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kelvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelvane-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() { remove_tree(path_); }

namespace {

// Opens the folder name inside dir for listing and removal, giving its owner
// the rights for both first. -1 for anything that is no folder.
int open_folder_at(int dir, const char* name) {
  struct stat st;
  // Links are not followed, so a link to a folder outside the tree is never entered. The rights
  // are widened before opening, since a folder without read permission could not be listed.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
  ::fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, 0);
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> names_at(int dir) {
  // The names are gathered in full before the caller removes anything, so deletions cannot disturb
  // the listing. The duplicate shares its read position with dir, so this expects a freshly opened
  // descriptor.
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given; dir stays open.
  int copy = ::dup(dir);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(listing);
  return names;
}

}  // namespace

void remove_tree(const fs::path& root) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return;
  // A root that is a file or a link is removed itself; a link's target stays untouched.
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(root.c_str());
    return;
  }
  ::chmod(root.c_str(), (st.st_mode & 07777) | S_IRWXU);
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  // The entries still to remove in each folder from root down to dir, and
  // the names of those folders below root. Each entry is tried once, so a
  // folder that cannot be emptied is passed over, not entered again.
  struct Level {
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  // levels always holds one more element than trail, because root has a level but no name in
  // trail.
  std::vector<Level> levels;
  levels.push_back({names_at(dir)});
  std::vector<std::string> trail;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.names.size()) {
      // The name is copied and next advanced before the push_back below, which may move the levels
      // and leave this reference dangling.
      const std::string name = level.names[level.next++];
      // Without AT_REMOVEDIR this fails on a folder, which is then opened and emptied first.
      if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
      int sub = open_folder_at(dir, name.c_str());
      if (sub < 0) continue;
      ::close(dir);
      dir = sub;
      trail.push_back(name);
      levels.push_back({names_at(dir)});
      continue;
    }
    levels.pop_back();
    // An empty trail means root itself has just been finished; it is removed after the loop by its
    // path.
    if (trail.empty()) break;
    // The emptied folder has to be removed from its parent, by name. For root/a/b, finishing b
    // reopens a, removes "b" there and leaves the trail at "a".
    int parent = ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = parent;
    if (dir < 0) return;
    ::unlinkat(dir, trail.back().c_str(), AT_REMOVEDIR);
    trail.pop_back();
  }
  ::close(dir);
  ::rmdir(root.c_str());
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A link counts as existing even when its target is missing.
bool exists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void set_mtime_ns(const fs::path& path, std::int64_t ns) {
  // Both times: exfat-fuse and fusefat ignore a modification time set alone.
  struct timespec times[2];
  times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, but tv_nsec must lie in 0 to 999999999. For ns = -1 the pair 0
  // and -1 becomes -1 second and 999999999 nanoseconds.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  times[0] = times[1];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed on " + path.string());
}

std::int64_t mtime_ns(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed on " + path.string());
  // The seconds are widened first so that the multiplication is done in 64 bits.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

std::string describe_tree(const fs::path& root) {
  // The set sorts whole lines, so folders come before files and files before links, whatever order
  // the file system lists them in.
  std::set<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    std::string relative = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory follows them and would report a link to a folder
    // as a folder.
    if (it->is_symlink()) {
      lines.insert("l " + relative + "->" + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      lines.insert("d " + relative);
    } else {
      lines.insert("f " + relative + "=" + read_file(it->path()));
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace kelvane::testing
