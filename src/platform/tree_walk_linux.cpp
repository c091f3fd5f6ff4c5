#include <dirent.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_tree_linux.h"
#include "platform/folder_prefetch_linux.h"
#include "platform/temp_name.h"

namespace kelvane {

using linux_fs::Fd;
using linux_fs::FolderChain;
using linux_fs::FolderPrefetch;
using linux_fs::id_of;
using linux_fs::last_error;
using linux_fs::open_at;
using linux_fs::os_error;

namespace {

// True where the listings of folder's file system give each folder the
// inode number that the folder itself shows.
bool listing_gives_identity(int folder) {
  struct statfs fs;
  if (::fstatfs(folder, &fs) != 0) return false;
  return linux_fs::volume_type(static_cast<unsigned long>(fs.f_type)).listing_gives_identity;
}

// The same for the root, whose file system the tree knows.
bool listing_gives_identity(FileTree::State& tree) {
  const std::optional<unsigned long> magic = tree.root_file_system();
  return magic && linux_fs::volume_type(*magic).listing_gives_identity;
}

// Set once the system has refused openat2 (older kernels, some sandboxes).
std::atomic<bool> no_openat2 = false;

// Opens the folder of that name in parent if it lies on parent's own mount;
// fails with EXDEV for a mount point, which costs the walk nothing where
// there is none.
int open_on_same_mount(int parent, const char* name) {
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_XDEV;
  return static_cast<int>(linux_fs::retrying_open([&] { return ::syscall(SYS_openat2, parent, name, &how, sizeof how); }));
}

class Walker {
 public:
  Walker(WalkSink& sink, FileTree::State& tree, const FileId* leave_out, const FileId* pass_over)
      : sink_(sink), tree_(tree), leave_out_(leave_out), pass_over_(pass_over), buffer_(new char[buffer_size]) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  void run();

 private:
  // Each folder's descriptor stays open while subfolders of it wait to be
  // entered, since they are opened relative to it (which keeps every open
  // below PATH_MAX however deep the tree). A deep tree whose folders all
  // still wait would use one descriptor per level, so the folders below the
  // root are a FolderChain, which keeps at most its budget open (and gives
  // folders back when an open finds the process out of descriptors: see
  // release_spare_descriptor in fd_linux.h): the shallowest are closed first
  // and opened again, checked by identity, when their turn comes back.
  //
  // Each folder entered is judged by its identity: it may be the folder to
  // leave out or pass over, or the root itself met again (through a bind
  // mount of it or of a folder above it, which would show the tree's files
  // twice). Where the listing gives it (the folder's inode number, on its
  // parent's mount) that costs nothing; a folder with one of those numbers,
  // a mount point (opened on the same mount only, so a mount of any kind
  // shows) and every folder of a file system whose listings cannot be
  // trusted for it are asked for theirs.
  static constexpr std::size_t buffer_size = 64 * 1024;

  // A folder on the stack: stack_[i] is the chain's folder at depth i, the
  // root stack_[0].
  struct Folder {
    std::size_t rel_length;  // this folder's path below the root is rel_'s first rel_length units
    std::size_t names_begin;
    std::size_t next_name;  // the subfolders still to enter: names_[next_name, names_end)
    std::size_t names_end;
    bool ask_each = false;  // its subfolders' identities are asked for, not taken from the listing
  };

  int fd_of(std::size_t index) const;
  void read_folder(std::size_t index);
  // Asks the prefetch, if any, for the subfolders the folder at index holds.
  void read_ahead(std::size_t index);
  Result<Fd> open_subfolder(std::size_t parent, const char* name, bool& crossed_mount);
  void report(std::size_t rel_length, const FsError& error) {
    sink_.unreadable_folder(PathView(rel_.data(), rel_length), error);
  }
  // What the folder is: 0 for none of these, 1 the folder to leave out, 2
  // the one to pass over, 3 the root.
  int watched(int fd);
  // Reports the folder at rel_ as left out where a walk's judgement kept it
  // out; true then.
  bool kept_out_here();

