// A folder tree reached through its root: the file-system primitives under
// the engine's disk operations, one implementation per platform (the walk,
// times and identities, folders, the safe copy, removals). Nothing here
// throws or writes a message.
//
// The root is opened once, at first use, and then stays the folder it was:
// a link standing for the root itself is followed there (as the walk follows
// it), and nothing done later to the root's path changes which folder the
// tree is. Every entry below the root is reached from the root through
// folders that are checked, at the moment of use, not to be links; an action
// that meets a link on its way fails, whatever was there when the tree was
// walked. So nothing is read, written or removed outside the tree through a
// folder that someone swaps for a link while a job runs. (On Windows a
// copy's source may instead be opened by its whole path, and is then kept
// only if the open file's final path is that very path below the root.)
//
// Paths below the root are relative: the names of the folders between the
// root and the entry, then its own name, joined by the platform's separator,
// exactly as the walk gives them (on Windows trailing dots and spaces
// included: they reach the entry of that very name).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// What a folder that a walk left out as a view shows: the walk's own tree
// (a bind mount or a FUSE view of its root, of a folder above it or of one
// inside it), known by identity or by what the mount table says the view
// shows; or, for a network or FUSE mount whose source cannot be told, what
// its listing matches: the walk's own root, or the job's other one.
enum class ViewOf {
  this_root,          // a view of the walk's own tree, beyond doubt
  this_roots_listing,  // lists what the walk's own root holds, as a view of it would
  other_roots_listing, // lists what the other root holds, as a view of it would
};

// Receives what FileTree::walk finds, as it finds it.
class WalkSink {
 public:
  // A regular file, by its path below the root. listed_time is its last
  // modification time where the listing gave it (Windows), else null. The
  // view is valid during the call only.
  virtual void file(PathView relative_path, const FileTime* listed_time) = 0;
  // A regular file whose times and size the walk read as it listed its
  // folder (Linux, a remote tree): instead of file(). Unless taken, as
  // file() without a time.
  virtual void listed_file(PathView relative_path, const ListedStat& stat) {
    (void)stat;
    file(relative_path, nullptr);
  }
  // A folder whose entries could not all be listed, by its path below the
  // root (empty for the root itself), and why. Every such folder is reported.
  virtual void unreadable_folder(PathView relative_folder, const FsError& error) = 0;
  // A folder left out of the walk because it is the one the walk was asked
  // to leave out, or a view of it.
  virtual void left_out(PathView relative_folder) = 0;
  // An entry, file or folder, under the name it goes by halfway through a
  // rename (halfway_key, temp_name.h), by its path below the root. Reported
  // besides: the file is reported as a file too, and the folder is walked.
  virtual void halfway(PathView relative_path) { (void)relative_path; }
  // A folder on a mount whose source the system does not tell apart from
  // the folder the walk was asked to leave out (a network share, a FUSE
  // mount of a remote path): it may be a view of that folder. It is walked.
  virtual void untold_mount(PathView relative_folder) { (void)relative_folder; }
  // A folder below the root on a mount of its own (a drive, a bind mount,
  // a view), reported before anything below it, where the walk tells
  // mounts (Linux, when asked to leave a folder out).
  virtual void mount_point(PathView relative_folder) { (void)relative_folder; }
  // A folder left out of the walk as a view of what shows elsewhere (a
  // second sight of the walk's own files, or of the other tree's where
  // only the listing tells), by its path below the root.
  virtual void view_left_out(PathView relative_folder, ViewOf shows) {
    (void)relative_folder;
    (void)shows;
  }

 protected:
  ~WalkSink() = default;
};

// What a copy may do to an entry already at its target path.
enum class CopyMode {
  create_new,  // nothing: the copy fails with kind AlreadyExists (IsADirectory for a folder)
  replace,     // replace a file (never write through it or through a link there)
};

// How FileTree::set_aside kept a file.
enum class SetAside {
  linked,  // by a second name: the file stays at its path too
  copied,  // by a copy on the volume of the new name: the file stays at its path too
  moved,   // by a move: its path names nothing now
};

class FileTree {
 public:
  // Nothing is opened yet.
  explicit FileTree(Path root);
  ~FileTree();
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  const Path& root() const;

  // A second tree of the same folder, for another thread: its root is the
  // folder this tree's root is (not looked up by its path again), and the
  // folder a walk of this tree left out stays out of its reach. Nothing
  // below the root is open in it until it is used. A tree is used by one
  // thread at a time; the two may be used at the same time.
  std::unique_ptr<FileTree> second_view();
  // True when the root lies on a volume reached over a network (a share,
  // NFS, sshfs and the like), where each call waits for a round trip.
  bool on_remote_volume();
  // How many threads a walk of a remote tree reads its folders on, ahead
  // of itself (Linux); 1 for none. standard_remote_threads until set.
  void set_remote_threads(std::size_t threads);

