#include "sync/disk_file_ops.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_name.h"
#include "support/accept_all.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "sync/dry_run_file_ops.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::drop_capabilities;
using testing::in_child;
using testing::mtime_ns;
using testing::names_in;
using testing::read_file;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::write_file;

const char* const permission_denied = "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }";
const char* const not_found = "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
const char* const is_a_directory = "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }";
const char* const not_a_directory = "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }";
const char* const file_exists = "Os { code: 17, kind: AlreadyExists, message: \"File exists\" }";
const char* const link_met = "Error { kind: NotADirectory, message: \"a folder on the way is a symbolic link\" }";
const char* const not_regular = "Error { kind: InvalidInput, message: \"not a regular file\" }";
const char* const source_not_regular = "Error { kind: InvalidInput, message: \"the source is not a regular file\" }";

// "ok", or the error detail.
std::string outcome(const Result<void>& result) { return result ? "ok" : display(result.error()); }

std::string time_text(FileTime t) { return std::to_string(t.seconds) + "." + std::to_string(t.nanos); }

std::string time_or_error(const Result<FileTime>& time) {
  return time ? time_text(time.value()) : display(time.error());
}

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

const testing::AcceptAll all;

// ---------------------------------------------------------------------------

TEST(ModifiedTime, FullResolutionAndNothingButRegularFiles) {
  TempDir temp;
  const fs::path root = temp / "root";
  write_file(root / "a.txt", "a");
  set_mtime_ns(root / "a.txt", 1600000000123456789);
  write_file(root / "old.txt", "o");
  set_mtime_ns(root / "old.txt", -1500000000);  // before 1970
  write_file(root / "sub" / "c.txt", "c");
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
  DiskFileOps ops;
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases)
      EXPECT_EQ(time_or_error(ops.modified_time(root.string(), c.relative)), c.expected) << c.relative << " " << round;
}

TEST(ModifiedTime, TheFolderSearchPermissionCountsAlsoForRoot) {
  TempDir temp;
  write_file(temp / "root" / "locked" / "in.txt", "i");
  set_mode(temp / "root" / "locked", 0600);  // listable, not searchable
  EXPECT_EQ(in_child([&] {
              drop_file_access_override();
              DiskFileOps ops;
              return time_or_error(ops.modified_time((temp / "root").string(), "locked/in.txt"));
            }),
            permission_denied);
  set_mode(temp / "root" / "locked", 0700);
}

// ---------------------------------------------------------------------------
// The folders between a root and its files

TEST(CreateDirs, CreatesTheChainAndAcceptsWhatExists) {
  struct Case { const char* root; const char* folder; std::string outcome; const char* tree_after; };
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
    fs::create_directory_symlink("root/existing", temp / "link");
    fs::create_directories(temp / "src");
    DiskFileOps ops;
    EXPECT_EQ(outcome(ops.create_dirs((temp / "src").string(), (temp / c.root).string(), c.folder)), c.outcome)
        << c.root << " / " << c.folder;
    EXPECT_EQ(describe_tree(temp / "root"), c.tree_after) << c.root << " / " << c.folder;
  }
}

TEST(CreateDirs, NewFoldersAreNeverWiderThanTheirSourceFolders) {
  // A private source folder stays private; the owner keeps the right to
  // fill the folder, and the umask may narrow the rest.
  struct Case { unsigned source_mode; unsigned umask; unsigned made; };
  const Case cases[] = {
      {0700, 022, 0700}, {0755, 022, 0755}, {0750, 022, 0750}, {0777, 022, 0755},
      {0777, 0, 0777},   {0500, 022, 0700}, {0711, 077, 0700}, {0000, 022, 0700},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "src" / "private" / "inner");
    set_mode(temp / "src" / "private", c.source_mode);
    set_mode(temp / "src" / "private" / "inner", 0755);
    const mode_t saved = ::umask(c.umask);
    DiskFileOps ops;
    std::string made = outcome(ops.create_dirs((temp / "src").string(), (temp / "dst").string(), "private/inner"));
    ::umask(saved);
    set_mode(temp / "src" / "private", 0700);
    EXPECT_EQ(made, "ok") << std::oct << c.source_mode;
    EXPECT_EQ(mode_of(temp / "dst" / "private"), c.made) << std::oct << c.source_mode;
    EXPECT_EQ(mode_of(temp / "dst" / "private" / "inner"), (0755u & ~c.umask) | 0700u) << std::oct << c.source_mode;
  }
}

