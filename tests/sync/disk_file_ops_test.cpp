#include "sync/disk_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/native_fs.h"
#include "sync/dry_run_file_ops.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::drop_capabilities;
using testing::in_child;
using testing::describe_tree;
using testing::names_in;
using testing::mtime_ns;
using testing::read_file;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::write_file;

const char* const permission_denied = "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }";
const char* const not_found = "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
const char* const is_a_directory = "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }";
const char* const not_a_directory = "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }";
const char* const file_exists = "Os { code: 17, kind: AlreadyExists, message: \"File exists\" }";

// "ok", or the error detail.
std::string outcome(const Result<void>& result) { return result ? "ok" : display(result.error()); }

unsigned mode_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed on " + path.string());
  return st.st_mode & 07777;
}

void set_mode(const fs::path& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed on " + path.string());
}

// Gives up the capabilities that let root write any file and folder, so that
// permission bits bite as they do for other users.
using testing::drop_file_access_override;

// Removes a tree of any depth, relative to each folder's parent.
void remove_at(int dir, const char* name) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(dir, name, 0);
    return;
  }
  DIR* listing = ::fdopendir(fd);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  for (const std::string& entry_name : names) remove_at(::dirfd(listing), entry_name.c_str());
  ::closedir(listing);
  ::unlinkat(dir, name, AT_REMOVEDIR);
}

// ---------------------------------------------------------------------------

TEST(ModifiedTime, FullResolutionFollowingLinks) {
  TempDir temp;
  write_file(temp / "a.txt", "a");
  set_mtime_ns(temp / "a.txt", 1600000000123456789);
  write_file(temp / "old.txt", "o");
  set_mtime_ns(temp / "old.txt", -1500000000);  // before 1970
  fs::create_symlink("a.txt", temp / "link");
  set_mtime_ns(temp / "link", 5);  // the link's own time is not the one read
  struct Case { const char* name; std::string expected; };
  const Case cases[] = {
      {"a.txt", "1600000000123456789"},
      {"old.txt", "-1500000000"},
      {"link", "1600000000123456789"},
      {"missing", not_found},
      {"a.txt/below", not_a_directory},
  };
  DiskFileOps ops;
  for (const Case& c : cases) {
    Result<FileTime> time = ops.modified_time((temp / c.name).string());
    EXPECT_EQ(time ? std::to_string(time.value()) : display(time.error()), c.expected) << c.name;
  }
}