  WalkSink& sink_;
  FileTree::State& tree_;
  const FileId* leave_out_;
  const FileId* pass_over_;
  std::unique_ptr<char[]> buffer_;
  Path rel_;  // the path below the root of whatever is being looked at
  // The names of the subfolders still to enter, of every folder on the
  // stack, each ended by a NUL and followed by its inode number as listed; a
  // folder's names follow its parent's.
  std::string names_;
  std::vector<Folder> stack_;
  Fd root_;  // the root's listing, open to the end: every reopening can start from it
  FolderChain chain_;
  // On a remote volume: the folders opened and read ahead, and the listing
  // of the folder just taken from there, for read_folder.
  std::unique_ptr<FolderPrefetch> prefetch_;
  bool reads_times_ = false;  // regular files are reported with their times and size
  std::optional<FolderPrefetch::Listing> ahead_;
  std::string ahead_path_;  // whose listing ahead_ is
};

// A folder of the chain opened again: by name, never through a link.
Result<Fd> reopen_folder(int parent, const std::string& name) {
  Fd fd(open_at(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failure(last_error());
  return fd;
}

int Walker::fd_of(std::size_t index) const {
  return index == 0 ? root_.get() : chain_.descriptor(index);
}

void Walker::run() {
  tree_.kept_out_paths.clear();
  // The root is the one place where a link is followed: the tree opened it so.
  Result<int> root = tree_.root_dir();
  if (!root) {
    report(0, root.error());
    return;
  }
  Fd listing(open_at(root.value(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) {
    report(0, last_error());
    return;
  }
  const bool root_asks_each = !listing_gives_identity(tree_);
  root_ = std::move(listing);
  // On a remote volume each file's times are read as its folder is
  // listed, on threads of their own where folders are read ahead.
  reads_times_ = tree_.on_remote_volume();
  if (reads_times_ && tree_.remote_threads > 1)
    prefetch_ = std::make_unique<FolderPrefetch>(tree_.remote_threads, !no_openat2);
  stack_.push_back(Folder{0, 0, 0, 0});
  stack_[0].ask_each = root_asks_each;
  read_folder(0);
  read_ahead(0);

  while (!stack_.empty()) {
    const std::size_t top = stack_.size() - 1;
    if (stack_[top].next_name == stack_[top].names_end) {
      if (top != 0) chain_.drop(top - 1);
      names_.resize(stack_[top].names_begin);
      stack_.pop_back();
      continue;
    }
    Folder& folder = stack_[top];
    const char* name = names_.data() + folder.next_name;
    const std::size_t name_length = std::strlen(name);
    ino64_t listed_inode;
    std::memcpy(&listed_inode, name + name_length + 1, sizeof listed_inode);
    folder.next_name += name_length + 1 + sizeof listed_inode;
    const bool last = folder.next_name == folder.names_end;
    const bool ask_each = folder.ask_each;
    rel_.resize(folder.rel_length);
    if (!rel_.empty()) rel_ += '/';
    rel_.append(name, name_length);

    if (top != 0 && !chain_.is_open(top)) {
      Result<int> reopened = chain_.at(top, root_.get(), reopen_folder);
      if (!reopened) {
        // The folder itself is gone or changed: none of its waiting
        // subfolders can be reached the way they were listed.
        if (!is_gone(reopened.error())) report(folder.rel_length, reopened.error());
        folder.next_name = folder.names_end;
        continue;
      }
    }
    bool crossed_mount = false;
    Result<Fd> child = open_subfolder(top, name, crossed_mount);
    // Nothing more is opened relative to this folder once its last
    // subfolder is. (The root stays open until the end: every reopening can
    // start from it.)
    if (last && top != 0) chain_.close(top);
    if (!child) {
      if (!is_gone(child.error())) report(rel_.size(), child.error());
      continue;
    }
    bool child_asks_each = ask_each;
    const bool listed_as_watched = listed_inode == tree_.root_id.file ||
                                   (leave_out_ && listed_inode == leave_out_->file) ||
                                   (pass_over_ && listed_inode == pass_over_->file);
    if (ask_each || crossed_mount || no_openat2 || listed_as_watched) {
      if (const int which = watched(child.value().get()); which != 0) {
        if (which == 1) sink_.left_out(rel_);
        if (which == 3) {
          tree_.kept_out_paths.push_back(FileTree::State::KeptOutPath{rel_, ViewOf::this_root});
          sink_.view_left_out(rel_, ViewOf::this_root);
        }
        continue;
      }
    }
    if (crossed_mount) {
      sink_.mount_point(rel_);
      child_asks_each = !listing_gives_identity(child.value().get());
      // A FUSE, network or layered mount, which identity cannot tell: what
      // the mount table, or else its listing, says it shows.
      const bool untold = tree_.judge_mount(rel_, child.value().get());
      if (untold && !tree_.is_kept_out_path(rel_)) sink_.untold_mount(rel_);
    }
    if (kept_out_here()) continue;
    chain_.push(std::string(name), std::move(child).value());
    stack_.push_back(Folder{rel_.size(), names_.size(), names_.size(), names_.size()});
    stack_.back().ask_each = child_asks_each;
    read_folder(stack_.size() - 1);
    read_ahead(stack_.size() - 1);
  }
}

void Walker::read_ahead(std::size_t index) {
  if (!prefetch_) return;
  std::vector<std::string> names;
  for (std::size_t at = stack_[index].names_begin; at < stack_[index].names_end;) {
    names.emplace_back(names_.data() + at);
    at += names.back().size() + 1 + sizeof(ino64_t);
  }
  prefetch_->ask(fd_of(index), std::string(rel_.data(), stack_[index].rel_length), names);
}

void Walker::read_folder(std::size_t index) {
  const int fd = fd_of(index);
  const std::size_t rel_length = stack_[index].rel_length;
  bool reported = false;
  // A listing read ahead tells what its regular files showed, in order.
  const bool from_ahead = ahead_ && PathView(ahead_path_) == PathView(rel_.data(), rel_length);
  std::size_t next_file = 0;
  auto visit = [&](const char* name, const dirent64& entry) {
    std::optional<ListedStat> listed;
    if (from_ahead && entry.d_type == DT_REG) {
      if (next_file < ahead_->files.size()) listed = ahead_->files[next_file];
      ++next_file;
    }
    unsigned char type = entry.d_type;
    ino64_t inode = entry.d_ino;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type out of their listings.
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && !reported) {
          report(rel_length, last_error());
          reported = true;
        }
        return;
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      inode = st.st_ino;
      if (reads_times_ && type == DT_REG) listed = linux_fs::listed_of_stat(st);
    }
    if ((type == DT_REG || type == DT_DIR) && halfway_key(PathView(name), type == DT_DIR)) {
      rel_.resize(rel_length);
      if (rel_length != 0) rel_ += '/';
      rel_ += name;
      sink_.halfway(rel_);
    }
    if (type == DT_REG) {
      rel_.resize(rel_length);
      if (rel_length != 0) rel_ += '/';
      rel_ += name;
      // A copy's temporary, left by a run that was killed or still being
      // written by one that runs now, is no one's file.
      if (is_temp_name(PathView(name))) {
        tree_.leftovers.push_back(rel_);
        return;
      }
      if (reads_times_ && !from_ahead && entry.d_type == DT_REG) {
        // A file whose times cannot be read now is reported without them:
        // the comparison meets what stands there.
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          listed = linux_fs::listed_of_stat(st);
      }
      if (listed)
        sink_.listed_file(rel_, *listed);
      else
        sink_.file(rel_, nullptr);
    } else if (type == DT_DIR) {
      names_ += name;
      names_ += '\0';
      names_.append(reinterpret_cast<const char*>(&inode), sizeof inode);
    }
  };
  // A listing read ahead is taken whole, then its failure, if any.
  Result<void> read;
  if (from_ahead) {
    linux_fs::for_each_record(ahead_->records.data(), ahead_->records.size(), visit);
    if (ahead_->read_error != 0) read = failure(linux_fs::os_error(ahead_->read_error));
  } else {
    read = linux_fs::for_each_listed(fd, buffer_.get(), buffer_size, visit);
  }
  ahead_.reset();
  // ENOENT: the folder was removed after it was opened.
  if (!read && read.error().code != ENOENT && !reported) report(rel_length, read.error());
  rel_.resize(rel_length);
  stack_[index].names_end = names_.size();
}

Result<Fd> Walker::open_subfolder(std::size_t parent, const char* name, bool& crossed_mount) {
  if (prefetch_) {
    if (std::optional<FolderPrefetch::Listing> listing = prefetch_->take(rel_)) {
      crossed_mount = listing->crossed_mount;
      if (!listing->folder) return failure(listing->folder.error());
      Fd folder = std::move(listing->folder).value();
      ahead_ = std::move(listing);
      ahead_path_ = rel_;
      return folder;
    }
  }
  return linux_fs::open_walk_folder(fd_of(parent), name, true, crossed_mount);
}

}  // namespace

Result<Fd> linux_fs::open_walk_folder(int at, const char* name, bool same_mount, bool& crossed_mount) {
  if (same_mount && !no_openat2) {
    int fd = open_on_same_mount(at, name);
    if (fd >= 0) return Fd(fd);
    if (errno == ENOSYS || errno == E2BIG || errno == EPERM) {
      // Refused as a call (EPERM: a sandbox's filter): every folder is
      // asked for its identity from now on.
      no_openat2 = true;
    } else if (errno == EXDEV) {
      crossed_mount = true;
    } else if (!linux_fs::out_of_descriptors(errno)) {
      return failure(last_error());
    }
  }
  int fd = open_at(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  return failure(last_error());
}

namespace {

bool Walker::kept_out_here() {
  if (tree_.kept_out_paths.empty()) return false;
  const FileTree::State::KeptOutPath* kept = tree_.kept_out_path_at(rel_);
  if (!kept) return false;
  if (kept->shows)
    sink_.view_left_out(rel_, *kept->shows);
  else
    sink_.left_out(rel_);
  return true;
}

int Walker::watched(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  if (leave_out_ && id_of(st) == *leave_out_) {
    tree_.kept_out = *leave_out_;
    return 1;
  }
  if (pass_over_ && id_of(st) == *pass_over_) return 2;
  return id_of(st) == tree_.root_id ? 3 : 0;
}

}  // namespace

void walk_tree(FileTree::State& tree, WalkSink& sink, const FileId* leave_out, const FileId* pass_over,
               FileTree::State* other) {
  tree.other = other;
  // What a mount's listing is compared with is read afresh in each walk.
  tree.listings_up_read = false;
  if (other) other->listings_up_read = false;
  Walker walker(sink, tree, leave_out, pass_over);
  walker.run();
  tree.other = nullptr;
}

}  // namespace kelvane
