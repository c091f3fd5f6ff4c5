// Setting a file aside within the Linux file tree: a second name where the
// volume keeps them, a rename otherwise, a copy across the volumes mounted
// below the root; never replacing what stands at the new path, never
// through a link.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_tree.h"
#include "support/aside_outcome.h"
#include "support/file_trees.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::link_met;
using testing::mtime_ns;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::Trees;
using testing::write_file;

std::string outcome(const Result<SetAside>& result) { return testing::aside_outcome(result); }

ino_t inode_of(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SetAside, ASecondNameOrAMoveNeverReplacingAndNeverThroughALink) {
  struct Case {
    const char* name;
    const char* relative;
    const char* aside;
    bool keep;
    std::string outcome;
    const char* tree_after;  // of the root
  };
  const std::string exists = R"(Os { code: 17, kind: AlreadyExists, message: "File exists" })";
  const std::string missing = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
  const Case cases[] = {
      {"kept: a second name", "sub/f", "v/r/sub/f", true, "linked",
       "d elsewhere\nd sub\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf sub/f=old\nf v/r/sub/f=old\nf v/taken=mine\n"},
      {"moved, its emptied folder pruned", "sub/f", "v/r/sub/f", false, "moved",
       "d elsewhere\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf v/r/sub/f=old\nf v/taken=mine\n"},
      {"a file at the new path stays", "sub/f", "v/taken", false, exists,
       "d elsewhere\nd sub\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf sub/f=old\nf v/taken=mine\n"},
      {"a file at the new path stays, kept", "sub/f", "v/taken", true, exists,
       "d elsewhere\nd sub\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf sub/f=old\nf v/taken=mine\n"},
      {"no folder at the new path", "sub/f", "v/none/f", false, missing,
       "d elsewhere\nd sub\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf sub/f=old\nf v/taken=mine\n"},
      {"a link on the way out", "link/x", "v/r/sub/x", false, link_met,
       "d elsewhere\nd sub\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf sub/f=old\nf v/taken=mine\n"},
      {"a link on the way in", "sub/f", "link/f", false, link_met,
       "d elsewhere\nd sub\nd v\nd v/r\nd v/r/sub\nf elsewhere/x=outside\nf sub/f=old\nf v/taken=mine\n"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    write_file(temp / "root/sub/f", "old");
    set_mtime_ns(temp / "root/sub/f", 1500000000123456789);
    write_file(temp / "root/v/taken", "mine");
    fs::create_directories(temp / "root/v/r/sub");
    write_file(temp / "root/elsewhere/x", "outside");
    fs::create_directory_symlink("elsewhere", temp / "root/link");
    Trees ops;
    EXPECT_EQ(outcome(ops[(temp / "root").string()].set_aside(c.relative, c.aside, c.keep)), c.outcome) << c.name;
    fs::remove(temp / "root/link");
    EXPECT_EQ(describe_tree(temp / "root"), c.tree_after) << c.name;
    if (c.outcome == "linked") {
      EXPECT_EQ(inode_of(temp / "root/sub/f"), inode_of(temp / "root" / c.aside)) << c.name;
    }
    if (c.outcome == "moved") {
      EXPECT_EQ(mtime_ns(temp / "root" / c.aside), 1500000000123456789) << c.name;
    }
  }
}

// A link at the path is moved itself; what it points to stays.
TEST(SetAside, ALinkIsMovedItself) {
  TempDir temp;
  write_file(temp / "outside", "outside");
  fs::create_directories(temp / "root/v");
  fs::create_symlink(temp / "outside", temp / "root/l");
  Trees ops;
  EXPECT_EQ(outcome(ops[(temp / "root").string()].set_aside("l", "v/l", true)), "moved");
  EXPECT_TRUE(fs::is_symlink(temp / "root/v/l"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "root/l")));
  EXPECT_EQ(testing::read_file(temp / "outside"), "outside");
}

// Where the file lies on a volume mounted below the root, neither a name
// nor a rename can reach the aside folder: the file is copied there, with
// its time, and for a move then removed.
TEST(SetAside, AcrossAVolumeMountedBelowTheRootTheFileIsCopied) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts a folder, which needs root";
  for (bool keep : {true, false}) {
    TempDir temp;
    write_file(temp / "disk/f", "on the other volume");
    set_mtime_ns(temp / "disk/f", 1500000000123456789);
    fs::create_directories(temp / "root/mnt");
    fs::create_directories(temp / "root/v");
    // A bind mount is a mount of its own: renames and links across it fail
    // with EXDEV as across two disks.
    ASSERT_EQ(::mount((temp / "disk").c_str(), (temp / "root/mnt").c_str(), nullptr, MS_BIND, nullptr), 0);
    std::string result;
    {
      Trees ops;
      result = outcome(ops[(temp / "root").string()].set_aside("mnt/f", "v/f", keep));
    }
    const bool stayed = fs::exists(temp / "root/mnt/f");
    ::umount2((temp / "root/mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(result, keep ? "copied" : "moved") << keep;
    EXPECT_EQ(stayed, keep) << keep;
    EXPECT_EQ(testing::read_file(temp / "root/v/f"), "on the other volume") << keep;
    EXPECT_EQ(mtime_ns(temp / "root/v/f"), 1500000000123456789) << keep;
    std::size_t temporaries = 0;
    for (const auto& entry : fs::directory_iterator(temp / "root/v"))
      temporaries += entry.path().filename().string().rfind(".kelvane.", 0) == 0;
    EXPECT_EQ(temporaries, 0u) << keep;
  }
}

}  // namespace
}  // namespace kelvane