// The time or the error, as text.
std::string time_or_error(const Result<FileTime>& time) {
  return time ? std::to_string(time.value()) : display(time.error());
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(ModifiedTime, ReadsThroughKeptFoldersAnswerAsWholePathReads) {
  TempDir temp;
  write_file(temp / "src" / "a.txt", "a");
  write_file(temp / "src" / "b.txt", "b");
  write_file(temp / "src" / "sub" / "c.txt", "c");
  write_file(temp / "dst" / "a.txt", "a");
  write_file(temp / "dst" / "sub" / "c.txt", "c");
  write_file(temp / "locked" / "in.txt", "i");
  set_mtime_ns(temp / "src" / "a.txt", 1000000001);
  set_mtime_ns(temp / "src" / "b.txt", 1000000002);
  set_mtime_ns(temp / "src" / "sub" / "c.txt", 1000000003);
  set_mtime_ns(temp / "dst" / "a.txt", 2000000001);
  set_mtime_ns(temp / "dst" / "sub" / "c.txt", 2000000003);
  fs::create_directory_symlink("src/sub", temp / "linked");
  fs::create_symlink("missing", temp / "dangling");
  set_mode(temp / "locked", 0600);  // listable, not searchable (unless root)
  const std::string t = temp.path().string();
  // In engine order, source and target in turn, with the odd paths mixed in
  // so that they meet kept folders.
  const std::string paths[] = {
      t + "/src/a.txt",        t + "/dst/a.txt",         t + "/src/b.txt",      t + "/dst/b.txt",
      t + "/src/sub/c.txt",    t + "/dst/sub/c.txt",     t + "/src/a.txt",      t + "/linked/c.txt",
      t + "/src/sub/../b.txt", t + "/src//a.txt",        t + "/src/./b.txt",    t + "/src/sub/.",
      t + "/src/a.txt/",       t + "/src/a.txt/below",   t + "/missing/x.txt",  t + "/dangling/x.txt",
      t + "/src/sub",          t + "/locked/in.txt",     t + "/src/a.txt",      t + "/",
      t + "/src/" + std::string(300, 'n'),
  };
  DiskFileOps ops;
  for (int round = 0; round < 2; ++round)
    for (const std::string& path : paths)
      EXPECT_EQ(time_or_error(ops.modified_time(path)), time_or_error(read_modified_time(path)))
          << path << " round " << round;
  // The folder's search permission, also for root.
  const std::string locked = t + "/locked/in.txt";
  EXPECT_EQ(in_child([&] {
              drop_file_access_override();
              DiskFileOps child_ops;
              std::string seen;
              for (int round = 0; round < 2; ++round) seen += time_or_error(child_ops.modified_time(locked)) + "\n";
              return seen + time_or_error(read_modified_time(locked));
            }),
            std::string(permission_denied) + "\n" + permission_denied + "\n" + permission_denied);
  set_mode(temp / "locked", 0700);
}

TEST(ModifiedTime, AFolderReplacedIsReadAnewAfterAnyOtherOperation) {
  class All final : public PathFilter {
    bool accepts(PathView) const override { return true; }
  } all;
  struct Case {
    const char* name;
    std::function<void(DiskFileOps& ops, const fs::path& root)> operation;
  };
  const Case cases[] = {
      {"create_dirs",
       [](DiskFileOps& ops, const fs::path& root) {
         (void)ops.create_dirs((root / "dst").string(), (root / "dst" / "a").string());
       }},
      {"copy_file",
       [](DiskFileOps& ops, const fs::path& root) {
         (void)ops.copy_file((root / "other").string(), (root / "elsewhere").string());
       }},
      {"remove_file",
       [](DiskFileOps& ops, const fs::path& root) {
         (void)ops.remove_file(root.string(), (root / "other").string());
       }},
      {"list_files", [&all](DiskFileOps& ops, const fs::path& root) { (void)ops.list_files((root / "dst").string(), all); }},
  };
  for (const Case& c : cases) {
    TempDir temp;
    write_file(temp / "dst" / "a" / "x", "old");
    write_file(temp / "other", "o");
    set_mtime_ns(temp / "dst" / "a" / "x", 1000000001);
    DiskFileOps ops;
    const std::string x = (temp / "dst" / "a" / "x").string();
    EXPECT_EQ(time_or_error(ops.modified_time(x)), "1000000001") << c.name;
    // Someone else puts another folder where the first was, which lives on
    // under another name with the old file in it.
    fs::rename(temp / "dst" / "a", temp / "dst" / "old");
    write_file(temp / "dst" / "a" / "x", "new");
    set_mtime_ns(temp / "dst" / "a" / "x", 1000000002);
    c.operation(ops, temp.path());
    EXPECT_EQ(time_or_error(ops.modified_time(x)), "1000000002") << c.name;
  }
}

TEST(ModifiedTime, AFolderTheEngineRemovedAndMadeAgainIsReadAnew) {
  TempDir temp;
  write_file(temp / "src" / "x", "new");
  set_mtime_ns(temp / "src" / "x", 1000000002);
  write_file(temp / "dst" / "a" / "x", "old");
  set_mtime_ns(temp / "dst" / "a" / "x", 1000000001);
  const std::string x = (temp / "dst" / "a" / "x").string();
  DiskFileOps ops;
  EXPECT_EQ(time_or_error(ops.modified_time(x)), "1000000001");
  EXPECT_EQ(outcome(ops.remove_file((temp / "dst").string(), x)), "ok");
  EXPECT_FALSE(fs::exists(temp / "dst" / "a"));  // pruned
  EXPECT_EQ(outcome(ops.create_dirs((temp / "dst").string(), (temp / "dst" / "a").string())), "ok");
  EXPECT_EQ(outcome(ops.copy_file((temp / "src" / "x").string(), x)), "ok");
  EXPECT_EQ(time_or_error(ops.modified_time(x)), "1000000002");
}

TEST(ModifiedTime, KeepsAFewFoldersOpenAndClosesThemAtTheEnd) {
  TempDir temp;
  for (int i = 0; i < 20; ++i) write_file(temp / ("f" + std::to_string(i)) / "x", "x");
  const int before = open_descriptors();
  {
    DiskFileOps ops;
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(ops.modified_time((temp / ("f" + std::to_string(i)) / "x").string())) << i;
      EXPECT_LE(open_descriptors(), before + 4) << i;
    }
    EXPECT_EQ(outcome(ops.create_dirs(temp.path().string(), (temp / "f0").string())), "ok");
    EXPECT_EQ(open_descriptors(), before);  // forgotten
    EXPECT_TRUE(ops.modified_time((temp / "f0" / "x").string()));
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(CreateDirs, CreatesTheChainAndAcceptsWhatExists) {
  struct Case { const char* folder; std::string outcome; const char* tree_after; };
  const Case cases[] = {
      {"root/new", "ok", "d existing\nd existing/sub\nd new\nf file=x\n"},
      {"root/a/b/c", "ok", "d a\nd a/b\nd a/b/c\nd existing\nd existing/sub\nf file=x\n"},
      {"root/a//b/", "ok", "d a\nd a/b\nd existing\nd existing/sub\nf file=x\n"},
      {"root/existing", "ok", "d existing\nd existing/sub\nf file=x\n"},
      {"root/existing/sub/x", "ok", "d existing\nd existing/sub\nd existing/sub/x\nf file=x\n"},
      {"link", "ok", "d existing\nd existing/sub\nf file=x\n"},
      {"link/new", "ok", "d existing\nd existing/new\nd existing/sub\nf file=x\n"},
      {"root/file", file_exists, "d existing\nd existing/sub\nf file=x\n"},
      {"root/file/sub/deeper", not_a_directory, "d existing\nd existing/sub\nf file=x\n"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "root" / "existing" / "sub");
    write_file(temp / "root" / "file", "x");
    fs::create_directory_symlink("root/existing", temp / "link");
    DiskFileOps ops;
    // The target root is the folder's first component.
    const std::string root = std::string(c.folder).substr(0, std::string(c.folder).find('/'));
    EXPECT_EQ(outcome(ops.create_dirs((temp / root).string(), (temp / c.folder).string())), c.outcome) << c.folder;
    EXPECT_EQ(describe_tree(temp / "root"), c.tree_after) << c.folder;
  }
}

TEST(CreateDirs, EmptyPathIsTheCurrentFolder) {
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.create_dirs("", "")), "ok");
}

