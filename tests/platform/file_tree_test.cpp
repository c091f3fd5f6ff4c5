// The Linux file tree on real folders: times, folders made and removed,
// containment, renames, time precision (its chain of open folders:
// folder_chain_test.cpp).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "support/child_process.h"
#include "support/file_trees.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::write_file;

using testing::drop_file_access_override;
using testing::in_child;
using testing::is_a_directory;
using testing::link_met;
using testing::mode_of;
using testing::not_a_directory;
using testing::not_found;
using testing::not_regular;
using testing::outcome;
using testing::permission_denied;
using testing::set_mode;
using testing::time_or_error;
using testing::Trees;

// Asks modified_time for files, links, folders and odd spellings below one root, and compares
// either the time as text or the error. Links are refused in the file's own place (not_regular)
// and on the way to it (link_met), although both of them lead to things that exist.
TEST(ModifiedTime, FullResolutionAndNothingButRegularFiles) {
  TempDir temp;
  const fs::path root = temp / "root";
  write_file(root / "a.txt", "a");
  set_mtime_ns(root / "a.txt", 1600000000123456789);
  write_file(root / "old.txt", "o");
  // -1500000000 ns is 1.5 seconds before the epoch. With nanoseconds counted forward this is
  // second -2 plus 500000000, which gives the "-2.500000000" expected below.
  set_mtime_ns(root / "old.txt", -1500000000);  // before 1970
  write_file(root / "sub" / "c.txt", "c");
  // The expected text for 3 ns is "0.3": the part after the dot is the plain number of
  // nanoseconds, not padded to nine digits.
  set_mtime_ns(root / "sub" / "c.txt", 3);
  fs::create_symlink("a.txt", root / "link");
  fs::create_directory_symlink("sub", root / "linked");
  struct Case { const char* relative; std::string expected; };
  const Case cases[] = {
      {"a.txt", "1600000000.123456789"},
      {"old.txt", "-2.500000000"},
      {"sub/c.txt", "0.3"},
      {"sub//c.txt", "0.3"},
      {"./sub/c.txt", "0.3"},
      // Links are never listed below a root; one met in a file's place or on
      // the way to it was put there since.
      {"link", not_regular},
      {"linked/c.txt", link_met},
      {"sub", not_regular},
      {"missing", not_found},
      {"a.txt/below", not_a_directory},
      {"../root/a.txt", "Error { kind: InvalidInput, message: \"a path below the folder names a parent folder\" }"},
  };
  Trees ops;
  // Both rounds use the same Trees, so the second meets whatever folders the first left open. The
  // answers, errors included, must not depend on that.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases)
      EXPECT_EQ(time_or_error(ops[root.string()].modified_time(c.relative)), c.expected) << c.relative << " " << round;
}

TEST(ModifiedTime, TheFolderSearchPermissionCountsAlsoForRoot) {
  TempDir temp;
  write_file(temp / "root" / "locked" / "in.txt", "i");
  set_mode(temp / "root" / "locked", 0600);  // listable, not searchable
  // Runs in a child that gave up root's override of file permissions, since with it root could
  // pass through the folder despite the missing search bit.
  EXPECT_EQ(in_child([&] {
              drop_file_access_override();
              Trees ops;
              return time_or_error(ops[(temp / "root").string()].modified_time("locked/in.txt"));
            }),
            permission_denied);
  // The search bit comes back so that the temporary folder can be emptied.
  set_mode(temp / "root" / "locked", 0700);
}

