// Whether a folder holds anything, as kelvane-explain asks of a target's
// folders: the POSIX form.
#include "platform/folder_entries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// A name starting with a dot counts as an entry, and so does a subfolder that is itself empty.
// Only "." and "..", which every folder has, must not count, or "empty" could not be true.
TEST(FolderEntries, AnyEntryCountsAndOnlyAFolderAnswers) {
  testing::TempDir dir;
  fs::create_directories(dir / "empty");
  testing::write_file(dir / "hidden/.x", "");
  fs::create_directories(dir / "only_a_folder/sub");
  // The question follows links: this one gets the answer of the folder it points to, while the
  // dangling one fails with NotFound, just as a missing name does.
  fs::create_symlink(dir / "empty", dir / "link_to_empty");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  testing::write_file(dir / "file.txt", "a");
  struct Case { const char* name; bool empty; };
  const Case answers[] = {
      {"empty", true}, {"hidden", false}, {"only_a_folder", false}, {"link_to_empty", true},
  };
  for (const Case& c : answers) {
    Result<bool> empty = folder_is_empty((dir / c.name).string());
    ASSERT_TRUE(empty) << c.name << ": " << display(empty.error());
    EXPECT_EQ(empty.value(), c.empty) << c.name;
  }
  struct Failure { const char* name; ErrorKind kind; };
  const Failure failures[] = {
      {"missing", ErrorKind::NotFound}, {"dangling", ErrorKind::NotFound}, {"file.txt", ErrorKind::NotADirectory},
  };
  for (const Failure& c : failures) {
    Result<bool> empty = folder_is_empty((dir / c.name).string());
    // A failure must come back as an error, since false would claim that the folder holds
    // something.
    ASSERT_FALSE(empty) << c.name;
    EXPECT_EQ(empty.error().kind, c.kind) << c.name << ": " << display(empty.error());
  }
}

}  // namespace
}  // namespace kelvane