// ---------------------------------------------------------------------------

constexpr FileTime source_time = 1700000000987654321;

struct CopyCase {
  const char* name;
  std::function<void(const fs::path& root)> setup;  // beyond src/s.txt ("new", 0640, source_time)
  const char* from;
  const char* to;
  std::string outcome;
  std::string tree_after;  // of dst
};

TEST(CopyFile, OutcomesAndTheTargetTreeAfter) {
  const CopyCase cases[] = {
      {"new target", [](const fs::path&) {}, "src/s.txt", "dst/t.txt", "ok", "f t.txt=new\n"},
      {"over a writable target",
       [](const fs::path& root) { write_file(root / "dst" / "t.txt", "old old old"); },
       "src/s.txt", "dst/t.txt", "ok", "f t.txt=new\n"},
      {"over a read-only target",
       [](const fs::path& root) {
         write_file(root / "dst" / "t.txt", "old");
         set_mode(root / "dst" / "t.txt", 0444);
       },
       "src/s.txt", "dst/t.txt", permission_denied, "f t.txt=old\n"},
      {"over a target no one may write, executable",
       [](const fs::path& root) {
         write_file(root / "dst" / "t.txt", "old");
         set_mode(root / "dst" / "t.txt", 0555);
       },
       "src/s.txt", "dst/t.txt", permission_denied, "f t.txt=old\n"},
      {"onto a folder",
       [](const fs::path& root) { write_file(root / "dst" / "t.txt" / "inner", "i"); },
       "src/s.txt", "dst/t.txt", is_a_directory, "d t.txt\nf t.txt/inner=i\n"},
      {"onto an empty folder", [](const fs::path& root) { fs::create_directories(root / "dst" / "t.txt"); },
       "src/s.txt", "dst/t.txt", is_a_directory, "d t.txt\n"},
      {"missing source", [](const fs::path& root) { write_file(root / "dst" / "t.txt", "old"); },
       "src/missing", "dst/t.txt", not_found, "f t.txt=old\n"},
      {"source is a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "src" / "folder");
         write_file(root / "dst" / "t.txt", "old");
       },
       "src/folder", "dst/t.txt", is_a_directory, "f t.txt=old\n"},
      {"target folder missing", [](const fs::path&) {}, "src/s.txt", "dst/none/t.txt", not_found, ""},
      {"target folder is a file", [](const fs::path& root) { write_file(root / "dst" / "f", "x"); },
       "src/s.txt", "dst/f/t.txt", not_a_directory, "f f=x\n"},
      {"over a link, which is replaced and not written through",
       [](const fs::path& root) {
         write_file(root / "dst" / "real.txt", "real");
         fs::create_symlink("real.txt", root / "dst" / "t.txt");
       },
       "src/s.txt", "dst/t.txt", "ok", "f real.txt=real\nf t.txt=new\n"},
      {"over a link to a read-only file",
       [](const fs::path& root) {
         write_file(root / "dst" / "real.txt", "real");
         set_mode(root / "dst" / "real.txt", 0444);
         fs::create_symlink("real.txt", root / "dst" / "t.txt");
       },
       "src/s.txt", "dst/t.txt", "ok", "f real.txt=real\nf t.txt=new\n"},
      {"temporary left by an interrupted run",
       [](const fs::path& root) {
         write_file(root / "dst" / "t.txt", "old");
         write_file(root / "dst" / ".t.txt.kelvane-tmp", "half writ");
         set_mode(root / "dst" / ".t.txt.kelvane-tmp", 0444);
       },
       "src/s.txt", "dst/t.txt", "ok", "f t.txt=new\n"},
      {"the source onto itself", [](const fs::path& root) { fs::create_directories(root / "dst"); },
       "src/s.txt", "src/s.txt", "ok", ""},
  };
  for (const CopyCase& c : cases) {
    TempDir temp;
    const fs::path root = temp.path();
    write_file(root / "src" / "s.txt", "new");
    set_mode(root / "src" / "s.txt", 0640);
    set_mtime_ns(root / "src" / "s.txt", source_time);
    fs::create_directories(root / "dst");
    c.setup(root);
    DiskFileOps ops;
    EXPECT_EQ(outcome(ops.copy_file((root / c.from).string(), (root / c.to).string())), c.outcome) << c.name;
    EXPECT_EQ(describe_tree(root / "dst"), c.tree_after) << c.name;
    EXPECT_EQ(read_file(root / "src" / "s.txt"), "new") << c.name;
    if (c.outcome == "ok") {
      EXPECT_EQ(mtime_ns(root / c.to), source_time) << c.name;
      EXPECT_EQ(mode_of(root / c.to), 0640u) << c.name;
    }
  }
}

