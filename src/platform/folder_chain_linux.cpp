/*
 * Holds the open folders as a stack and rebuilds its closed part on demand. push and at trim the
 * stack through close_spare, which notes a folder's identity before closing it; at compares that
 * identity after reopening. open_ counts the valid descriptors in levels_, so every step that
 * opens or closes one must adjust it. Each chain also lists itself in live_chains, where
 * release_spare_descriptor looks for one to draw on.
 */
#include "platform/folder_chain_linux.h"

#include <algorithm>

namespace kelvane::linux_fs {

namespace {

// The chains that live now. (The program runs on one thread.)
std::vector<FolderChain*>& live_chains() {
  static std::vector<FolderChain*> all;
  return all;
}

}  // namespace

FolderChain::FolderChain() { live_chains().push_back(this); }

FolderChain::~FolderChain() { std::erase(live_chains(), this); }

// Takes from the chain with the most to give. With nothing spare anywhere richest stays null and
// the answer is false.
bool release_spare_descriptor() {
  FolderChain* richest = nullptr;
  std::size_t most = 0;
  for (FolderChain* chain : live_chains()) {
    const std::size_t spare = chain->spare_count();
    if (spare > most) {
      most = spare;
      richest = chain;
    }
  }
  return richest && richest->close_spare(richest->depth());
}

void FolderChain::push(std::string name, Fd fd) {
  if (open_ >= budget) close_spare(levels_.size());
  levels_.push_back(Level{std::move(name), std::move(fd), {}});
  ++open_;
}

Result<int> FolderChain::at(std::size_t depth, int base, const Opener& open) {
  if (depth == 0) return base;
  Level& level = levels_[depth - 1];
  if (level.fd.valid()) return level.fd.get();
  // Closed early: open it again from its nearest open ancestor, each folder
  // on the way checked to be the one that was there.
  std::size_t from = depth - 1;
  while (from > 0 && !levels_[from - 1].fd.valid()) --from;
  // With levels 1 and 2 open and depth 5, from is 2, so levels 3, 4 and 5 are opened in turn.
  for (std::size_t d = from + 1; d <= depth; ++d) {
    const int parent = d == 1 ? base : levels_[d - 2].fd.get();
    // The opener may run out of descriptors and call release_spare_descriptor; the pin keeps it
    // from closing the parent in use.
    pinned_ = d - 1;
    Result<Fd> opened = open(parent, levels_[d - 1].name);
    pinned_ = 0;
    if (!opened) return failure(opened.error());
    Fd fd = std::move(opened).value();
    if (levels_[d - 1].known) {
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return failure(last_error());
      if (id_of(st) != levels_[d - 1].id) return failure(os_error(ENOENT));  // another folder stands where this one was
    }
    levels_[d - 1].fd = std::move(fd);
    ++open_;
  }
  while (open_ > budget && close_spare(depth)) {
  }
  return level.fd.get();
}

void FolderChain::drop(std::size_t depth) {
  while (levels_.size() > depth) {
    if (levels_.back().fd.valid()) --open_;
    levels_.pop_back();
  }
}

void FolderChain::close(std::size_t depth) {
  Level& level = levels_[depth - 1];
  if (!level.fd.valid()) return;
  level.known = false;
  level.fd.reset();
  --open_;
}

bool FolderChain::close_spare(std::size_t keep) {
  for (std::size_t d = 1; d < levels_.size(); ++d) {
    Level& level = levels_[d - 1];
    if (d == keep || d == pinned_ || !level.fd.valid()) continue;
    struct stat st;
    // Without an identity a reopening could not be checked, so this one stays open.
    if (::fstat(level.fd.get(), &st) != 0) continue;
    level.id = id_of(st);
    level.known = true;
    level.fd.reset();
    --open_;
    return true;
  }
  return false;
}

std::size_t FolderChain::spare_count() const {
  std::size_t spare = open_;
  if (!levels_.empty() && levels_.back().fd.valid()) --spare;
  if (pinned_ != 0 && levels_[pinned_ - 1].fd.valid() && spare > 0) --spare;
  return spare;
}

}  // namespace kelvane::linux_fs
