// The state of a FileTree on Linux, shared by the files that implement it
// (folder_chain_linux.cpp, file_tree_linux.cpp, file_volumes_linux.cpp,
// file_removal_linux.cpp, tree_walk_linux.cpp, file_copy_linux.cpp,
// file_aside_linux.cpp); its
// chain of open folders is a FolderChain (folder_chain_linux.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fd_linux.h"
#include "platform/file_tree.h"
#include "platform/file_tree_common.h"
#include "platform/folder_chain_linux.h"
#include "platform/grain_gauge.h"
#include "platform/mount_table_linux.h"

namespace kelvane {

namespace linux_fs {

// Opens the folder at a path of any length, following links as the kernel
// would when resolving the path whole: a root deeper than the kernel's path
// limit is opened piece by piece. -1 with errno set on failure.
// (folder_chain_linux.cpp)
int open_folder_by_path(std::string_view folder, int flags);

// What a volume's type (statfs's f_type) tells of it. (file_volumes_linux.cpp)
struct VolumeType {
  std::optional<TimeGrain> grain;  // how finely it keeps times, where its type tells
  // Where the type tells no grain: the finest its protocol carries, if known.
  std::optional<TimeGrain> finest;
  // Its listings give each folder the inode number the folder itself shows.
  bool listing_gives_identity = false;
};
// fuse_type is the type the mount table gives a FUSE mount ("fuse.fusefat");
// the kernel's own answer says only that it is FUSE.
VolumeType volume_type(unsigned long magic, std::string_view fuse_type = {});
// True for a volume reached over a network: a kernel client of NFS, SMB
// and the like, or a FUSE driver of one (sshfs), by the mount table's type.
// (file_volumes_linux.cpp)
bool is_remote_type(unsigned long magic, std::string_view fuse_type);

// The process's creation mask (umask), read without setting it where the
// kernel shows it: setting it for a moment could give another thread's new
// folder or file wider permissions. (file_copy_linux.cpp)
mode_t process_creation_mask();

}  // namespace linux_fs

struct FileTree::State {
  explicit State(Path root_path) : root(std::move(root_path)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The way down from the root, in folder_chain_linux.cpp.

  // The root's descriptor (a path descriptor: it serves as the folder of
  // every *at call), opened at first use; later calls give the same folder.
  Result<int> root_dir();
  // The folder at the given path below the root (empty: the root), reached
  // from the root one component at a time without following links. The
  // folders of the last path reached stay open, so the next path in the
  // same folder, or beside it, costs nothing or one open per new component.
  Result<int> folder(PathView relative_folder);
  // The descriptor of the folder at the given depth of the chain that the
  // last call of folder() reached (0: the root), opened again if it was
  // closed to save descriptors.
  Result<int> chain_folder(std::size_t depth);
  // Forgets the chain's folders from the given depth down (after they were
  // removed, say).
  void drop_chain(std::size_t depth);
  // Removes the chain's folders from the deepest up while each is empty,
  // never the root, and forgets the removed ones.
  void prune_chain();
  // How many folders below the root the chain holds.
  std::size_t chain_depth() const { return chain.depth(); }
  // The name of the chain's folder at the given depth (1: the first below
  // the root) in the folder above it.
  const std::string& chain_name(std::size_t depth) const { return chain.name(depth); }

  Path root;
  linux_fs::Fd root_fd;
  FileId root_id;

  // The folders of the last path reached below the root, from the top down.
  linux_fs::FolderChain chain;

  // The folder no action may reach into (the job's other folder, when one
  // lies inside the other), set by a walk that left it out.
  std::optional<FileId> kept_out;
  // Folders no action may reach into by their paths below the root, set by
  // a walk that left them out: where a view of the job's other folder
  // (bindfs and other FUSE mounts of a folder) shows it, which identity
  // cannot tell, and where a view shows this tree's own files again.
  struct KeptOutPath {
    std::string path;
    std::optional<ViewOf> shows;  // none: the other folder, by what the mount table says
  };
  std::vector<KeptOutPath> kept_out_paths;
  // The job's other tree while a walk runs (see FileTree::walk), else null.
  State* other = nullptr;

  // Judges a mount below the root that the walk met at relative, open at
  // folder, where identity cannot tell what it shows (FUSE, network and
  // layered file systems): by what the mount table says it was mounted
  // from, or where that cannot be told by its listing. What it shows of
  // either tree goes to kept_out_paths (the mount itself where all of it is
  // one). True when the mount is walked while what it shows is untold.
  bool judge_mount(PathView relative, int folder);
  // The mount table, read once a walk meets a mount below the root.
  const std::vector<linux_fs::Mount>& mounts();
  std::vector<linux_fs::Mount> mount_table;
  bool mount_table_read = false;
  // The kept-out path that relative is or lies in, if any.
  const KeptOutPath* kept_out_path_at(PathView relative) const;
  bool is_kept_out_path(PathView relative) const { return kept_out_path_at(relative) != nullptr; }
  // The mount at relative below the root, as the mount table names it; null
  // for a folder on the mount of the folder above.
  const linux_fs::Mount* mount_at(PathView relative);
  // A folder's entries as a mount's listing is compared with them: their
  // names and types.
  struct MountListing {
    struct Entry {
      std::string name;
      unsigned char type;  // the listing's d_type
    };
    std::vector<Entry> entries;  // by name
  };
  // The names and types of the root's listing and of each folder's above
  // it, from the root up to the top of the file system, read at first need
  // in each walk; judge_mount compares a mount's with them.
  const std::vector<MountListing>& listings_up();
  std::vector<MountListing> listings_up_;
  bool listings_up_read = false;

  // The volumes the tree lies on, found at first need: the root's first,
  // then each one mounted below the root, by the path of its top folder
  // below the root. An entry lies on the volume whose top is the longest
  // that holds it.
  struct Volume {
    std::string top;
    std::optional<TimeGrain> known;  // from the volume's type; else judged by the gauge
    // Reached over a network: its server keeps a file's times across a
    // rename, as its own disk does.
    bool remote = false;
    GrainGauge gauge;
    // The folders whose own times the gauge took, each once: a folder's
    // times taken again after this run's copies into it would make a run
    // judge otherwise than its rehearsal.
    std::unordered_set<std::string> sampled_folders;
    std::string last_folder;  // the one sampled_folders took last
  };
  std::vector<Volume> volumes;
  bool volumes_found = false;
  // True when the root's volume is reached over a network (see
  // FileTree::on_remote_volume), asked once. (file_volumes_linux.cpp)
  bool on_remote_volume();
  std::optional<bool> remote;
  // The type statfs gives the root's file system, asked once the root is
  // open (on a share each asking is a round trip); none while it is not.
  std::optional<unsigned long> root_file_system();
  std::optional<unsigned long> root_magic;
  // How many threads a walk of the tree reads ahead on where it is remote
  // (see FileTree::set_remote_threads).
  std::size_t remote_threads = standard_remote_threads;
  // Set where the tree is one volume of a known type: every entry's grain.
  std::optional<TimeGrain> uniform_grain;
  // Finds the volumes, if not yet; false while the root cannot be opened.
  bool find_volumes();
  Volume& volume_at(PathView relative);
  // The folder that holds the entry at relative was just changed by this
  // run: on a volume judged from its times, its times are the volume's own
  // stamps from then on, whatever a tool set before. They are read when
  // the volume's grain is next asked for (time_grain_at).
  void changed_folder(PathView relative);
  // The folders changed_folder was told of whose times no gauge took yet.
  std::unordered_set<std::string> changed_folders;
  // Gives the gauge of the volume asked for what its folders among them
  // show now, and forgets those.
  void sample_changed(const Volume& asked);
  // Set in a second view (FileTree::second_view): changed_folder keeps what
  // it changed for the tree the view was made from, once that one wants it.
  bool is_view = false;
  std::shared_ptr<std::atomic<bool>> changes_wanted = std::make_shared<std::atomic<bool>>(false);
  FileTree::ChangedFolders changed;
  // True when the volume of the entry at relative is of a type known to
  // keep times exactly, or is reached over a network (whose server keeps
  // them across a rename): no need to set them again after a rename.
  bool keeps_times_exactly(PathView relative);
  // What modified_time read last of a file, for its volume's gauge and for
  // file_size, kept only once a volume of the tree needs it (keep_reads).
  struct LastRead {
    std::string relative;
    FileTime modified, accessed, changed;
    std::uint64_t size = 0;
    bool valid = false;
    bool sampled = false;  // taken by the gauge already
  } last_read;
  bool keep_reads = false;
  // Keeps stat as what modified_time read last, of the file at relative.
  void note_read(PathView relative, const ListedStat& stat);
  // Temporaries of copies that the last walk met, by path below the root.
  std::vector<std::string> leftovers;

  // The names of the folder whose spellings were asked about last
  // (held_name, folder_names, rename_entry), so that a run's questions
  // about one folder cost it one listing however many there are. Kept
  // until this tree changes that folder (listing_changed); a rename there
  // changes it in place once the folder has shown a rename by its new
  // spelling (shows_renames).
  struct Listing {
    bool valid = false;
    std::string folder;              // its path below the root, folded (fold_path)
    std::vector<std::string> names;  // sorted
    std::vector<std::pair<std::string, std::string>> by_fold;  // (fold_name, name), sorted
    void fill(std::vector<std::string> listed);
    void rename(const std::string& from, const std::string& to);
  } listing;
  // The folders (folded) that listed a rename of this tree by its new name.
  std::unordered_set<std::string> shows_renames;
  // This tree added or removed an entry in the folder at relative (and,
  // with and_above, in folders above it): the listing of that folder is
  // forgotten.
  void listing_changed(PathView relative, bool and_above = false) {
    if (listing.valid) forget_listing(relative, and_above);
  }
  void forget_listing(PathView relative, bool and_above);
  // Room for folder() to split paths in, kept between calls.
  std::vector<PathView> components_scratch;
  // The path the last successful folder() call reached (the chain's end).
  std::string reached;
  bool reached_valid = false;
  // The name entry() last gave, NUL-terminated for the system.
  std::string leaf_scratch;

  // What copies learned about this tree's file system.
  bool no_unnamed_temporaries = false;  // O_TMPFILE refused
  bool no_exclusive_rename = false;     // renameat2 RENAME_NOREPLACE refused
  bool no_hard_links = false;           // linkat refused
  bool no_kernel_copy = false;          // copy_file_range refused (for this job's source)
  std::optional<mode_t> creation_mask;  // the process's umask, read at the first copy

  // Opens the folder of that name in the chain's last folder and adds it to
  // the chain.
  Result<int> descend(std::string name);
  // An entry as the system's calls name it: the descriptor of its folder
  // and its name there (valid until the next call).
  struct EntryAt {
    int folder;
    const char* name;
  };
  // Reaches the folder of the entry at relative below the root, as folder()
  // does, and gives the entry as the calls name it; fails with no_name
  // where relative ends in no name.
  Result<EntryAt> entry(PathView relative, const FsError& no_name);

 private:
  // The folder of that name in parent, never through a link nor into the
  // folder kept out.
  Result<linux_fs::Fd> open_level(int parent, const std::string& name);
};

// The copy of FileTree::copy_in from the file at relative in source to the
// path to in target (either tree may be the other), for copy_in and for
// setting a file aside across the volumes below a root.
// (file_copy_linux.cpp)
Result<void> copy_between(FileTree::State& source, PathView relative, FileTree::State& target, PathView to,
                          CopyMode mode);

}  // namespace kelvane