TEST(CopyFile, CarriesTimeAndPermissionsExactly) {
  // The permission bits are carried; set-user-ID and the like are not, as
  // the copy belongs to whoever runs the program.
  struct Case { unsigned mode; FileTime time; unsigned carried; };
  const Case cases[] = {
      {0644, 1600000000000000001, 0644}, {0600, 1600000000999999999, 0600}, {0755, 0, 0755},
      {0777, 1234567890123456789, 0777}, {0400, -1, 0400},                   {0444, 42, 0444},
      {04755, 5, 0755},                  {01777, 6, 0777},
  };
  const mode_t saved_umask = ::umask(077);  // a copy keeps the source's bits whatever the umask
  for (const Case& c : cases) {
    TempDir temp;
    write_file(temp / "s", "data");
    set_mode(temp / "s", c.mode);
    set_mtime_ns(temp / "s", c.time);
    write_file(temp / "t", "old");
    set_mtime_ns(temp / "t", 7);
    DiskFileOps ops;
    EXPECT_EQ(outcome(ops.copy_file((temp / "s").string(), (temp / "t").string())), "ok") << c.mode;
    EXPECT_EQ(mode_of(temp / "t"), c.carried) << c.mode;
    EXPECT_EQ(mtime_ns(temp / "t"), c.time) << c.mode;
    EXPECT_EQ(ops.modified_time((temp / "t").string()).value(), ops.modified_time((temp / "s").string()).value())
        << c.mode;
  }
  ::umask(saved_umask);
}

