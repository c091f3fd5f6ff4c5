// The tree's chain of open folders on Linux: deeper than the number of
// folders it keeps open, and with a folder it closed swapped for another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A chain of 40 folders, "d0/d1/.../d39", each holding a file f.
std::string make_deep_tree(const fs::path& root) {
  std::string path;
  for (int level = 0; level < 40; ++level) {
    path += (path.empty() ? "" : "/") + ("d" + std::to_string(level));
    write_file(root / path / "f", "at " + std::to_string(level));
  }
  return path;
}

TEST(FolderChain, AFolderClosedToSaveDescriptorsIsReachedAgainOnlyIfItIsTheSameFolder) {
  TempDir dir;
  const fs::path root = dir / "root";
  const std::string deepest = make_deep_tree(root);
  FileTree tree(root.string());
  // Down to the bottom: the chain holds 40 folders, more than it keeps
  // open, so the shallowest were closed on the way.
  ASSERT_TRUE(tree.modified_time(deepest + "/f"));
  // Back up into a closed one that is still the same folder: reached.
  EXPECT_TRUE(tree.modified_time("d0/d1/d2/f"));
  ASSERT_TRUE(tree.modified_time(deepest + "/f"));

  // The closed folder d0/d1/d2 swapped for another of the same name and
  // with the same file in it.
  fs::rename(root / "d0/d1/d2", root / "d0/d1/moved");
  write_file(root / "d0/d1/d2/f", "the other folder's");
  Result<FileTime> swapped = tree.modified_time("d0/d1/d2/f");
  ASSERT_FALSE(swapped) << "the chain reopened another folder as d0/d1/d2";
  EXPECT_EQ(swapped.error().kind, ErrorKind::NotFound) << display(swapped.error());
  // The folders above it are the ones they were.
  EXPECT_TRUE(tree.modified_time("d0/d1/f"));
}

}  // namespace
}  // namespace kelvane