TEST(CreateDirs, TheTargetRootTakesTheSourceRootsMode) {
  TempDir temp;
  fs::create_directories(temp / "src");
  set_mode(temp / "src", 0700);
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.create_dirs((temp / "src").string(), (temp / "new" / "dst").string(), "a")), "ok");
  EXPECT_EQ(mode_of(temp / "new" / "dst"), 0700u);
  EXPECT_EQ(mode_of(temp / "new" / "dst" / "a"), 0700u);  // the source has no "a": nothing wider
}

// ---------------------------------------------------------------------------

constexpr std::int64_t source_time = 1700000000987654321;

struct CopyCase {
  const char* name;
  std::function<void(const fs::path& root)> setup;  // beyond src/s.txt ("new", 0640, source_time)
  const char* relative;
  CopyMode mode;
  std::string outcome;
  std::string tree_after;  // of dst
};

TEST(CopyFile, OutcomesAndTheTargetTreeAfter) {
  const auto target_file = [](const char* content, unsigned mode = 0644) {
    return [=](const fs::path& root) {
      write_file(root / "dst" / "s.txt", content);
      set_mode(root / "dst" / "s.txt", mode);
    };
  };
  const auto nothing = [](const fs::path&) {};
  const CopyCase cases[] = {
      {"new target", nothing, "s.txt", CopyMode::create_new, "ok", "f s.txt=new\n"},
      {"new target, replacing", nothing, "s.txt", CopyMode::replace, "ok", "f s.txt=new\n"},
      {"an add never replaces a file", target_file("old old old"), "s.txt", CopyMode::create_new, file_exists,
       "f s.txt=old old old\n"},
      {"over a writable target", target_file("old old old"), "s.txt", CopyMode::replace, "ok", "f s.txt=new\n"},
      {"over a read-only target", target_file("old", 0444), "s.txt", CopyMode::replace, permission_denied,
       "f s.txt=old\n"},
      {"over a target no one may write, executable", target_file("old", 0555), "s.txt", CopyMode::replace,
       permission_denied, "f s.txt=old\n"},
      {"onto a folder", [](const fs::path& root) { write_file(root / "dst" / "s.txt" / "inner", "i"); }, "s.txt",
       CopyMode::replace, is_a_directory, "d s.txt\nf s.txt/inner=i\n"},
      {"an add onto a folder", [](const fs::path& root) { fs::create_directories(root / "dst" / "s.txt"); }, "s.txt",
       CopyMode::create_new, is_a_directory, "d s.txt\n"},
      {"missing source", target_file("old"), "missing", CopyMode::replace, not_found, "f s.txt=old\n"},
      {"source is a folder", [](const fs::path& root) { fs::create_directories(root / "src" / "folder"); }, "folder",
       CopyMode::create_new, is_a_directory, ""},
      {"source is a link", [](const fs::path& root) { fs::create_symlink("s.txt", root / "src" / "l"); }, "l",
       CopyMode::create_new, source_not_regular, ""},
      {"source folder is a link",
       [](const fs::path& root) {
         write_file(root / "secret" / "s.txt", "secret");
         fs::create_directory_symlink(root / "secret", root / "src" / "in");
         fs::create_directories(root / "dst" / "in");
       },
       "in/s.txt", CopyMode::create_new, link_met, "d in\n"},
      {"target folder missing", nothing, "none/s.txt", CopyMode::create_new, not_found, ""},
      {"target folder is a file",
       [](const fs::path& root) {
         write_file(root / "src" / "f" / "s.txt", "new");
         write_file(root / "dst" / "f", "x");
       },
       "f/s.txt", CopyMode::create_new, not_a_directory, "f f=x\n"},
      {"over a link, which is replaced and not written through",
       [](const fs::path& root) {
         write_file(root / "dst" / "real.txt", "real");
         fs::create_symlink("real.txt", root / "dst" / "s.txt");
       },
       "s.txt", CopyMode::replace, "ok", "f real.txt=real\nf s.txt=new\n"},
      {"an add replaces a link it finds, not what it points to",
       [](const fs::path& root) {
         write_file(root / "dst" / "real.txt", "real");
         fs::create_symlink("real.txt", root / "dst" / "s.txt");
       },
       "s.txt", CopyMode::create_new, "ok", "f real.txt=real\nf s.txt=new\n"},
      {"a user's file named like an old temporary is no one's business",
       [](const fs::path& root) {
         write_file(root / "dst" / ".s.txt.kelvane-tmp", "the user's");
         set_mode(root / "dst" / ".s.txt.kelvane-tmp", 0444);
       },
       "s.txt", CopyMode::replace, "ok", "f .s.txt.kelvane-tmp=the user's\nf s.txt=new\n"},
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
    EXPECT_EQ(outcome(ops.copy_file((root / "src").string(), (root / "dst").string(), c.relative, c.mode)), c.outcome)
        << c.name;
    EXPECT_EQ(describe_tree(root / "dst"), c.tree_after) << c.name;
    EXPECT_EQ(read_file(root / "src" / "s.txt"), "new") << c.name;
    if (c.outcome == "ok") {
      EXPECT_EQ(mtime_ns(root / "dst" / c.relative), source_time) << c.name;
      EXPECT_EQ(mode_of(root / "dst" / c.relative), 0640u) << c.name;
    }
  }
}

