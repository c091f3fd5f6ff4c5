// An in-memory file system behind the engine's FileOps: files with a time
// and content, folders, chosen failures, and a record of every call.
// Paths are written with "/" and taken as given (relative paths such as
// "dst/a/b.txt"); repeated and trailing separators do not matter. A root
// and a path below it are joined for the record, as in "copy_file src/a ->
// dst/a". Below a root made case-blind, names that fold alike (fold_name)
// name one entry, which keeps the spelling it was made with, as on FAT and
// exFAT.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/file_ops.h"

namespace kelvane::testing {

enum class FakeOp { list_files, modified_time, make_folders, copy_file, remove_file, rename_entry, set_aside };

class FakeFileOps final : public FileOps {
 public:
  // Creates the file and every missing folder above it; replaces a file
  // already there. Times are whole seconds.
  void add_file(std::string_view path, std::int64_t time, std::string content = "");
  void add_folder(std::string_view path);

  // Every later call of op on path fails with error, without changing
  // anything (remove_file still prunes). For copy_file either end counts.
  void fail(FakeOp op, std::string_view path, FsError error);
  // list_files leaves out everything below folder and notes it as the gap.
  void make_unreadable(std::string_view folder, FsError error);
  // Lifts every failure set by fail and make_unreadable, as when a full disk
  // gets space again.
  void heal();

  // Runs change once, at the start of the next call of op on path (for
  // copy_file either end counts), before that call looks at the tree: the
  // tree changing under a running job, between its scan and its actions.
  void before(FakeOp op, std::string_view path, std::function<void(FakeFileOps&)> change);
  // Removes a file, or a folder with everything in it. Not recorded.
  void remove(std::string_view path);
  // Names below root that fold alike name one entry from now on.
  void make_case_blind(std::string_view root);
  // Entries at and below folder lie on volume (every other entry on 1), as
  // a disk mounted there.
  void mount(std::string_view folder, std::uint64_t volume);
  // What time_grain answers for root (exact unless set), and time_grain_at
  // for every file below it, unless a folder below it has a grain of its
  // own (a volume mounted there).
  void set_grain(std::string_view root, TimeGrain grain);
  // set_aside below root keeps no second name from now on (as on FAT and
  // exFAT): it moves the file also when asked to keep it.
  void make_linkless(std::string_view root);

  // The walk yields entries in descending byte order, which is neither the
  // engine's order nor the reverse of it. A missing root, or one that is a
  // file, gives an empty list with a gap.
  // leave_out (a folder below root, by path: the fake has no links) is not
  // listed, and neither is the folder pass_over.
  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out = nullptr,
                      PathView pass_over = {}) override;
  Result<FileTime> modified_time(const Path& root, PathView relative) override;
  // Ids number the entries; files keep theirs when overwritten. Not
  // recorded among the calls (see stamp_calls).
  Result<FileStamp> file_stamp(const Path& root, PathView relative) override;
  TimeGrain time_grain(const Path& root) override;
  TimeGrain time_grain_at(const Path& root, PathView relative) override;
  // By the paths' components (the fake has no links).
  bool contains(const Path& root, const Path& path) override;
  // Kind(NotFound) for a missing folder, Kind(NotADirectory) for a file.
  Result<bool> folder_is_empty(const Path& folder) override;
  // Fails with Kind(NotADirectory) where a file stands in the chain.
  Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) override;
  // Carries the time and content over. Fails with Kind(NotFound) for a
  // missing source or target folder, Kind(IsADirectory) when either end is a
  // folder, Kind(NotADirectory) when a file stands in the target's chain,
  // Kind(AlreadyExists) for a file at the target path with create_new.
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative,
                         CopyMode mode) override;
  // Kind(NotFound) for a missing file, Kind(IsADirectory) for a folder.
  Result<void> remove_file(const Path& target_root, PathView relative) override;
  // Recorded as "rename_entry dst/docs -> Docs"; the entry and everything in
  // it move to the new name. Kind(NotFound) for a missing entry,
  // Kind(AlreadyExists) where the new name is another entry's.
  Result<Path> rename_entry(const Path& target_root, PathView relative, PathView new_name) override;
  // Recorded as "set_aside dst/a -> dst/v/a (keep)", without "(keep)" for a
  // move. A second name is a copy of the node in the fake. Kind(NotFound)
  // for a missing file or aside folder, Kind(AlreadyExists) for an entry at
  // aside. A move prunes the folders it emptied, as remove_file does.
  Result<SetAside> set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) override;
  // The entry's own spelling; Kind(NotFound) for a missing one.
  Result<Path> held_name(const Path& root, PathView relative) override;
  // The names in the folder; Kind(NotFound), Kind(NotADirectory).
  Result<std::vector<Path>> folder_names(const Path& root, PathView relative) override;
  // Recorded as "remove_leftovers dst"; there are none in the fake.
  void remove_leftovers(const Path& root) override;

  // Every call in order, failed ones too:
  //   "list_files src", "modified_time src/a", "make_folders dst/sub",
  //   "copy_file src/a -> dst/a", "copy_file src/a -> dst/a (new)",
  //   "remove_file dst/a (root dst)".
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls that succeeded in changing something, in the same form.
  const std::vector<std::string>& changes() const { return changes_; }
  // How many times file_stamp was called.
  std::size_t stamp_calls() const { return stamp_calls_; }
  void clear_record();

  // One line per entry in byte order: "d dst/sub" or "f dst/a @5 content".
  std::string tree() const;
  bool is_file(std::string_view path) const;
  bool is_folder(std::string_view path) const;

 private:
  struct Node {
    bool folder = false;
    std::int64_t time = 0;
    std::string content;
    std::uint64_t id = 0;
  };
  struct Failure {
    FakeOp op;
    Path path;
    FsError error;
  };
  struct Hook {
    FakeOp op;
    Path path;
    std::function<void(FakeFileOps&)> change;
  };

  const Node* find(const Path& path) const;
  // The key of the entry that path names: itself, or below a case-blind
  // root the entry of another spelling; where there is none, the path with
  // the spellings of the folders on its way that exist.
  Path resolve(const Path& path) const;
  Node& make_node(const Path& key, Node node);
  std::optional<FsError> failure_for(FakeOp op, const Path& path) const;
  std::optional<FsError> make_chain(const Path& folder);
  bool has_children(const Path& folder) const;
  void prune_above(const Path& key, const Path& root);
  void run_hooks(FakeOp op, const Path& path, const Path& other = Path());

  std::map<Path, Node> nodes_;
  std::vector<Failure> failures_;
  std::vector<Hook> hooks_;
  std::vector<std::pair<Path, FsError>> unreadable_;
  std::vector<std::string> calls_;
  std::vector<std::string> changes_;
  std::vector<Path> case_blind_;
  std::vector<std::pair<Path, TimeGrain>> grains_;
  std::vector<std::pair<Path, std::uint64_t>> volumes_;
  std::vector<Path> linkless_;
  std::uint64_t next_id_ = 1;
  std::size_t stamp_calls_ = 0;
};

}  // namespace kelvane::testing