TEST(CopyFile, ReadOnlySourceGivesReadOnlyTargetWhichTheNextCopyCannotReplace) {
  TempDir temp;
  write_file(temp / "s", "v1");
  set_mode(temp / "s", 0444);
  DiskFileOps ops;
  ASSERT_EQ(outcome(ops.copy_file((temp / "s").string(), (temp / "t").string())), "ok");
  EXPECT_EQ(mode_of(temp / "t"), 0444u);
  set_mode(temp / "s", 0644);
  write_file(temp / "s", "v2");
  EXPECT_EQ(outcome(ops.copy_file((temp / "s").string(), (temp / "t").string())), permission_denied);
  EXPECT_EQ(read_file(temp / "t"), "v1");
  // Removal is another matter.
  EXPECT_EQ(outcome(ops.remove_file(temp.path().string(), (temp / "t").string())), "ok");
  EXPECT_FALSE(testing::exists(temp / "t"));
  EXPECT_EQ(names_in(temp.path()), "s\n");
}

TEST(CopyFile, ContentOfAnySizeArrivesWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case { const char* name; std::string content; };
  const Case cases[] = {{"empty", ""}, {"one byte", "x"}, {"binary", std::string("a\0b\r\n\xff", 6)}, {"big", big}};
  for (const Case& c : cases) {
    TempDir temp;
    write_file(temp / "s", c.content);
    write_file(temp / "t", "some longer old content that must not survive at the end");
    DiskFileOps ops;
    EXPECT_EQ(outcome(ops.copy_file((temp / "s").string(), (temp / "t").string())), "ok") << c.name;
    EXPECT_TRUE(read_file(temp / "t") == c.content) << c.name;
    EXPECT_EQ(names_in(temp.path()), "s\nt\n") << c.name;
  }
}

TEST(CopyFile, AcrossFileSystems) {
  // The kernel's in-file-system copy refuses other file systems; the copy
  // falls back to another kernel path.
  struct stat shm, tmp;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  TempDir temp;
  std::string content(200000, 'q');
  fs::path source = fs::path("/dev/shm") / ("kelvane-copy-test-" + std::to_string(::getpid()));
  write_file(source, content);
  set_mtime_ns(source, source_time);
  DiskFileOps ops;
  std::string result = outcome(ops.copy_file(source.string(), (temp / "t").string()));
  fs::remove(source);
  EXPECT_EQ(result, "ok");
  EXPECT_TRUE(read_file(temp / "t") == content);
  EXPECT_EQ(mtime_ns(temp / "t"), source_time);
}

TEST(CopyFile, FailureMidwayLeavesTheOldTargetWhole) {
  TempDir temp;
  write_file(temp / "s", std::string(1024 * 1024, 'n'));
  write_file(temp / "t", "old content");
  set_mode(temp / "t", 0600);
  set_mtime_ns(temp / "t", 11);
  // The file size limit stops the copy after its first 64 KiB.
  std::string result = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64 * 1024;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
    DiskFileOps ops;
    return outcome(ops.copy_file((temp / "s").string(), (temp / "t").string()));
  });
  EXPECT_EQ(result, "Os { code: 27, kind: FileTooLarge, message: \"File too large\" }");
  EXPECT_EQ(read_file(temp / "t"), "old content");
  EXPECT_EQ(mode_of(temp / "t"), 0600u);
  EXPECT_EQ(mtime_ns(temp / "t"), 11);
  EXPECT_EQ(names_in(temp.path()), "s\nt\n");  // no temporary left
}