TEST(MakeFolders, CreatesTheChainAndAcceptsWhatExists) {
  struct Case { const char* root; const char* folder; std::string outcome; const char* tree_after; };
  // A root may be a link and is followed, so "new" below "link" appears in root/existing. A
  // missing root is created along with its parents. Where a file stands in the way, at the root or
  // on the path, the tree afterwards is the same as before.
  const Case cases[] = {
      {"root", "new", "ok", "d existing\nd existing/sub\nd new\nf file=x\n"},
      {"root", "a/b/c", "ok", "d a\nd a/b\nd a/b/c\nd existing\nd existing/sub\nf file=x\n"},
      {"root", "a//b/", "ok", "d a\nd a/b\nd existing\nd existing/sub\nf file=x\n"},
      {"root", "existing", "ok", "d existing\nd existing/sub\nf file=x\n"},
      {"root", "existing/sub/x", "ok", "d existing\nd existing/sub\nd existing/sub/x\nf file=x\n"},
      {"root", "", "ok", "d existing\nd existing/sub\nf file=x\n"},
      {"link", "", "ok", "d existing\nd existing/sub\nf file=x\n"},
      {"link", "new", "ok", "d existing\nd existing/new\nd existing/sub\nf file=x\n"},
      {"root", "file", not_a_directory, "d existing\nd existing/sub\nf file=x\n"},
      {"root", "file/sub/deeper", not_a_directory, "d existing\nd existing/sub\nf file=x\n"},
      {"root/file", "x", not_a_directory, "d existing\nd existing/sub\nf file=x\n"},
      {"root/missing/deeper", "x", "ok", "d existing\nd existing/sub\nd missing\nd missing/deeper\nd missing/deeper/x\nf file=x\n"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "root" / "existing" / "sub");
    write_file(temp / "root" / "file", "x");
    // The link's target is relative to the folder the link is in, so it leads to root/existing
    // inside the temporary folder.
    fs::create_directory_symlink("root/existing", temp / "link");
    // The source root is left empty: none of the new folders has a counterpart there, and making
    // them must succeed all the same.
    fs::create_directories(temp / "src");
    Trees ops;
    EXPECT_EQ(outcome(ops[(temp / c.root).string()].make_folders(c.folder, ops[(temp / "src").string()])), c.outcome)
        << c.root << " / " << c.folder;
    EXPECT_EQ(describe_tree(temp / "root"), c.tree_after) << c.root << " / " << c.folder;
  }
}

TEST(MakeFolders, NewFoldersAreNeverWiderThanTheirSourceFolders) {
  // A private source folder stays private; the owner keeps the right to
  // fill the folder, and the umask may narrow the rest.
  struct Case { unsigned source_mode; unsigned umask; unsigned made; };
  // The made mode is (source_mode & ~umask) | 0700. For example 0777 under 022 gives 0755, and
  // 0500 under 022 stays 0500 until the owner's bits make it 0700.
  const Case cases[] = {
      {0700, 022, 0700}, {0755, 022, 0755}, {0750, 022, 0750}, {0777, 022, 0755},
      {0777, 0, 0777},   {0500, 022, 0700}, {0711, 077, 0700}, {0000, 022, 0700},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "src" / "private" / "inner");
    // The inner folder's mode is set first, because an outer mode of 0000 would bar the way to it.
    set_mode(temp / "src" / "private" / "inner", 0755);
    set_mode(temp / "src" / "private", c.source_mode);
    // A source folder that its owner may not pass through hides the mode of
    // the one inside it (not from root): that one is made private too.
    const bool inner_seen = ::access((temp / "src" / "private" / "inner").c_str(), F_OK) == 0;
    // The umask belongs to the whole process, so it is changed just around the call under test and
    // put back before anything is checked.
    const mode_t saved = ::umask(c.umask);
    Trees ops;
    std::string made = outcome(ops[(temp / "dst").string()].make_folders("private/inner", ops[(temp / "src").string()]));
    ::umask(saved);
    // Opens the source folder again, so that the temporary folder can be removed after the 0000
    // and 0500 rows.
    set_mode(temp / "src" / "private", 0700);
    EXPECT_EQ(made, "ok") << std::oct << c.source_mode;
    EXPECT_EQ(mode_of(temp / "dst" / "private"), c.made) << std::oct << c.source_mode;
    // When seen, the inner mode follows the same rule: 0755 under 022 stays 0755, and under 077 it
    // becomes 0700. For a user other than root, the row with 0000 hides the inner folder, and the
    // mode falls back to 0700.
    EXPECT_EQ(mode_of(temp / "dst" / "private" / "inner"), inner_seen ? (0755u & ~c.umask) | 0700u : 0700u)
        << std::oct << c.source_mode;
  }
}

