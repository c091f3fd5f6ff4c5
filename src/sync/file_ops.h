// The engine's only access to the file system. Nothing here throws; every
// failure comes back as an FsError, and no operation writes a message.
//
// A job names two trees by their roots, its source and its target; paths
// below a root are relative, as the scans list them. Below the roots no
// link is followed: an operation that meets one on its way fails.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "filter/path_filter.h"
#include "platform/file_stamp.h"
#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "platform/native_path.h"
#include "sync/file_list.h"

namespace kelvane {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // The accepted regular files below root, in walk order. Never fails: what
  // cannot be read is left out and noted among the list's gaps. When
  // leave_out is given, the walk leaves out its real folder wherever it
  // meets it in this tree (below the root's path, or through a mount, a bind
  // mount or a junction): the list notes it, and no later operation reaches
  // into it. When pass_over names a folder directly below the root (a real
  // folder, not a link), the walk leaves that folder out wherever it meets
  // it, and later operations may still reach into it; the list notes
  // whether it was there (FileList::passed_over).
  virtual FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                              PathView pass_over = {}) = 0;
  // The regular file's last-modification time.
  virtual Result<FileTime> modified_time(const Path& root, PathView relative) = 0;
  // The regular file's times and size as the walk read them with its
  // listing (FileList::listed_stat), which a comparison takes instead of
  // modified_time: these keep them as read (see FileTree::take_listed).
  virtual void take_listed(const Path& root, PathView relative, const ListedStat& stat) {
    (void)root, (void)relative, (void)stat;
  }
  // The regular file's size.
  virtual Result<std::uint64_t> file_size(const Path& root, PathView relative) {
    Result<FileStamp> stamp = file_stamp(root, relative);
    if (!stamp) return failure(stamp.error());
    if (!stamp.value().regular) return failure(not_regular_error());
    return stamp.value().size;
  }
  // The entry's identity and times, not followed when it is a link; with
  // relative empty, the root's own (followed).
  virtual Result<FileStamp> file_stamp(const Path& root, PathView relative) = 0;
  // How finely the root's volume keeps modification times.
  virtual TimeGrain time_grain(const Path& root) = 0;
  // How finely the volume that holds the file at relative keeps them (a
  // volume mounted below the root is judged by itself), asked right after
  // the file's time was read: where the volume's type says nothing, the
  // times it has shown so far decide, that file's included.
  virtual TimeGrain time_grain_at(const Path& root, PathView relative) {
    (void)relative;
    return time_grain(root);
  }
  // True when path (links followed) is root or lies below it, judged by the
  // real folders rather than their spellings.
  virtual bool contains(const Path& root, const Path& path) = 0;
  // Where the mount at mount below root, which the last listing of root met,
  // shows the folder at folder that identity cannot tell (a FUSE view of
  // it, or of a folder above it): its path below root. None where it does
  // not, or where the form of the operations cannot tell.
  virtual std::optional<Path> shown_through(const Path& root, PathView mount, const Path& folder) {
    (void)root;
    (void)mount;
    (void)folder;
    return std::nullopt;
  }
  // True when the folder at path (links followed) holds no entry at all.
  // The engine never asks; kelvane-explain does, about a target's folders.
  // Unless a form of the operations answers it, it fails with Unsupported.
  virtual Result<bool> folder_is_empty(const Path&) { return failure(FsError::bare(ErrorKind::Unsupported)); }
  // True when the volume that holds the existing folder refuses, in names,
  // the characters FAT, exFAT and Windows refuse (see name_limits.h), as
  // far as can be told without writing. The engine never asks; explain
  // does. False unless a form of the operations answers it.
  virtual bool refuses_windows_names(const Path&) { return false; }

  // Creates the folder below target_root and its missing ancestors, the
  // root included; an existing folder is no error. New folders below the
  // root get the permission bits of the same folder below source_root.
  virtual Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) = 0;
  // Copies the file at relative from source_root to target_root. A failed
  // copy leaves the target as it was. With CopyMode::create_new an entry at
  // the target path fails the copy with kind AlreadyExists (IsADirectory for
  // a folder); with CopyMode::replace a file there is replaced, except a
  // read-only one (unless its source is read-only too) or a folder.
  virtual Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative,
                                 CopyMode mode) = 0;
  // Opens the file at relative for reading as a copy would, reads nothing
  // and closes it: the error a copy from it would meet in opening it. The
  // engine asks only in a rehearsal. Succeeds unless a form answers it.
  virtual Result<void> readable(const Path& root, PathView relative) {
    (void)root, (void)relative;
    return {};
  }
  // Removes the file (also a read-only one), then every folder the removal
  // emptied, up to but not including target_root. Returns the outcome of the
  // file's removal.
  virtual Result<void> remove_file(const Path& target_root, PathView relative) = 0;
  // Gives the file at relative below target_root the path aside below it,
  // whose folder exists (see FileTree::set_aside: with keep the file stays
  // at relative too where the volume allows; nothing at aside is replaced).
  // Kind(Unsupported) unless a form implements it.
  virtual Result<SetAside> set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) {
    (void)target_root, (void)relative, (void)aside, (void)keep;
    return failure(FsError::bare(ErrorKind::Unsupported));
  }
  // Gives the file or folder at relative below target_root the spelling
  // new_name, where the target's folder takes the two for one name (see
  // FileTree::rename_entry); never replaces another entry (kind
  // AlreadyExists). Gives the name the folder lists it by afterwards, which
  // a volume that keeps a spelling of its own gives otherwise than asked.
  // Kind(Unsupported) unless a form implements it.
  virtual Result<Path> rename_entry(const Path& target_root, PathView relative, PathView new_name) {
    (void)target_root, (void)relative, (void)new_name;
    return failure(FsError::bare(ErrorKind::Unsupported));
  }
  // The name under which the folder holding the entry that relative reaches
  // lists it (see FileTree::held_name); Kind(Unsupported) elsewhere.
  virtual Result<Path> held_name(const Path& root, PathView relative) {
    (void)root, (void)relative;
    return failure(FsError::bare(ErrorKind::Unsupported));
  }
  // Every name the folder at relative below root lists, files, folders and
  // anything else, as the volume spells them (relative empty: the root's).
  // Kind(Unsupported) unless a form implements it.
  virtual Result<std::vector<Path>> folder_names(const Path& root, PathView relative) {
    (void)root, (void)relative;
    return failure(FsError::bare(ErrorKind::Unsupported));
  }
  // Removes what killed copies left in the tree, as far as the last listing
  // of it met them and they are beyond doubt abandoned.
  virtual void remove_leftovers(const Path& root) = 0;

  // True when the judgement of the grain of the volume that holds relative
  // below root is final, as found out already, so that no time seen
  // changes it (see FileTree::grain_judged); false unless a form answers
  // it.
  virtual bool grain_judged(const Path& root, PathView relative) {
    (void)root, (void)relative;
    return false;
  }
  // True when file_size of the file at relative below root answers from
  // what was read of it already (its listed stat, taken), reading nothing.
  virtual bool size_known(const Path& root, PathView relative) {
    (void)root, (void)relative;
    return false;
  }
  // True when the root's volume is reached over a network (a share, NFS,
  // sshfs and the like), where every operation waits for a round trip and
  // several may wait at once to good effect.
  virtual bool remote(const Path& root) {
    (void)root;
    return false;
  }
  // How many operations at once a job sends where its target or source is
  // remote; 1 for one at a time.
  virtual std::size_t remote_threads() { return 1; }
  // A second set of these operations for another thread, on the same
  // folders as the roots asked about here so far (each opened again from
  // the open one, never by its path), the folder a walk left out still out
  // of reach; none where this form has none. Made on the calling thread,
  // then used by one thread at a time.
  virtual std::unique_ptr<FileOps> worker() { return nullptr; }
  // On a worker: the folders its copies into target_root changed since the
  // last call, whose times the target's volume stamped by itself (see
  // FileTree::ChangedFolders). On the operations a worker was made from:
  // takes in what that worker changed, as if these had copied.
  virtual FileTree::ChangedFolders take_changed_folders(const Path& target_root) {
    (void)target_root;
    return {};
  }
  virtual void add_changed_folders(const Path& target_root, const FileTree::ChangedFolders& changed) {
    (void)target_root, (void)changed;
  }
};

}  // namespace kelvane