TEST(CopyFile, WithoutPermissionOverrides) {
  // What a user without root's overrides meets: a read-only leftover
  // temporary is no obstacle, a read-only target is refused, and a folder
  // without write permission takes no copy.
  TempDir temp;
  write_file(temp / "s", "new");
  write_file(temp / "dst" / "t", "old");
  write_file(temp / "dst" / ".t.kelvane-tmp", "left");
  set_mode(temp / "dst" / ".t.kelvane-tmp", 0444);
  write_file(temp / "dst" / "ro", "old ro");
  set_mode(temp / "dst" / "ro", 0444);
  write_file(temp / "locked" / "t", "old locked");
  set_mode(temp / "locked", 0555);
  std::string result = in_child([&] {
    drop_file_access_override();
    DiskFileOps ops;
    std::string out;
    for (const char* target : {"dst/t", "dst/ro", "locked/t", "locked/new"})
      out += std::string(target) + ": " + outcome(ops.copy_file((temp / "s").string(), (temp / target).string())) + "\n";
    return out;
  });
  set_mode(temp / "locked", 0755);
  EXPECT_EQ(result, std::string("dst/t: ok\n") + "dst/ro: " + permission_denied + "\nlocked/t: " + permission_denied +
                        "\nlocked/new: " + permission_denied + "\n");
  EXPECT_EQ(describe_tree(temp.path()), "d dst\nd locked\nf dst/ro=old ro\nf dst/t=new\nf locked/t=old locked\nf s=new\n");
}

TEST(CopyFile, TargetThisUserMayNotWriteIsRefused) {
  // Replacing by rename needs only the folder's permission; a file that is
  // writable for others but not for this user is refused as a copy in place
  // would be.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of two users";
  TempDir temp;
  set_mode(temp.path(), 0755);
  write_file(temp / "s", "new");
  write_file(temp / "shared" / "t", "old");
  set_mode(temp / "shared", 0777);
  set_mode(temp / "shared" / "t", 0644);  // root's, writable by root only
  std::string result = in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("cannot become nobody");
    DiskFileOps ops;
    return outcome(ops.copy_file((temp / "s").string(), (temp / "shared" / "t").string()));
  });
  EXPECT_EQ(result, permission_denied);
  EXPECT_EQ(read_file(temp / "shared" / "t"), "old");
}

TEST(TempCopyName, FixedPerTargetAndWithinTheNameLimit) {
  EXPECT_EQ(temp_copy_name("a.txt"), ".a.txt.kelvane-tmp");
  EXPECT_EQ(temp_copy_name("caf\xe9"), ".caf\xe9.kelvane-tmp");
  const std::string longest_plain(255 - 13, 'n');
  EXPECT_EQ(temp_copy_name(longest_plain), "." + longest_plain + ".kelvane-tmp");
  const std::string long_a(255, 'a'), long_b = std::string(254, 'a') + "b";
  const Path hashed = temp_copy_name(long_a);
  EXPECT_EQ(hashed.size(), 29u) << hashed;
  EXPECT_EQ(hashed.substr(0, 13), ".kelvane-tmp-") << hashed;
  EXPECT_EQ(temp_copy_name(long_a), hashed);
  EXPECT_NE(temp_copy_name(long_b), hashed);
  EXPECT_NE(temp_copy_name(std::string(243, 'n')), "." + std::string(243, 'n') + ".kelvane-tmp");
  // A target whose name leaves no room for the additions is copied all the same.
  TempDir temp;
  write_file(temp / "s", "new");
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.copy_file((temp / "s").string(), (temp / long_a).string())), "ok");
  EXPECT_EQ(read_file(temp / long_a), "new");
  EXPECT_EQ(names_in(temp.path()), long_a + "\ns\n");
}

// ---------------------------------------------------------------------------