TEST(CopyFile, TheSourceOntoItself) {
  TempDir temp;
  write_file(temp / "s.txt", "same");
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.copy_file(temp.path().string(), temp.path().string(), "s.txt", CopyMode::replace)), "ok");
  EXPECT_EQ(read_file(temp / "s.txt"), "same");
  EXPECT_EQ(names_in(temp.path()), "s.txt\n");
}

TEST(CopyFile, CarriesTimeAndPermissionsExactly) {
  // The permission bits are carried; set-user-ID and the like are not, as
  // the copy belongs to whoever runs the program. Times keep every digit,
  // far past 2262 and before 1970 too.
  struct Case { unsigned mode; FileTime time; unsigned carried; };
  const Case cases[] = {
      {0644, {1600000000, 1}, 0644},          {0600, {1600000000, 999999999}, 0600},
      {0755, {0, 0}, 0755},                   {0777, {1234567890, 123456789}, 0777},
      {0400, {-1, 999999999}, 0400},          {0444, {0, 42}, 0444},
      {04755, {5, 0}, 0755},                  {01777, {6, 0}, 0777},
      {0644, {10413792000, 123456789}, 0644},  // the year 2300
      {0644, {-2000000000, 100}, 0644},        // 1906
  };
  const mode_t saved_umask = ::umask(077);  // a copy keeps the source's bits whatever the umask
  for (const Case& c : cases) {
    TempDir temp;
    write_file(temp / "src" / "s", "data");
    set_mode(temp / "src" / "s", c.mode);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.time.seconds), static_cast<long>(c.time.nanos)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "src" / "s").c_str(), times, 0), 0);
    write_file(temp / "dst" / "s", "old");
    DiskFileOps ops;
    const std::string src = (temp / "src").string(), dst = (temp / "dst").string();
    EXPECT_EQ(outcome(ops.copy_file(src, dst, "s", CopyMode::replace)), "ok") << c.mode;
    EXPECT_EQ(mode_of(temp / "dst" / "s"), c.carried) << c.mode;
    EXPECT_EQ(time_or_error(ops.modified_time(dst, "s")), time_text(c.time)) << c.mode;
    EXPECT_EQ(time_or_error(ops.modified_time(src, "s")), time_text(c.time)) << c.mode;
  }
  ::umask(saved_umask);
}