  // The folders a second view's copies changed (took a name in), whose
  // times the volume stamped by itself then: the tree the view was made
  // from judges the volume's grain by them too, as it would had it copied
  // itself. A tree reads a changed folder's times only when its volume's
  // grain is next asked for (time_grain_at), not at all where it is not.
  struct ChangedFolders {
    std::vector<Path> paths;  // by the copied files' paths below the root
  };
  // A second view: what its copies changed since the last call (nothing is
  // noted until the tree it was made from judges a volume by its times).
  ChangedFolders take_changed_folders();
  // Takes in what a second view of this tree changed, as a copy of its own would.
  void add_changed_folders(const ChangedFolders& changed);
  // True when the judgement of the grain of the volume that holds relative
  // is final, as found out already (time_grain_at), so that no time seen
  // changes it: its type tells the grain, or its times settled it
  // (GrainGauge::settled); false while unknown, and while times still may
  // change it.
  bool grain_judged(PathView relative);

  // Walks the tree below the root in the file system's listing order and
  // reports every regular file in it. Below the root no link is followed or
  // reported, and folders, links, pipes, sockets and devices are never
  // reported as files, nor are the temporaries of copies (which a killed run
  // may leave; see remove_leftovers). Neither the depth nor the length of
  // the paths is limited. A folder that vanishes or stops being a folder
  // while the walk runs is skipped without a report; one that exists but
  // cannot be read (the root included: missing, not a folder, no access) is
  // reported through unreadable_folder, and the walk goes on with the rest.
  // A folder whose identity is leave_out is neither entered nor reported as
  // unreadable but as left out; from then on no action of this tree reaches
  // into it either. A folder whose identity is pass_over is neither entered
  // nor reported at all, and actions still reach into it. other, where
  // given, is leave_out's own tree: a view of it that identity cannot tell
  // (a FUSE mount of a folder, shown under a device of its own) is then left
  // out too where the mount table says what the view shows, and a mount
  // whose source it cannot tell is reported through untold_mount. A view
  // of this very tree (its root reached again below it, by identity or by
  // the mount table) is left out alike and reported through view_left_out,
  // as is a mount whose source cannot be told whose listing is that of
  // either root (see the platform's walk for what that compares). On a
  // remote volume (Linux) the walk reads the times and size of each
  // regular file as it lists the file's folder (on the threads that list
  // folders ahead, set_remote_threads, where there are any) and reports it
  // through listed_file with what it read.
  void walk(WalkSink& sink, const FileId* leave_out = nullptr, const FileId* pass_over = nullptr,
            FileTree* other = nullptr);

  // The last modification time of the regular file at relative (a link
  // there is no regular file).
  Result<FileTime> modified_time(PathView relative);
  // What a walk read of the file at relative as it listed it (see
  // WalkSink::listed_file), taken as if modified_time had read it just now
  // (also where modified_time keeps nothing): for the volume's grain and
  // for file_size. Costs no call.
  void take_listed(PathView relative, const ListedStat& stat);
  // The size of the regular file at relative. Where the tree keeps what
  // modified_time read (on a volume that keeps times coarsely, and once
  // this was asked), the file whose time was read last costs no call.
  Result<std::uint64_t> file_size(PathView relative);
  // True when file_size(relative) answers from what was read already,
  // reading nothing.
  bool size_known(PathView relative) const;
  // The stamp of the entry at relative, not followed if it is a link; with
  // relative empty, the root's own (followed).
  Result<FileStamp> stamp(PathView relative);
  // How finely the root's volume keeps times, judged from the volume
  // without writing anything.
  TimeGrain time_grain();
  // How finely the volume that holds the entry at relative keeps times: a
  // volume mounted below the root is judged by itself. A volume whose type
  // says nothing (FUSE, a share) is judged from the times it has shown so
  // far: its top folder's, and those of each file whose time was read
  // (modified_time) just before it was asked about, with that file's
  // folder's; nothing is written. Costs no call for a volume of a known
  // type, and at most one per folder otherwise.
  TimeGrain time_grain_at(PathView relative);
  // True when path (links followed) is the root or lies below it, judged by
  // the real folders: the identities of path's folder and its ancestors.
  bool contains(const Path& path);
  // Where the mount at relative below the root (one the last walk met)
  // shows the folder at path, which identity cannot tell: the path below the
  // root at which a FUSE view of that folder, or of a folder above it, shows
  // it, as the mount table says what the view shows. None for any other
  // mount (a volume, a bind mount, whose files keep their identities) and
  // where the platform keeps no mount table.
  std::optional<Path> shown_through(PathView relative, const Path& folder);