TEST(RemoveFile, PrunesTheFoldersItEmptiedUpToTheRoot) {
  struct Case {
    const char* name;
    std::vector<const char*> files;    // below root, "name/" for an empty folder
    const char* root;                  // as written, relative to the temporary folder
    const char* file;                  // the file removed, relative to the temporary folder
    std::string outcome;
    const char* tree_after;            // of the temporary folder
  };
  const Case cases[] = {
      {"the last file of a chain", {"a/b/c/f"}, "root", "root/a/b/c/f", "ok", "d root\n"},
      {"a folder holding another file stays", {"a/f", "a/g"}, "root", "root/a/f", "ok", "d root\nd root/a\nf root/a/g=x\n"},
      {"pruning stops below a folder that holds more",
       {"a/b/f", "a/other"}, "root", "root/a/b/f", "ok", "d root\nd root/a\nf root/a/other=x\n"},
      {"an empty folder beside it keeps the parent",
       {"a/b/f", "a/empty/"}, "root", "root/a/b/f", "ok", "d root\nd root/a\nd root/a/empty\n"},
      {"the root itself stays", {"f"}, "root", "root/f", "ok", "d root\n"},
      {"a root written with a trailing separator", {"a/f"}, "root/", "root/a/f", "ok", "d root\n"},
      {"a root written with doubled separators", {"a/b/f"}, "root//", "root//a/b/f", "ok", "d root\n"},
      {"a root below other folders", {"x/y/a/f"}, "root/x/y", "root/x/y/a/f", "ok", "d root\nd root/x\nd root/x/y\n"},
      {"a read-only file goes too", {"a/ro"}, "root", "root/a/ro", "ok", "d root\n"},
      {"a missing file fails, its empty folders still go",
       {"a/b/"}, "root", "root/a/b/missing", not_found, "d root\n"},
      {"a folder in the file's place fails and stays",
       {"a/f/inner"}, "root", "root/a/f", is_a_directory, "d root\nd root/a\nd root/a/f\nf root/a/f/inner=x\n"},
      {"nothing outside the root is pruned", {"x/y/f"}, "other", "root/x/y/f", "ok", "d root\nd root/x\nd root/x/y\n"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "root");
    for (const char* file : c.files) {
      std::string path = file;
      if (path.back() == '/') {
        fs::create_directories(temp / "root" / path);
      } else {
        write_file(temp / "root" / path, "x");
      }
    }
    if (testing::exists(temp / "root" / "a" / "ro")) set_mode(temp / "root" / "a" / "ro", 0444);
    DiskFileOps ops;
    std::string root = (temp.path() / "").string() + c.root;
    std::string file = (temp.path() / "").string() + c.file;
    EXPECT_EQ(outcome(ops.remove_file(root, file)), c.outcome) << c.name;
    EXPECT_EQ(describe_tree(temp.path()), c.tree_after) << c.name;
  }
}

TEST(RemoveFile, RelativePathsAsTheJobWroteThem) {
  TempDir temp;
  write_file(temp / "t" / "a" / "b" / "f", "x");
  write_file(temp / "keep", "k");
  fs::path saved = fs::current_path();
  fs::current_path(temp.path());
  DiskFileOps ops;
  std::string result = outcome(ops.remove_file("t", "t/a/b/f"));
  fs::current_path(saved);
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(describe_tree(temp.path()), "d t\nf keep=k\n");
}

TEST(RemoveFile, RefusedRemovalStillTriesThePruning) {
  // A folder without write permission keeps its files; the pruning stops at
  // that folder, which is not empty.
  TempDir temp;
  write_file(temp / "root" / "a" / "locked" / "f", "x");
  set_mode(temp / "root" / "a" / "locked", 0555);
  std::string result = in_child([&] {
    drop_file_access_override();
    DiskFileOps ops;
    return outcome(ops.remove_file((temp / "root").string(), (temp / "root" / "a" / "locked" / "f").string()));
  });
  set_mode(temp / "root" / "a" / "locked", 0755);
  EXPECT_EQ(result, permission_denied);
  EXPECT_EQ(describe_tree(temp.path()), "d root\nd root/a\nd root/a/locked\nf root/a/locked/f=x\n");
}

// ---------------------------------------------------------------------------