TEST(CopyFile, AReadOnlyCopyOfAReadOnlySourceIsReplacedAReadOnlyTargetOfItsOwnIsNot) {
  // git keeps some files read-only and replaces them with new read-only
  // files; their copies took the mode from them and are replaced likewise.
  // A target made read-only while its source is writable was made so by
  // someone, and is refused.
  TempDir temp;
  const std::string src = (temp / "src").string(), dst = (temp / "dst").string();
  write_file(temp / "src" / "s", "v1");
  set_mode(temp / "src" / "s", 0444);
  fs::create_directories(temp / "dst");
  DiskFileOps ops;
  ASSERT_EQ(outcome(ops.copy_file(src, dst, "s", CopyMode::create_new)), "ok");
  EXPECT_EQ(mode_of(temp / "dst" / "s"), 0444u);
  fs::remove(temp / "src" / "s");
  write_file(temp / "src" / "s", "v2");
  set_mode(temp / "src" / "s", 0444);
  const std::string without_overrides = in_child([&] {
    drop_file_access_override();
    DiskFileOps child;
    return outcome(child.copy_file(src, dst, "s", CopyMode::replace));
  });
  EXPECT_EQ(without_overrides, "ok");
  EXPECT_EQ(read_file(temp / "dst" / "s"), "v2");
  EXPECT_EQ(mode_of(temp / "dst" / "s"), 0444u);
  set_mode(temp / "src" / "s", 0644);
  write_file(temp / "src" / "s", "v3");
  EXPECT_EQ(outcome(ops.copy_file(src, dst, "s", CopyMode::replace)), permission_denied);
  EXPECT_EQ(read_file(temp / "dst" / "s"), "v2");
  // Removal is another matter.
  EXPECT_EQ(outcome(ops.remove_file(dst, "s")), "ok");
  EXPECT_EQ(names_in(temp / "dst"), "");
}

TEST(CopyFile, ContentOfAnySizeArrivesWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case { const char* name; std::string content; };
  const Case cases[] = {{"empty", ""}, {"one byte", "x"}, {"binary", std::string("a\0b\r\n\xff", 6)}, {"big", big}};
  for (const Case& c : cases) {
    for (CopyMode mode : {CopyMode::create_new, CopyMode::replace}) {
      TempDir temp;
      write_file(temp / "src" / "s", c.content);
      fs::create_directories(temp / "dst");
      if (mode == CopyMode::replace) write_file(temp / "dst" / "s", "some longer old content that must not survive");
      DiskFileOps ops;
      EXPECT_EQ(outcome(ops.copy_file((temp / "src").string(), (temp / "dst").string(), "s", mode)), "ok") << c.name;
      EXPECT_TRUE(read_file(temp / "dst" / "s") == c.content) << c.name;
      EXPECT_EQ(names_in(temp / "dst"), "s\n") << c.name;
    }
  }
}

TEST(CopyFile, SparseFilesStaySparse) {
  TempDir temp;
  const fs::path source = temp / "src" / "sparse";
  fs::create_directories(temp / "src");
  fs::create_directories(temp / "dst");
  constexpr off_t size = off_t{512} * 1024 * 1024;
  {
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, size / 2), 6);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // a hole at the end too
    ::close(fd);
  }
  struct stat before;
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  if (before.st_blocks * 512 >= size) GTEST_SKIP() << "this file system keeps no holes";
  DiskFileOps ops;
  ASSERT_EQ(outcome(ops.copy_file((temp / "src").string(), (temp / "dst").string(), "sparse", CopyMode::create_new)),
            "ok");
  struct stat copied;
  ASSERT_EQ(::stat((temp / "dst" / "sparse").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_size, size);
  EXPECT_LT(copied.st_blocks * 512, 16 * 1024 * 1024) << "the copy took " << copied.st_blocks * 512 << " bytes";
  int fd = ::open((temp / "dst" / "sparse").c_str(), O_RDONLY | O_CLOEXEC);
  char head[4], middle[6], tail[1] = {'x'};
  EXPECT_EQ(::pread(fd, head, 4, 0), 4);
  EXPECT_EQ(::pread(fd, middle, 6, size / 2), 6);
  EXPECT_EQ(::pread(fd, tail, 1, size - 1), 1);
  ::close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(middle, 6), "middle");
  EXPECT_EQ(tail[0], '\0');
}

TEST(CopyFile, AFileGrowingWhileItIsCopiedIsCopiedAsItWasWhenOpened) {
  // A log being written to keeps growing; the copy takes what was there
  // when it began and ends.
  TempDir temp;
  fs::create_directories(temp / "dst");
  const fs::path source = temp / "src" / "growing.log";
  write_file(source, std::string(32 * 1024 * 1024, 'a'));
  std::atomic<bool> stop{false};
  std::atomic<long> appended{0};
  std::thread writer([&] {
    int fd = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string chunk(64 * 1024, 'b');
    while (!stop && appended < 1024) {
      if (::write(fd, chunk.data(), chunk.size()) > 0) ++appended;
    }
    ::close(fd);
  });
  DiskFileOps ops;
  std::string result =
      outcome(ops.copy_file((temp / "src").string(), (temp / "dst").string(), "growing.log", CopyMode::create_new));
  stop = true;
  writer.join();
  EXPECT_EQ(result, "ok");
  const std::uintmax_t copied = fs::file_size(temp / "dst" / "growing.log");
  EXPECT_GE(copied, 32u * 1024 * 1024);
  EXPECT_LE(copied, fs::file_size(source));
  // Whatever it took, it took as a prefix of the file.
  const std::string got = read_file(temp / "dst" / "growing.log");
  EXPECT_TRUE(read_file(source).compare(0, got.size(), got) == 0);
}