TEST(MakeFolders, TheTargetRootTakesTheSourceRootsMode) {
  TempDir temp;
  fs::create_directories(temp / "src");
  set_mode(temp / "src", 0700);
  Trees ops;
  // Neither "new" nor "dst" exists yet, so this call has to make the root too. It takes the 0700
  // of src, where the process's umask alone would usually leave a wider mode.
  EXPECT_EQ(outcome(ops[(temp / "new" / "dst").string()].make_folders("a", ops[(temp / "src").string()])), "ok");
  EXPECT_EQ(mode_of(temp / "new" / "dst"), 0700u);
  EXPECT_EQ(mode_of(temp / "new" / "dst" / "a"), 0700u);  // the source has no "a": nothing wider
}

// Removes one file per row and compares the whole temporary folder afterwards. Pruning climbs from
// the file's folder: with a/b/c/f alone, c, b and a go in turn, and the climb ends at the first
// folder that still holds something or at the root, which stays even when empty.
TEST(RemoveFile, PrunesTheFoldersItEmptiedUpToTheRoot) {
  struct Case {
    const char* name;
    std::vector<const char*> files;    // below root, "name/" for an empty folder
    const char* root;                  // as written, relative to the temporary folder
    const char* file;                  // the file removed, below the root
    std::string outcome;
    const char* tree_after;            // of the temporary folder
  };
  // Pruning does not depend on the removal having worked: with a/b/ empty and the file missing,
  // the call reports not_found and both folders still go.
  const Case cases[] = {
      {"the last file of a chain", {"a/b/c/f"}, "root", "a/b/c/f", "ok", "d root\n"},
      {"a folder holding another file stays", {"a/f", "a/g"}, "root", "a/f", "ok", "d root\nd root/a\nf root/a/g=x\n"},
      {"pruning stops below a folder that holds more",
       {"a/b/f", "a/other"}, "root", "a/b/f", "ok", "d root\nd root/a\nf root/a/other=x\n"},
      {"an empty folder beside it keeps the parent",
       {"a/b/f", "a/empty/"}, "root", "a/b/f", "ok", "d root\nd root/a\nd root/a/empty\n"},
      {"the root itself stays", {"f"}, "root", "f", "ok", "d root\n"},
      {"a root written with a trailing separator", {"a/f"}, "root/", "a/f", "ok", "d root\n"},
      {"a root written with doubled separators", {"a/b/f"}, "root//", "a//b/f", "ok", "d root\n"},
      {"a root below other folders", {"x/y/a/f"}, "root/x/y", "a/f", "ok", "d root\nd root/x\nd root/x/y\n"},
      {"a read-only file goes too", {"a/ro"}, "root", "a/ro", "ok", "d root\n"},
      {"a missing file fails, its empty folders still go", {"a/b/"}, "root", "a/b/missing", not_found, "d root\n"},
      {"a folder in the file's place fails and stays",
       {"a/f/inner"}, "root", "a/f", is_a_directory, "d root\nd root/a\nd root/a/f\nf root/a/f/inner=x\n"},
      {"a link goes itself, not what it points to", {"a/target"}, "root", "a/link", "ok",
       "d root\nd root/a\nf root/a/target=x\n"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "root");
    for (const char* file : c.files) {
      std::string path = file;
      // A trailing slash in a row's list stands for an empty folder, which write_file could not
      // make.
      if (path.back() == '/') {
        fs::create_directories(temp / "root" / path);
      } else {
        write_file(temp / "root" / path, "x");
      }
    }
    // The special entries are recognised by name: a row listing a/ro gets it made read-only, and
    // one listing a/target gets a link beside it. Other rows are untouched.
    if (testing::exists(temp / "root" / "a" / "ro")) set_mode(temp / "root" / "a" / "ro", 0444);
    if (testing::exists(temp / "root" / "a" / "target")) fs::create_symlink("target", temp / "root" / "a" / "link");
    Trees ops;
    // The root is joined as text so that its trailing or doubled slashes reach the tree exactly as
    // the row spells them.
    EXPECT_EQ(outcome(ops[(temp.path() / "").string() + c.root].remove_file(c.file)), c.outcome) << c.name;
    // Described from above the root, so that a root pruned away by mistake would be missing from
    // the listing.
    EXPECT_EQ(describe_tree(temp.path()), c.tree_after) << c.name;
  }
}

