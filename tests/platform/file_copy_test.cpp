// The Linux tree's copy on real folders: outcomes by what stands at the
// target, times and permissions, content of any size and holes, files that
// change while they are copied, other file systems, failures midway, rights.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "support/child_process.h"
#include "support/file_trees.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::drop_file_access_override;
using testing::file_exists;
using testing::in_child;
using testing::is_a_directory;
using testing::link_met;
using testing::mode_of;
using testing::mtime_ns;
using testing::names_in;
using testing::not_a_directory;
using testing::not_found;
using testing::outcome;
using testing::permission_denied;
using testing::read_file;
using testing::set_mode;
using testing::set_mtime_ns;
using testing::source_not_regular;
using testing::TempDir;
using testing::time_or_error;
using testing::time_text;
using testing::Trees;
using testing::write_file;

// The source file's time in the cases below.
constexpr std::int64_t source_time = 1700000000987654321;

// One row of the table below. The loop first lays down src/s.txt and an empty dst, then runs
// setup, then copies relative from src to dst in the given mode. A row whose outcome is "ok" is
// also checked for source_time and mode 0640 at dst/relative, so such a row has to copy the
// prepared s.txt unaltered.
struct CopyCase {
  const char* name;
  std::function<void(const fs::path& root)> setup;  // beyond src/s.txt ("new", 0640, source_time)
  const char* relative;
  CopyMode mode;
  std::string outcome;
  std::string tree_after;  // of dst
};

TEST(CopyFile, OutcomesAndTheTargetTreeAfter) {
  // Builds a setup that puts a file in the target's place. The inner lambda captures by value
  // because it runs long after this call has returned. Its default mode 0644 differs from the
  // source's 0640, so a copy that kept the old target's mode would fail the mode check.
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
         // The link leads to a real folder holding s.txt, and dst/in exists, so nothing but the
         // link on the way can stop this copy. The expected tree shows dst/in still empty: no byte
         // of the linked file came through.
         write_file(root / "secret" / "s.txt", "secret");
         fs::create_directory_symlink(root / "secret", root / "src" / "in");
         fs::create_directories(root / "dst" / "in");
       },
       "in/s.txt", CopyMode::create_new, link_met, "d in\n"},
      {"target folder missing", nothing, "none/s.txt", CopyMode::create_new, not_found, ""},
      {"target folder is a file",
       [](const fs::path& root) {
         // The source side is complete here, with f as a folder holding s.txt, so the error can
         // come from the target side alone, where f is a plain file.
         write_file(root / "src" / "f" / "s.txt", "new");
         write_file(root / "dst" / "f", "x");
       },
       "f/s.txt", CopyMode::create_new, not_a_directory, "f f=x\n"},
      {"over a link, which is replaced and not written through",
       [](const fs::path& root) {
         // Writing through the link would turn real.txt into "new". The expected tree has real.txt
         // unchanged and s.txt listed as a file of its own.
         write_file(root / "dst" / "real.txt", "real");
         fs::create_symlink("real.txt", root / "dst" / "s.txt");
       },
       "s.txt", CopyMode::replace, "ok", "f real.txt=real\nf s.txt=new\n"},
      {"an add replaces a link it finds, not what it points to",
       [](const fs::path& root) {
         // Unlike a file or a folder in the target's place, which make create_new fail in the rows
         // above, a link there gives way even to an add.
         write_file(root / "dst" / "real.txt", "real");
         fs::create_symlink("real.txt", root / "dst" / "s.txt");
       },
       "s.txt", CopyMode::create_new, "ok", "f real.txt=real\nf s.txt=new\n"},
      {"a user's file named like an old temporary is no one's business",
       [](const fs::path& root) {
         // The neighbour must come through with its name and content as they were: the copy may
         // neither take this name for its own work nor tidy it away as a leftover.
         write_file(root / "dst" / ".s.txt.kelvane-tmp", "the user's");
         set_mode(root / "dst" / ".s.txt.kelvane-tmp", 0444);
       },
       "s.txt", CopyMode::replace, "ok", "f .s.txt.kelvane-tmp=the user's\nf s.txt=new\n"},
  };
  // Each row gets its own temporary folder, as the rows leave different files, links and read-only
  // modes behind.
  for (const CopyCase& c : cases) {
    TempDir temp;
    const fs::path root = temp.path();
    write_file(root / "src" / "s.txt", "new");
    set_mode(root / "src" / "s.txt", 0640);
    // The time is set last because writing the file would move it to the present.
    set_mtime_ns(root / "src" / "s.txt", source_time);
    fs::create_directories(root / "dst");
    // Runs once the common files stand, so a setup can add links and folders beside src/s.txt or
    // fill dst.
    c.setup(root);
    Trees ops;
    // The copy runs with whatever rights the test process has. The read-only rows expect a refusal
    // even from root, whom the kernel would let write, so the refusal has to rest on the
    // permission bits and not on a failed open alone.
    EXPECT_EQ(outcome(ops[(root / "dst").string()].copy_in(ops[(root / "src").string()], c.relative, c.mode)), c.outcome)
        << c.name;
    EXPECT_EQ(describe_tree(root / "dst"), c.tree_after) << c.name;
    // Checked for refused copies too: no outcome may alter the source.
    EXPECT_EQ(read_file(root / "src" / "s.txt"), "new") << c.name;
    // After a refusal the target is the old file, a folder or nothing at all, so time and mode are
    // compared for successful rows alone.
    if (c.outcome == "ok") {
      EXPECT_EQ(mtime_ns(root / "dst" / c.relative), source_time) << c.name;
      EXPECT_EQ(mode_of(root / "dst" / c.relative), 0640u) << c.name;
    }
  }
}