TEST(CopyFile, AcrossFileSystems) {
  // The kernel's in-file-system copy refuses other file systems; the copy
  // falls back to another kernel path.
  struct stat shm, tmp;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  TempDir temp;
  std::string content(200000, 'q');
  const fs::path source_root = fs::path("/dev/shm") / ("kelvane-copy-test-" + std::to_string(::getpid()));
  write_file(source_root / "s", content);
  set_mtime_ns(source_root / "s", source_time);
  fs::create_directories(temp / "dst");
  DiskFileOps ops;
  std::string first = outcome(ops.copy_file(source_root.string(), (temp / "dst").string(), "s", CopyMode::create_new));
  std::string second = outcome(ops.copy_file(source_root.string(), (temp / "dst").string(), "s", CopyMode::replace));
  fs::remove_all(source_root);
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(second, "ok");
  EXPECT_TRUE(read_file(temp / "dst" / "s") == content);
  EXPECT_EQ(mtime_ns(temp / "dst" / "s"), source_time);
}

TEST(CopyFile, FailureMidwayLeavesTheOldTargetWholeAndNoTemporary) {
  for (CopyMode mode : {CopyMode::create_new, CopyMode::replace}) {
    TempDir temp;
    write_file(temp / "src" / "s", std::string(1024 * 1024, 'n'));
    fs::create_directories(temp / "dst");
    if (mode == CopyMode::replace) {
      write_file(temp / "dst" / "s", "old content");
      set_mode(temp / "dst" / "s", 0600);
      set_mtime_ns(temp / "dst" / "s", 11);
    }
    // The file size limit stops the copy after its first 64 KiB.
    std::string result = in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 64 * 1024;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
      DiskFileOps ops;
      return outcome(ops.copy_file((temp / "src").string(), (temp / "dst").string(), "s", mode));
    });
    EXPECT_EQ(result, "Os { code: 27, kind: FileTooLarge, message: \"File too large\" }");
    if (mode == CopyMode::replace) {
      EXPECT_EQ(read_file(temp / "dst" / "s"), "old content");
      EXPECT_EQ(mode_of(temp / "dst" / "s"), 0600u);
      EXPECT_EQ(mtime_ns(temp / "dst" / "s"), 11);
      EXPECT_EQ(names_in(temp / "dst"), "s\n");
    } else {
      EXPECT_EQ(names_in(temp / "dst"), "");
    }
  }
}

TEST(CopyFile, WithoutPermissionOverrides) {
  // What a user without root's overrides meets: a read-only target is
  // refused, and a folder without write permission takes no copy.
  TempDir temp;
  write_file(temp / "src" / "t", "new");
  write_file(temp / "src" / "ro", "new");
  write_file(temp / "src" / "locked" / "t", "new");
  write_file(temp / "src" / "locked" / "new", "new");
  write_file(temp / "dst" / "t", "old");
  write_file(temp / "dst" / "ro", "old ro");
  set_mode(temp / "dst" / "ro", 0444);
  write_file(temp / "dst" / "locked" / "t", "old locked");
  set_mode(temp / "dst" / "locked", 0555);
  std::string result = in_child([&] {
    drop_file_access_override();
    DiskFileOps ops;
    std::string out;
    for (const char* target : {"t", "ro", "locked/t"})
      out += std::string(target) + ": " +
             outcome(ops.copy_file((temp / "src").string(), (temp / "dst").string(), target, CopyMode::replace)) + "\n";
    out += "locked/new: " +
           outcome(ops.copy_file((temp / "src").string(), (temp / "dst").string(), "locked/new", CopyMode::create_new)) +
           "\n";
    return out;
  });
  set_mode(temp / "dst" / "locked", 0755);
  EXPECT_EQ(result, std::string("t: ok\n") + "ro: " + permission_denied + "\nlocked/t: " + permission_denied +
                        "\nlocked/new: " + permission_denied + "\n");
  EXPECT_EQ(describe_tree(temp / "dst"), "d locked\nf locked/t=old locked\nf ro=old ro\nf t=new\n");
}