TEST(DiskFileOps, PathsLongerThanTheKernelTakes) {
  TempDir temp;
  write_file(temp / "s", "deep content");
  set_mtime_ns(temp / "s", source_time);
  std::string relative;
  while (relative.size() <= PATH_MAX + 100) relative += "a-folder-name-of-some-length/";
  const std::string root = (temp / "root").string();
  const std::string folder = root + "/" + relative.substr(0, relative.size() - 1);
  const std::string file = folder + "/file.txt";
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.create_dirs(root, folder)), "ok");
  EXPECT_EQ(outcome(ops.create_dirs(root, folder)), "ok");
  EXPECT_EQ(outcome(ops.copy_file((temp / "s").string(), file)), "ok");
  EXPECT_EQ(outcome(ops.copy_file((temp / "s").string(), file)), "ok");
  Result<FileTime> time = ops.modified_time(file);
  EXPECT_EQ(time ? std::to_string(time.value()) : display(time.error()), std::to_string(source_time));
  class All final : public PathFilter {
    bool accepts(PathView) const override { return true; }
  } all;
  FileList listed = ops.list_files(root, all);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0] == relative + "file.txt");
  EXPECT_FALSE(listed.gap().has_value());
  EXPECT_EQ(outcome(ops.remove_file(root, file)), "ok");
  const bool root_left_empty = fs::is_empty(temp / "root");
  int dir = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_at(dir, "root");
  ::close(dir);
  EXPECT_TRUE(root_left_empty);
}

// ---------------------------------------------------------------------------

TEST(DryRunFileOps, ReadsLikeTheDiskAndChangesNothing) {
  TempDir temp;
  write_file(temp / "src" / "a.txt", "a");
  write_file(temp / "src" / "sub" / "b.txt", "b");
  set_mtime_ns(temp / "src" / "a.txt", source_time);
  write_file(temp / "dst" / "a.txt", "old");
  write_file(temp / "dst" / "ro.txt", "ro");
  set_mode(temp / "dst" / "ro.txt", 0444);
  write_file(temp / "dst" / "x" / "y" / "only.txt", "o");
  const std::string before = describe_tree(temp.path());
  const FileTime target_time = mtime_ns(temp / "dst" / "a.txt");
  class All final : public PathFilter {
    bool accepts(PathView) const override { return true; }
  } all;

  DiskFileOps disk;
  DryRunFileOps owning;
  DryRunFileOps borrowing(disk);
  for (FileOps* rehearsal : {static_cast<FileOps*>(&owning), static_cast<FileOps*>(&borrowing)}) {
    for (const char* root : {"src", "dst", "missing"}) {
      FileList real = disk.list_files((temp / root).string(), all);
      FileList rehearsed = rehearsal->list_files((temp / root).string(), all);
      ASSERT_EQ(rehearsed.size(), real.size()) << root;
      for (std::size_t i = 0; i < real.size(); ++i) EXPECT_EQ(rehearsed[i], real[i]) << root;
      EXPECT_EQ(rehearsed.gap().has_value(), real.gap().has_value()) << root;
    }
    for (const char* path : {"src/a.txt", "dst/a.txt", "missing"}) {
      Result<FileTime> real = disk.modified_time((temp / path).string());
      Result<FileTime> rehearsed = rehearsal->modified_time((temp / path).string());
      EXPECT_EQ(rehearsed ? std::to_string(rehearsed.value()) : display(rehearsed.error()),
                real ? std::to_string(real.value()) : display(real.error()))
          << path;
    }
    // Changes that would succeed and changes that would fail alike.
    const std::string dst = (temp / "dst").string();
    EXPECT_EQ(outcome(rehearsal->create_dirs(dst, (temp / "dst" / "new" / "deeper").string())), "ok");
    EXPECT_EQ(outcome(rehearsal->create_dirs(dst, (temp / "dst" / "a.txt" / "below").string())), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file((temp / "src" / "a.txt").string(), (temp / "dst" / "a.txt").string())), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file((temp / "src" / "a.txt").string(), (temp / "dst" / "ro.txt").string())), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file((temp / "src" / "none").string(), (temp / "dst" / "n").string())), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file((temp / "dst").string(), (temp / "dst" / "x" / "y" / "only.txt").string())), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file((temp / "dst").string(), (temp / "dst" / "none").string())), "ok");
    EXPECT_EQ(describe_tree(temp.path()), before);
    EXPECT_EQ(mtime_ns(temp / "dst" / "a.txt"), target_time);
    EXPECT_EQ(mode_of(temp / "dst" / "ro.txt"), 0444u);
  }
}

}  // namespace
}  // namespace kelvane