// Source and target are one file here. Replacing it must report success, keep the content, and
// leave no second name in the folder; a copy that emptied its target before reading would lose the
// data.
TEST(CopyFile, TheSourceOntoItself) {
  TempDir temp;
  write_file(temp / "s.txt", "same");
  Trees ops;
  EXPECT_EQ(outcome(ops[temp.path().string()].copy_in(ops[temp.path().string()], "s.txt", CopyMode::replace)), "ok");
  EXPECT_EQ(read_file(temp / "s.txt"), "same");
  EXPECT_EQ(names_in(temp.path()), "s.txt\n");
}

TEST(CopyFile, CarriesTimeAndPermissionsExactly) {
  // The permission bits are carried; set-user-ID and the like are not, as
  // the copy belongs to whoever runs the program. Times keep every digit,
  // far past 2262 and before 1970 too.
  struct Case { unsigned mode; FileTime time; unsigned carried; };
  // The carried mode is the source's mode & 0777, so 04755 arrives as 0755 and 01777 as 0777.
  // Nanoseconds count forward from the second, also before 1970: {-1, 999999999} is one nanosecond
  // before the epoch.
  const Case cases[] = {
      {0644, {1600000000, 1}, 0644},          {0600, {1600000000, 999999999}, 0600},
      {0755, {0, 0}, 0755},                   {0777, {1234567890, 123456789}, 0777},
      {0400, {-1, 999999999}, 0400},          {0444, {0, 42}, 0444},
      {04755, {5, 0}, 0755},                  {01777, {6, 0}, 0777},
      {0644, {10413792000, 123456789}, 0644},  // the year 2300
      {0644, {-2000000000, 100}, 0644},        // 1906
  };
  // Under 077 a file created with mode 0755 ends up as 0700, so the rows with group and other bits
  // pass only if the copy sets the mode explicitly and does not rely on the one given at creation.
  const mode_t saved_umask = ::umask(077);  // a copy keeps the source's bits whatever the umask
  for (const Case& c : cases) {
    TempDir temp;
    write_file(temp / "src" / "s", "data");
    set_mode(temp / "src" / "s", c.mode);
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time under test.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.time.seconds), static_cast<long>(c.time.nanos)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "src" / "s").c_str(), times, 0), 0);
    // The old target is an ordinary writable file, so the rows with a read-only source are not
    // refused, and its own mode and time must give way to the source's.
    write_file(temp / "dst" / "s", "old");
    Trees ops;
    const std::string src = (temp / "src").string(), dst = (temp / "dst").string();
    EXPECT_EQ(outcome(ops[dst].copy_in(ops[src], "s", CopyMode::replace)), "ok") << c.mode;
    EXPECT_EQ(mode_of(temp / "dst" / "s"), c.carried) << c.mode;
    // Compared as seconds and nanoseconds, not as one 64-bit count of nanoseconds: the year 2300
    // row has 10413792000 seconds, and such a count ends near 9223372036.
    EXPECT_EQ(time_or_error(ops[dst].modified_time("s")), time_text(c.time)) << c.mode;
    // Reading the source for the copy must not move its own modification time.
    EXPECT_EQ(time_or_error(ops[src].modified_time("s")), time_text(c.time)) << c.mode;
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
  Trees ops;
  ASSERT_EQ(outcome(ops[dst].copy_in(ops[src], "s", CopyMode::create_new)), "ok");
  EXPECT_EQ(mode_of(temp / "dst" / "s"), 0444u);
  // The source is removed and made anew, since a user without root's override cannot open a 0444
  // file for writing. This is also how a program replacing its read-only files goes about it.
  fs::remove(temp / "src" / "s");
  write_file(temp / "src" / "s", "v2");
  set_mode(temp / "src" / "s", 0444);
  // Runs as a child without the override, so that success shows the replacement works with an
  // ordinary user's rights. In the parent, root's rights could hide a failed write to the 0444
  // target.
  const std::string without_overrides = in_child([&] {
    drop_file_access_override();
    Trees child;
    return outcome(child[dst].copy_in(child[src], "s", CopyMode::replace));
  });
  EXPECT_EQ(without_overrides, "ok");
  EXPECT_EQ(read_file(temp / "dst" / "s"), "v2");
  EXPECT_EQ(mode_of(temp / "dst" / "s"), 0444u);
  // Now the two sides differ: the source is 0644 while the target is still 0444 from the last
  // copy. That difference is what turns the same call from "ok" into a refusal.
  set_mode(temp / "src" / "s", 0644);
  write_file(temp / "src" / "s", "v3");
  EXPECT_EQ(outcome(ops[dst].copy_in(ops[src], "s", CopyMode::replace)), permission_denied);
  EXPECT_EQ(read_file(temp / "dst" / "s"), "v2");
  // Removal is another matter.
  EXPECT_EQ(outcome(ops[dst].remove_file("s")), "ok");
  // Removing a file needs write permission on its folder, not on the file, so the 0444 bits that
  // stopped the replacement do not stop this.
  EXPECT_EQ(names_in(temp / "dst"), "");
}