TEST(CopyFile, TargetThisUserMayNotWriteIsRefused) {
  // Replacing by rename needs only the folder's permission; a file that is
  // writable for others but not for this user is refused as a copy in place
  // would be.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of two users";
  TempDir temp;
  set_mode(temp.path(), 0755);
  write_file(temp / "src" / "t", "new");
  set_mode(temp / "src", 0755);
  set_mode(temp / "src" / "t", 0644);
  write_file(temp / "shared" / "t", "old");
  set_mode(temp / "shared", 0777);
  set_mode(temp / "shared" / "t", 0644);  // root's, writable by root only
  std::string result = in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("cannot become nobody");
    DiskFileOps ops;
    return outcome(ops.copy_file((temp / "src").string(), (temp / "shared").string(), "t", CopyMode::replace));
  });
  EXPECT_EQ(result, permission_denied);
  EXPECT_EQ(read_file(temp / "shared" / "t"), "old");
}

TEST(CopyFile, NamesOfAnyLengthTheFileSystemTakes) {
  // The temporary's name does not grow with the target's.
  for (std::size_t length : {std::size_t{1}, std::size_t{243}, std::size_t{255}}) {
    TempDir temp;
    const std::string name(length, 'n');
    write_file(temp / "src" / name, "new");
    write_file(temp / "dst" / "keep", "k");
    DiskFileOps ops;
    const std::string src = (temp / "src").string(), dst = (temp / "dst").string();
    EXPECT_EQ(outcome(ops.copy_file(src, dst, name, CopyMode::create_new)), "ok") << length;
    EXPECT_EQ(outcome(ops.copy_file(src, dst, name, CopyMode::replace)), "ok") << length;
    EXPECT_EQ(read_file(temp / "dst" / name), "new") << length;
    EXPECT_EQ(names_in(temp / "dst"), "keep\n" + name + "\n") << length;
  }
}

// ---------------------------------------------------------------------------

TEST(Leftovers, AreNeverListedAndGoOnlyWhenNoCopyHoldsThem) {
  TempDir temp;
  const fs::path dst = temp / "dst";
  write_file(dst / "a.txt", "a");
  write_file(dst / "sub" / ".kelvane.00000000000000aa.tmp", "left by a killed run");
  write_file(dst / ".kelvane.00000000000000bb.tmp", "a copy still writes it");
  write_file(dst / ".kelvane.00000000000000cc.tmp", "somebody else's");
  ::chown((dst / ".kelvane.00000000000000cc.tmp").c_str(), 65534, 65534);
  write_file(dst / ".a.txt.kelvane-tmp", "a user's file");
  int held = ::open((dst / ".kelvane.00000000000000bb.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  DiskFileOps ops;
  FileList listed = ops.list_files(dst.string(), all, nullptr);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < listed.size(); ++i) paths.push_back(listed[i]);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{".a.txt.kelvane-tmp", "a.txt"}));
  // A rehearsal removes nothing.
  DryRunFileOps rehearsal(ops);
  rehearsal.remove_leftovers(dst.string());
  EXPECT_TRUE(testing::exists(dst / "sub" / ".kelvane.00000000000000aa.tmp"));
  ops.remove_leftovers(dst.string());
  ::close(held);
  EXPECT_EQ(names_in(dst), ".a.txt.kelvane-tmp\n.kelvane.00000000000000bb.tmp\n.kelvane.00000000000000cc.tmp\na.txt\nsub\n");
  EXPECT_EQ(names_in(dst / "sub"), "");
}

// ---------------------------------------------------------------------------