TEST(RemoveFile, RelativeRootsAsTheJobWroteThem) {
  TempDir temp;
  write_file(temp / "t" / "a" / "b" / "f", "x");
  write_file(temp / "keep", "k");
  fs::path saved = fs::current_path();
  // The root "t" is relative, so it has a meaning only while the working folder is this one. The
  // removal therefore runs before the old folder is restored, and the restoring comes before the
  // checks and the clean-up.
  fs::current_path(temp.path());
  Trees ops;
  std::string result = outcome(ops["t"].remove_file("a/b/f"));
  fs::current_path(saved);
  EXPECT_EQ(result, "ok");
  // Both a and b are pruned, while t stays as the root and keep shows that nothing beside it was
  // touched.
  EXPECT_EQ(describe_tree(temp.path()), "d t\nf keep=k\n");
}

TEST(RemoveFile, RefusedRemovalStillTriesThePruning) {
  // A folder without write permission keeps its files; the pruning stops at
  // that folder, which is not empty.
  TempDir temp;
  write_file(temp / "root" / "a" / "locked" / "f", "x");
  // Unlinking needs write permission on the folder, so 0555 here protects f whatever the mode of f
  // itself.
  set_mode(temp / "root" / "a" / "locked", 0555);
  std::string result = in_child([&] {
    drop_file_access_override();
    Trees ops;
    return outcome(ops[(temp / "root").string()].remove_file("a/locked/f"));
  });
  // Without this, an ordinary user could not delete f when the temporary folder is cleared.
  set_mode(temp / "root" / "a" / "locked", 0755);
  EXPECT_EQ(result, permission_denied);
  EXPECT_EQ(describe_tree(temp.path()), "d root\nd root/a\nd root/a/locked\nf root/a/locked/f=x\n");
}

TEST(Contains, JudgedByTheRealFoldersNotTheirSpellings) {
  TempDir temp;
  fs::create_directories(temp / "s" / "bk" / "deeper");
  fs::create_directories(temp / "other");
  write_file(temp / "s" / "jobs.txt", "j");
  fs::create_directory_symlink(temp / "s" / "bk", temp / "link-to-bk");
  fs::create_directory_symlink(temp / "s", temp / "link-to-s");
  const std::string t = temp.path().string() + "/";
  struct Case { const char* root; const char* path; bool inside; };
  // Containment runs one way: s holds s/bk, but s/bk does not hold s. The root counts as inside
  // itself, also when reached through a link, and a plain file counts like a folder. A missing
  // path on either side gives false.
  const Case cases[] = {
      {"s", "s/bk", true},
      {"s", "s/bk/", true},
      {"s", "s/bk/deeper/../deeper", true},
      {"s", "link-to-bk", true},
      {"link-to-s", "s/bk", true},
      {"s", "s", true},
      {"s/", "link-to-s", true},
      {"s", "s/jobs.txt", true},
      {"s", "other", false},
      {"s/bk", "s", false},
      {"s", "missing", false},
      {"missing", "s", false},
  };
  Trees ops;
  for (const Case& c : cases) EXPECT_EQ(ops[t + c.root].contains(t + c.path), c.inside) << c.root << " / " << c.path;
}