TEST(CopyFile, ContentOfAnySizeArrivesWhole) {
  // The odd 17 bytes keep the size from being a multiple of any block or buffer size, so a last,
  // partly filled piece has to be handled too.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The byte is taken from bits 13 to 20 of the product, so the pattern repeats only after 2 MiB.
  // A block written at the wrong offset or twice changes the content, which a constant fill would
  // hide.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case { const char* name; std::string content; };
  // The binary content is given its length of 6, because without it the string would end at the
  // zero byte after "a".
  const Case cases[] = {{"empty", ""}, {"one byte", "x"}, {"binary", std::string("a\0b\r\n\xff", 6)}, {"big", big}};
  for (const Case& c : cases) {
    for (CopyMode mode : {CopyMode::create_new, CopyMode::replace}) {
      TempDir temp;
      write_file(temp / "src" / "s", c.content);
      fs::create_directories(temp / "dst");
      // The old content is longer than the three small cases, so a target overwritten in place
      // without being cut would keep a visible tail.
      if (mode == CopyMode::replace) write_file(temp / "dst" / "s", "some longer old content that must not survive");
      Trees ops;
      EXPECT_EQ(outcome(ops[(temp / "dst").string()].copy_in(ops[(temp / "src").string()], "s", mode)), "ok") << c.name;
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary content.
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
    // The data sits at 0 and at 256 MiB, ten bytes in all, with a hole between them.
    ASSERT_EQ(::pwrite(fd, "middle", 6, size / 2), 6);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // a hole at the end too
    ::close(fd);
  }
  struct stat before;
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  // st_blocks counts units of 512 bytes. If the source already takes up its full 512 MiB, the file
  // system stored the holes as data and the copy's size on disk would tell nothing.
  if (before.st_blocks * 512 >= size) GTEST_SKIP() << "this file system keeps no holes";
  Trees ops;
  ASSERT_EQ(outcome(ops[(temp / "dst").string()].copy_in(ops[(temp / "src").string()], "sparse", CopyMode::create_new)),
            "ok");
  struct stat copied;
  ASSERT_EQ(::stat((temp / "dst" / "sparse").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_size, size);
  // The bound is loose, since a file system may allocate whole extents around ten bytes of data,
  // yet far below the 512 MiB that writing out the zeros would take.
  EXPECT_LT(copied.st_blocks * 512, 16 * 1024 * 1024) << "the copy took " << copied.st_blocks * 512 << " bytes";
  int fd = ::open((temp / "dst" / "sparse").c_str(), O_RDONLY | O_CLOEXEC);
  // tail starts as 'x', so the zero found later must have come from the read of the last byte,
  // inside the trailing hole.
  char head[4], middle[6], tail[1] = {'x'};
  EXPECT_EQ(::pread(fd, head, 4, 0), 4);
  EXPECT_EQ(::pread(fd, middle, 6, size / 2), 6);
  EXPECT_EQ(::pread(fd, tail, 1, size - 1), 1);
  ::close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(middle, 6), "middle");
  EXPECT_EQ(tail[0], '\0');
}

TEST(CopyFile, AFileGrowingWhileItIsCopiedIsNotPublished) {
  // A log being written to keeps growing: a copy of what was there when it
  // began would be no version the file ever had as a whole once it is
  // rewritten rather than appended to, so nothing is published and the
  // next run tries again.
  TempDir temp;
  fs::create_directories(temp / "dst");
  const fs::path source = temp / "src" / "growing.log";
  // 32 MiB gives the writer time to append while the copy is still reading.
  write_file(source, std::string(32 * 1024 * 1024, 'a'));
  std::atomic<bool> stop{false};
  std::atomic<long> appended{0};
  std::thread writer([&] {
    int fd = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string chunk(64 * 1024, 'b');
    // The cap of 1024 chunks of 64 KiB limits the growth to 64 MiB, so the file stays below 100
    // MiB and the thread ends even if stop comes late.
    while (!stop && appended < 1024) {
      if (::write(fd, chunk.data(), chunk.size()) > 0) ++appended;
    }
    ::close(fd);
  });
  Trees ops;
  std::string result =
      outcome(ops[(temp / "dst").string()].copy_in(ops[(temp / "src").string()], "growing.log", CopyMode::create_new));
  // Set before the join; otherwise the join would wait until the writer had reached its cap.
  stop = true;
  writer.join();
  if (appended == 0) GTEST_SKIP() << "the writer appended nothing while the copy ran";
  EXPECT_EQ(result, display(source_changed_error()));
  // An empty folder rules out both a published target and a temporary left behind.
  EXPECT_TRUE(fs::is_empty(temp / "dst"));
}

TEST(CopyFile, AcrossFileSystems) {
  // The kernel's in-file-system copy refuses other file systems; the copy
  // falls back to another kernel path.
  struct stat shm, tmp;
  // Two paths are on different file systems when their st_dev differ. If /dev/shm shares one with
  // the temporary folder, the copy would not cross anything, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  TempDir temp;
  std::string content(200000, 'q');
  // This folder lies outside TempDir's care, so the process id keeps runs at the same time apart
  // and the test removes it itself, before checking the outcomes.
  const fs::path source_root = fs::path("/dev/shm") / ("kelvane-copy-test-" + std::to_string(::getpid()));
  write_file(source_root / "s", content);
  set_mtime_ns(source_root / "s", source_time);
  fs::create_directories(temp / "dst");
  Trees ops;
  std::string first = outcome(ops[(temp / "dst").string()].copy_in(ops[source_root.string()], "s", CopyMode::create_new));
  std::string second = outcome(ops[(temp / "dst").string()].copy_in(ops[source_root.string()], "s", CopyMode::replace));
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
      // An old time of 11 nanoseconds after the epoch makes any write to the old target show.
      set_mtime_ns(temp / "dst" / "s", 11);
    }
    // The file size limit stops the copy after its first 64 KiB.
    std::string result = in_child([&] {
      // By default SIGXFSZ ends the process. With it ignored, a write beyond the limit fails with
      // EFBIG instead, which the copy can report. The signal setting and the limit belong to the
      // whole process, hence the child.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 64 * 1024;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
      Trees ops;
      return outcome(ops[(temp / "dst").string()].copy_in(ops[(temp / "src").string()], "s", mode));
    });
    // 27 is EFBIG on Linux: the system's own error must reach the caller, not a general one for a
    // failed copy.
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
  // The folder is closed after its content is written. Its file t stays writable, so a refusal of
  // locked/t comes from the folder's mode, while that of ro comes from the file's.
  set_mode(temp / "dst" / "locked", 0555);
  std::string result = in_child([&] {
    drop_file_access_override();
    Trees ops;
    std::string out;
    for (const char* target : {"t", "ro", "locked/t"})
      out += std::string(target) + ": " +
             outcome(ops[(temp / "dst").string()].copy_in(ops[(temp / "src").string()], target, CopyMode::replace)) + "\n";
    out += "locked/new: " +
           outcome(ops[(temp / "dst").string()].copy_in(ops[(temp / "src").string()], "locked/new", CopyMode::create_new)) +
           "\n";
    return out;
  });
  // Write permission is given back so that the temporary folder can be cleared by a user who is
  // not root.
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
  // The child runs as another user and must be able to pass through the temporary folder to reach
  // src and shared.
  set_mode(temp.path(), 0755);
  write_file(temp / "src" / "t", "new");
  set_mode(temp / "src", 0755);
  set_mode(temp / "src" / "t", 0644);
  write_file(temp / "shared" / "t", "old");
  // Anyone may create and rename in this folder, so a replacement by rename would succeed unless
  // the copy itself checks the target file's permission.
  set_mode(temp / "shared", 0777);
  set_mode(temp / "shared" / "t", 0644);  // root's, writable by root only
  std::string result = in_child([&] {
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("cannot become nobody");
    Trees ops;
    return outcome(ops[(temp / "shared").string()].copy_in(ops[(temp / "src").string()], "t", CopyMode::replace));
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
    // Creates dst as well, and shows in the final listing that a neighbour survives both copies.
    write_file(temp / "dst" / "keep", "k");
    Trees ops;
    const std::string src = (temp / "src").string(), dst = (temp / "dst").string();
    EXPECT_EQ(outcome(ops[dst].copy_in(ops[src], name, CopyMode::create_new)), "ok") << length;
    EXPECT_EQ(outcome(ops[dst].copy_in(ops[src], name, CopyMode::replace)), "ok") << length;
    EXPECT_EQ(read_file(temp / "dst" / name), "new") << length;
    EXPECT_EQ(names_in(temp / "dst"), "keep\n" + name + "\n") << length;
  }
}

}  // namespace
}  // namespace kelvane