TEST(RemoveFile, PrunesTheFoldersItEmptiedUpToTheRoot) {
  struct Case {
    const char* name;
    std::vector<const char*> files;    // below root, "name/" for an empty folder
    const char* root;                  // as written, relative to the temporary folder
    const char* file;                  // the file removed, below the root
    std::string outcome;
    const char* tree_after;            // of the temporary folder
  };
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
      if (path.back() == '/') {
        fs::create_directories(temp / "root" / path);
      } else {
        write_file(temp / "root" / path, "x");
      }
    }
    if (testing::exists(temp / "root" / "a" / "ro")) set_mode(temp / "root" / "a" / "ro", 0444);
    if (testing::exists(temp / "root" / "a" / "target")) fs::create_symlink("target", temp / "root" / "a" / "link");
    DiskFileOps ops;
    EXPECT_EQ(outcome(ops.remove_file((temp.path() / "").string() + c.root, c.file)), c.outcome) << c.name;
    EXPECT_EQ(describe_tree(temp.path()), c.tree_after) << c.name;
  }
}

TEST(RemoveFile, RelativeRootsAsTheJobWroteThem) {
  TempDir temp;
  write_file(temp / "t" / "a" / "b" / "f", "x");
  write_file(temp / "keep", "k");
  fs::path saved = fs::current_path();
  fs::current_path(temp.path());
  DiskFileOps ops;
  std::string result = outcome(ops.remove_file("t", "a/b/f"));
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
    return outcome(ops.remove_file((temp / "root").string(), "a/locked/f"));
  });
  set_mode(temp / "root" / "a" / "locked", 0755);
  EXPECT_EQ(result, permission_denied);
  EXPECT_EQ(describe_tree(temp.path()), "d root\nd root/a\nd root/a/locked\nf root/a/locked/f=x\n");
}

// ---------------------------------------------------------------------------

TEST(Contains, JudgedByTheRealFoldersNotTheirSpellings) {
  TempDir temp;
  fs::create_directories(temp / "s" / "bk" / "deeper");
  fs::create_directories(temp / "other");
  write_file(temp / "s" / "jobs.txt", "j");
  fs::create_directory_symlink(temp / "s" / "bk", temp / "link-to-bk");
  fs::create_directory_symlink(temp / "s", temp / "link-to-s");
  const std::string t = temp.path().string() + "/";
  struct Case { const char* root; const char* path; bool inside; };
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
  DiskFileOps ops;
  for (const Case& c : cases) EXPECT_EQ(ops.contains(t + c.root, t + c.path), c.inside) << c.root << " / " << c.path;
}

// A rename in place keeps the entry (its identity, a folder's files), also
// for a folder the chain of held folders went through a moment before.
TEST(RenameEntry, KeepsTheEntryAndForgetsTheOldSpellingOfHeldFolders) {
  TempDir temp;
  write_file(temp / "t/docs/a.txt", "a");
  write_file(temp / "t/report.txt", "r");
  const Path root = path_from_utf8((temp / "t").string());
  DiskFileOps ops;
  Result<FileStamp> folder_before = ops.file_stamp(root, "docs");
  ASSERT_TRUE(ops.file_stamp(root, "docs/a.txt"));  // the chain now holds docs
  Result<FileStamp> file_before = ops.file_stamp(root, "report.txt");
  EXPECT_EQ(outcome(ops.rename_entry(root, "docs", "Docs")), "ok");
  EXPECT_EQ(outcome(ops.rename_entry(root, "report.txt", "Report.txt")), "ok");
  EXPECT_EQ(describe_tree(temp / "t"), "d Docs\nf Docs/a.txt=a\nf Report.txt=r\n");
  Result<FileStamp> folder_after = ops.file_stamp(root, "Docs");
  Result<FileStamp> file_after = ops.file_stamp(root, "Report.txt");
  ASSERT_TRUE(folder_before && folder_after && file_before && file_after);
  EXPECT_TRUE(folder_after.value().id == folder_before.value().id);
  EXPECT_TRUE(file_after.value().id == file_before.value().id);
  EXPECT_TRUE(ops.file_stamp(root, "Docs/a.txt"));
  EXPECT_EQ(display(ops.file_stamp(root, "docs/a.txt").error()), not_found);
  EXPECT_EQ(outcome(ops.rename_entry(root, "missing", "Missing")), not_found);
  // Linux tells an entry's own spelling only through a listing.
  EXPECT_EQ(display(ops.held_name(root, "Report.txt").error()), "Kind(Unsupported)");
}

TEST(TimeGrain, LocalFileSystemsThatKeepNanosecondsAreExact) {
  TempDir temp;
  DiskFileOps ops;
  EXPECT_EQ(ops.time_grain(temp.path().string()), TimeGrain::exact);
  if (fs::exists("/dev/shm")) {
    EXPECT_EQ(ops.time_grain("/dev/shm"), TimeGrain::exact);
  }
}