// A rename in place keeps the entry (its identity, a folder's files), also
// for a folder the chain of held folders went through a moment before.
TEST(RenameEntry, KeepsTheEntryAndForgetsTheOldSpellingOfHeldFolders) {
  TempDir temp;
  write_file(temp / "t/docs/a.txt", "a");
  write_file(temp / "t/report.txt", "r");
  const Path root = path_from_utf8((temp / "t").string());
  Trees ops;
  // The stamp's id is taken before the renames, to compare with the one found under the new name.
  Result<FileStamp> folder_before = ops[root].stamp("docs");
  ASSERT_TRUE(ops[root].stamp("docs/a.txt"));  // the chain now holds docs
  Result<FileStamp> file_before = ops[root].stamp("report.txt");
  // Each gives the spelling the folder lists afterwards.
  auto listed_as = [](const Result<Path>& renamed) {
    return renamed ? path_display(renamed.value()) : display(renamed.error());
  };
  EXPECT_EQ(listed_as(ops[root].rename_entry("docs", "Docs")), "Docs");
  EXPECT_EQ(listed_as(ops[root].rename_entry("report.txt", "Report.txt")), "Report.txt");
  EXPECT_EQ(describe_tree(temp / "t"), "d Docs\nf Docs/a.txt=a\nf Report.txt=r\n");
  Result<FileStamp> folder_after = ops[root].stamp("Docs");
  Result<FileStamp> file_after = ops[root].stamp("Report.txt");
  ASSERT_TRUE(folder_before && folder_after && file_before && file_after);
  // Equal ids show that the entry itself was renamed; a copy followed by a removal would have
  // given the new name another identity.
  EXPECT_TRUE(folder_after.value().id == folder_before.value().id);
  EXPECT_TRUE(file_after.value().id == file_before.value().id);
  EXPECT_TRUE(ops[root].stamp("Docs/a.txt"));
  // The chain had docs open a moment ago, and an open folder stays usable after a rename. If it
  // were still kept under the old name, this lookup would wrongly find a.txt.
  EXPECT_EQ(display(ops[root].stamp("docs/a.txt").error()), not_found);
  EXPECT_EQ(listed_as(ops[root].rename_entry("missing", "Missing")), not_found);
  // The spelling the folder lists, read from its listing.
  EXPECT_EQ(path_display(ops[root].held_name("Report.txt").value()), "Report.txt");
  // The two spellings are different names to this folder, so asking for the one it no longer lists
  // must fail and not fall back to the similar one.
  EXPECT_EQ(display(ops[root].held_name("report.txt").error()), not_found);
}

// A rename to another spelling never replaces a sibling that the folder
// lists by that spelling (a folder that tells letter case apart), whether
// the sibling is a file, an empty folder or a full one.
TEST(RenameEntry, NeverReplacesAnotherEntry) {
  TempDir temp;
  write_file(temp / "t/X/a.txt", "a");
  fs::create_directories(temp / "t/x");
  write_file(temp / "t/V2/b.txt", "b");
  write_file(temp / "t/v2/c.txt", "c");
  write_file(temp / "t/Ab", "file");
  write_file(temp / "t/ab", "other");
  const Path root = path_from_utf8((temp / "t").string());
  Trees ops;
  // A plain rename on Linux would silently replace the empty folder x and the file ab, and would
  // fail on the full v2 with a "not empty" error. The expected answer is AlreadyExists in each
  // case, so the sibling has to be noticed whatever it is.
  for (const auto& [from, to] : {std::pair{"X", "x"}, {"V2", "v2"}, {"v2", "V2"}, {"Ab", "ab"}}) {
    Result<Path> renamed = ops[root].rename_entry(path_from_utf8(from), path_from_utf8(to));
    ASSERT_FALSE(renamed) << from;
    EXPECT_EQ(renamed.error().kind, ErrorKind::AlreadyExists) << from;
  }
  // All entries remain under their own names with their own content, so a refused rename left
  // neither side changed.
  EXPECT_EQ(describe_tree(temp / "t"),
            "d V2\nd X\nd v2\nd x\nf Ab=file\nf V2/b.txt=b\nf X/a.txt=a\nf ab=other\nf v2/c.txt=c\n");
}

TEST(TimeGrain, LocalFileSystemsThatKeepNanosecondsAreExact) {
  TempDir temp;
  Trees ops;
  // Assumes that the folder for temporary files is on a file system with nanosecond times; on a
  // coarser one this expectation would not hold.
  EXPECT_EQ(ops[temp.path().string()].time_grain(), TimeGrain::exact);
  if (fs::exists("/dev/shm")) {
    EXPECT_EQ(ops["/dev/shm"].time_grain(), TimeGrain::exact);
  }
}

}  // namespace
}  // namespace kelvane