  // Creates the folder at relative and every missing folder above it, up to
  // and including the root (the root's own missing ancestors by its path,
  // links followed there). An existing folder is no error. A folder made
  // below the root gets the permission bits of the folder at the same path
  // in modes_from, never wider (the owner keeps the right to fill it).
  Result<void> make_folders(PathView relative, FileTree& modes_from);

  // Copies the regular file at relative in source to relative in this tree,
  // so that the target is never seen half written: the data goes to a
  // temporary of this copy's own in the target folder, with the source's
  // modification time and (where the file system keeps them) permissions,
  // and takes the target's name only once complete. Copies at most the size
  // the source had when it was opened, holes kept. Fails, changing nothing,
  // when the target is a folder or is read-only (a read-only target whose
  // source is read-only too took that mode from it and is replaced). Never
  // touches a file it did not create, nor another copy's temporary. A
  // source that changed while it was read fails the copy with
  // source_changed_error(), nothing published.
  Result<void> copy_in(FileTree& source, PathView relative, CopyMode mode);
  // Opens the file at relative for reading as a copy from this tree opens
  // its source, and closes it again, reading nothing: whether a copy could
  // read it, and the error it would meet where not.
  Result<void> readable(PathView relative);

  // Removes the file at relative (also a read-only one; a link there is
  // removed itself), then every folder the removal emptied, up to but not
  // including the root. Returns the outcome of the file's removal; a folder
  // that cannot be removed ends the pruning silently.
  Result<void> remove_file(PathView relative);

  // Gives the file or folder at relative the name new_name in the same
  // folder, where the two are spellings of one name (they differ in letter
  // case only, and the folder takes them for one): nothing is copied, and
  // the entry keeps its identity. Never replaces another entry: where
  // new_name reaches an entry that is not this one (a sibling in a folder
  // that tells case apart), it fails with AlreadyExists and changes
  // nothing. Where the system keeps the old spelling for such a rename
  // (Wine does), the entry goes through a temporary name. Gives the name
  // the folder lists the entry by afterwards: new_name, or where the volume
  // lists a spelling of its own whatever it is given (NTFS through
  // lowntfs-3g -o ignore_case lists names in lower case), that one.
  Result<Path> rename_entry(PathView relative, PathView new_name);

  // Gives the file at relative the path aside below the root, whose folder
  // exists, never replacing an entry there (AlreadyExists) and never
  // copying data where a name will do. With keep, the file stays at
  // relative too: a hard link where the volume keeps them; where it keeps
  // none, the file is moved (moved). Without keep it is moved by a rename,
  // and the folders the move emptied are pruned as by remove_file. Where
  // aside lies on another volume than relative (one mounted below the
  // root), the file is copied there as copy_in copies, with its time; a
  // move then removes the file, and where that fails it removes the copy
  // again and fails. A link or special file at relative is moved itself.
  Result<SetAside> set_aside(PathView relative, PathView aside, bool keep);

  // The name under which the entry that relative reaches is listed in its
  // folder: relative's own name where the folder lists that very spelling,
  // else the listed name of the same entry (another letter case, or on
  // Windows the long name that a short name reaches). Kind(NotFound) where
  // the folder lists no such entry.
  Result<Path> held_name(PathView relative);

  // Every name the folder at relative lists (relative empty: the root),
  // as the volume spells them; "." and ".." left out.
  Result<std::vector<Path>> folder_names(PathView relative);

  // Removes the temporaries of killed copies that the last walk met and that
  // are beyond doubt abandoned: no running copy holds them.
  void remove_leftovers();

  // What each platform's implementation keeps of the tree.
  struct State;

 private:
  explicit FileTree(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// The errors of the trees' own that the engine's operations give too, in
// the same words: a path that holds a NUL byte (no system call can take
// it), a time or size asked of an entry that is no regular file.
FsError nul_byte_error();
FsError not_regular_error();

// How many operations at once a job sends to a remote volume (see
// FileTree::on_remote_volume) unless it is told another number: the
// program's build may set its own (its CMake option KELVANE_REMOTE_THREADS).
inline constexpr std::size_t standard_remote_threads = 16;

// The stamp of the file or folder at path, links followed.
Result<FileStamp> stamp_of(const Path& path);

// What copy_in fails with when the source changed while it was read (its
// size, modification time or change time differ after the read): the
// target is left as it was, and a later run copies the file again.
FsError source_changed_error();
bool is_source_changed(const FsError& error);

// Whether the volume that holds the existing folder refuses, in names, the
// characters that FAT, exFAT and Windows refuse (" * : < > ? | \ and the
// control characters), read without writing: every Windows volume; on
// Linux FAT and exFAT, by the kernel's drivers or through FUSE (whose
// volume is then known by its boot sector, where the device can be read).
bool refuses_windows_names(const Path& folder);

}  // namespace kelvane