// ---------------------------------------------------------------------------

TEST(DiskFileOps, PathsLongerThanTheKernelTakes) {
  TempDir temp;
  write_file(temp / "src" / "s", "deep content");
  std::string relative;
  while (relative.size() <= PATH_MAX + 100) relative += "a-folder-name-of-some-length/";
  const std::string folder = relative.substr(0, relative.size() - 1);
  const std::string src = (temp / "src").string(), root = (temp / "root").string();
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.create_dirs(src, root, folder)), "ok");
  EXPECT_EQ(outcome(ops.create_dirs(src, root, folder)), "ok");
  // The source holds its file at the same depth.
  {
    int dir = ::open((temp / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t pos = 0; pos < folder.size();) {
      std::size_t end = folder.find('/', pos);
      if (end == std::string::npos) end = folder.size();
      const std::string name = folder.substr(pos, end - pos);
      ::mkdirat(dir, name.c_str(), 0755);
      int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
      pos = end + 1;
    }
    int fd = ::openat(dir, "file.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(fd, "deep", 4), 4);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
    ::futimens(fd, times);
    ::close(fd);
    ::close(dir);
  }
  const std::string file = relative + "file.txt";
  EXPECT_EQ(outcome(ops.copy_file(src, root, file, CopyMode::create_new)), "ok");
  EXPECT_EQ(outcome(ops.copy_file(src, root, file, CopyMode::replace)), "ok");
  EXPECT_EQ(time_or_error(ops.modified_time(root, file)), "1700000000.5");
  FileList listed = ops.list_files(root, all, nullptr);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0] == file);
  EXPECT_TRUE(listed.gaps().empty());
  EXPECT_EQ(outcome(ops.remove_file(root, file)), "ok");
  EXPECT_TRUE(fs::is_empty(temp / "root"));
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
  write_file(temp / "src" / "linked.txt", "l");
  fs::create_symlink("a.txt", temp / "dst" / "linked.txt");
  const std::string before = describe_tree(temp.path());
  const std::int64_t target_time = mtime_ns(temp / "dst" / "a.txt");
  const std::string src = (temp / "src").string(), dst = (temp / "dst").string();

  DiskFileOps disk;
  DryRunFileOps owning;
  DryRunFileOps borrowing(disk);
  for (FileOps* rehearsal : {static_cast<FileOps*>(&owning), static_cast<FileOps*>(&borrowing)}) {
    for (const char* root : {"src", "dst", "missing"}) {
      FileList real = disk.list_files((temp / root).string(), all, nullptr);
      FileList rehearsed = rehearsal->list_files((temp / root).string(), all, nullptr);
      ASSERT_EQ(rehearsed.size(), real.size()) << root;
      for (std::size_t i = 0; i < real.size(); ++i) EXPECT_EQ(rehearsed[i], real[i]) << root;
      EXPECT_EQ(rehearsed.gaps().size(), real.gaps().size()) << root;
    }
    for (const char* path : {"a.txt", "ro.txt", "missing"})
      EXPECT_EQ(time_or_error(rehearsal->modified_time(dst, path)), time_or_error(disk.modified_time(dst, path)))
          << path;
    // Changes that would succeed and changes that would fail alike; an add
    // finds what a real one would find at its path.
    EXPECT_EQ(outcome(rehearsal->create_dirs(src, dst, "new/deeper")), "ok");
    EXPECT_EQ(outcome(rehearsal->create_dirs(src, dst, "a.txt/below")), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::replace)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::create_new)), "Kind(AlreadyExists)");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "sub/b.txt", CopyMode::create_new)), "ok");
    // A real add replaces a link it finds (see CopyFile.OutcomesAndTheTargetTreeAfter).
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "linked.txt", CopyMode::create_new)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "ro.txt", CopyMode::replace)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "none", CopyMode::create_new)), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file(dst, "x/y/only.txt")), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file(dst, "none")), "ok");
    EXPECT_EQ(describe_tree(temp.path()), before);
    EXPECT_EQ(mtime_ns(temp / "dst" / "a.txt"), target_time);
    EXPECT_EQ(mode_of(temp / "dst" / "ro.txt"), 0444u);
  }
}

}  // namespace
}  // namespace kelvane
