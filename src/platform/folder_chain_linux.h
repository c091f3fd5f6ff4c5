// The chain of open folders below a tree's root, on Linux: the one home of
// the descriptor budget and of the identity check on reopening, used by the
// tree's way down to its entries (folder_chain_linux.cpp, beside the chain)
// and by the walk (tree_walk_linux.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd_linux.h"
#include "platform/file_stamp.h"
#include "platform/fs_error.h"

namespace kelvane::linux_fs {

// Folders opened one below the other from a base folder (the root, which
// the chain does not hold), each by its name in the one above. A deep chain
// keeps at most a budget of them open: the shallowest are closed first,
// their identities noted, and opened again by their names from the nearest
// open folder above when they are needed, each checked to be the folder
// that was there; another folder standing in its place is not it, and the
// reopening fails as if the folder were gone. When an open finds the
// process out of descriptors, a chain may have to close one more of its
// folders the same way (release_spare_descriptor, fd_linux.h).
class FolderChain {
 public:
  // Opens the folder of that name in the folder parent, never through a
  // link; the descriptor or the failure.
  using Opener = std::function<Result<Fd>(int parent, const std::string& name)>;

  FolderChain();
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // How many folders the chain holds below its base.
  std::size_t depth() const { return levels_.size(); }
  // The name of the folder at depth (1: the first below the base).
  const std::string& name(std::size_t depth) const { return levels_[depth - 1].name; }
  // True while the folder at depth is open.
  bool is_open(std::size_t depth) const { return levels_[depth - 1].fd.valid(); }
  // The descriptor of the folder at depth while it is open, else -1.
  int descriptor(std::size_t depth) const { return levels_[depth - 1].fd.get(); }

  // Adds fd, the folder of that name in the deepest folder, at the bottom
  // of the chain, closing a spare one first when the budget is spent.
  void push(std::string name, Fd fd);
  // The descriptor of the folder at depth (0: base, the caller's own),
  // opened again by open (from the nearest open folder above) if it was
  // closed to save descriptors, each folder on the way checked by identity.
  Result<int> at(std::size_t depth, int base, const Opener& open);
  // Forgets (and closes) the folders deeper than depth.
  void drop(std::size_t depth);
  // Closes the folder at depth now: nothing more is opened in it but what
  // lies below a folder the chain holds deeper. Its identity is not asked
  // for (a call saved per folder), so a reopening on the way to a deeper
  // folder takes it by name alone; that deeper folder's own identity is
  // what is checked.
  void close(std::size_t depth);

  // The open folders but the deepest and one being reopened from: how many
  // close_spare could close.
  std::size_t spare_count() const;
  // Closes the shallowest open folder but keep (a depth), the one being
  // reopened from and the deepest. False when there is none to close.
  bool close_spare(std::size_t keep);

  // A deep chain keeps at most this many folders open.
  static constexpr std::size_t budget = 32;

 private:
  struct Level {
    std::string name;
    Fd fd;               // invalid while closed early
    FileId id;           // noted when closed early, to recognise the folder when it is opened again
    bool known = false;  // id was noted (close() does not note it)
  };
  std::vector<Level> levels_;
  std::size_t open_ = 0;
  std::size_t pinned_ = 0;  // a level in use while at() opens below it; 0: none
  // The thread that pushed a folder last: the one whose opens may take one
  // of this chain's descriptors back (a chain is used by one thread at a time).
  void note_user();
  std::thread::id user_noted_;
};

}  // namespace kelvane::linux_fs
