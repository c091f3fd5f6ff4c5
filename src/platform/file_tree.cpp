// The part of FileTree that is the same on every platform; the rest is in
// file_tree_linux.cpp and file_tree_windows.cpp and the files beside them.
#include "platform/file_tree.h"

#include <algorithm>

#ifdef _WIN32
#include "platform/file_tree_windows.h"
#else
#include "platform/file_tree_linux.h"
#endif

namespace kelvane {

FileTree::FileTree(Path root) : state_(std::make_unique<State>(std::move(root))) {}

// Takes over a state that is already built. It must not be null, since root() and walk()
// dereference it unchecked.
FileTree::FileTree(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
FileTree::~FileTree() = default;

// The reference points into the state, so it must not outlive the tree.
const Path& FileTree::root() const { return state_->root; }

void FileTree::walk(WalkSink& sink, const FileId* leave_out, const FileId* pass_over, FileTree* other) {
  // Emptied first, so that what an earlier walk met does not carry over into this one.
  state_->leftovers.clear();
  // A tree given as its own other counts as none: walk_tree then gets null, not the same state
  // twice.
  walk_tree(*state_, sink, leave_out, pass_over, other && other != this ? other->state_.get() : nullptr);
}

// A count of 0 is raised to 1; 16 stays 16.
void FileTree::set_remote_threads(std::size_t threads) { state_->remote_threads = std::max<std::size_t>(1, threads); }

FsError link_on_the_way() {
  return FsError::simple(ErrorKind::NotADirectory, "a folder on the way is a symbolic link");
}

FsError kept_out_error() {
  return FsError::simple(ErrorKind::InvalidInput, "a folder on the way is the job's other folder");
}

FsError parent_component_error() {
  return FsError::simple(ErrorKind::InvalidInput, "a path below the folder names a parent folder");
}

FsError nul_byte_error() {
  return FsError::simple(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
}

FsError not_regular_error() { return FsError::simple(ErrorKind::InvalidInput, "not a regular file"); }

FsError source_changed_error() {
  return FsError::simple(ErrorKind::Interrupted, "the source changed while it was read");
}

// Compares form, kind and exact text, so an Interrupted error with other words gives false. The
// text must stay identical to the one in source_changed_error().
bool is_source_changed(const FsError& error) {
  return error.form == FsError::Form::Simple && error.kind == ErrorKind::Interrupted &&
         error.message == "the source changed while it was read";
}

FsError source_not_regular_error() {
  return FsError::simple(ErrorKind::InvalidInput, "the source is not a regular file");
}

}  // namespace kelvane
