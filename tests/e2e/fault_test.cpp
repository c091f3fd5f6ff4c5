// Whole jobs on a target side that misbehaves: a disk that fills up during
// a copy, a copy cut off halfway, a target that turns read-only, and a log
// on a full disk. After each, the old target files are whole, the failure
// is reported and counted, the job goes on with the next path, and the next
// run repairs what it can. Small tmpfs volumes stand in for the disks; where
// mounting is not allowed, the cases that need one say so and are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "e2e/job_runs.h"
#include "support/skipped_rows.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// Drives the job program over small trees with a fault in place, then checks its output, the
// target tree and, in places, the log. File times given through put decide which paths count as
// updates. TinyVolume and FileSizeLimit hold the fault for as long as the object lives, so scopes
// and declaration order matter: a volume is declared after the TempDir it sits in and is unmounted
// before that folder goes. Once the fault is lifted, the same config runs again, and its report
// shows what the first run left undone.
const std::string reading = "# Reading jobs from jobs.txt\n";
// Nanoseconds since the epoch. The two times lie 100,000,000 seconds apart, so no rounding of file
// times can make them look equal.
constexpr std::int64_t older = 1600000000000000000;
constexpr std::int64_t newer = 1700000000000000000;

// A tmpfs of a given size mounted on a folder for the life of the object.
class TinyVolume {
 public:
  // A refused mount does not throw: the folder stays an ordinary one and why() holds the reason.
  // Callers must therefore check mounted() before they rely on the size limit or remount. The size
  // is in tmpfs syntax, such as "256k".
  TinyVolume(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("kelvane-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  TinyVolume(const TinyVolume&) = delete;
  TinyVolume& operator=(const TinyVolume&) = delete;
  ~TinyVolume() {
    // MNT_DETACH takes the mount off the folder at once, even if some file on it is still open; a
    // plain unmount would fail as busy and leave the volume behind.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // The flags carry no MS_RDONLY, so a resize also makes a read-only volume writable again.
  void resize(const std::string& size) { remount(0, ("size=" + size).c_str()); }
  // Null options change the read-only flag alone and keep the size the volume has. Turning it
  // read-only fails while a file on it is open for writing.
  void read_only(bool on) { remount(on ? MS_RDONLY : 0, nullptr); }

 private:
  // A remount replaces the old flags, so MS_NOSUID and MS_NODEV are passed again to keep them.
  // Here a failure throws instead of skipping, since the volume was mounted before.
  void remount(unsigned long flags, const char* options) {
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, options) != 0)
      throw std::runtime_error(std::string("remount failed: ") + std::strerror(errno));
  }

  fs::path at_;
  // Stays false unless the mount succeeded, which keeps the destructor from unmounting something
  // this object did not mount.
  bool mounted_ = false;
  std::string why_;
};

// The time is set last, because writing the content would move it to now.
void put(const fs::path& path, const std::string& content, std::int64_t time) {
  write_file(path, content);
  set_mtime_ns(path, time);
}

TEST(Faults, DiskFillsUpDuringCopies) {
  if (expect_windows()) GTEST_SKIP() << "the Wine runner is an ordinary user and cannot mount a volume";
  TempDir dir;
  TinyVolume volume(dir / "vol", "256k");
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  // 400 KiB against a volume of 256 KiB: neither big file can fit, whatever else is on the volume.
  const std::string big(400 * 1024, 'N');
  put(dir / "src/big.bin", big, newer);
  put(dir / "src/big_new.bin", big, newer);
  put(dir / "src/small.txt", "small", newer);
  // Written after the mount, so it lies on the small volume; a file put there earlier would be
  // hidden beneath it.
  put(dir / "vol/dst/big.bin", "the old copy", older);
  const std::string source_before = snapshot(dir / "src");
  const std::string config = "src | vol/dst | **/* | +add | +update\n";
  const std::string strategy = "+add | +update";
  const std::string full = os_error(28, "StorageFull", "No space left on device", 112, "StorageFull");

  JobRun first = run_jobs(dir, config);
  // Failed copies do not change the exit status; they show in the error lines and in the last
  // counter of the footer.
  EXPECT_EQ(first.run.status, 0);
  // After the first "no space" no further copy is tried: one line says how
  // many, and the error counter counts them with the failure.
  const std::string not_tried = "2 further copies not tried: the target's disk is full: vol/dst";
  // Three errors: the failed update of big.bin plus the two paths not tried, big_new.bin and
  // small.txt. Even small.txt, which might have fitted, is left out.
  EXPECT_EQ(without_cost(first.run.out),
            reading + job_header("src", 3, "vol/dst", 1, "**/*", strategy) + job_footer(0, 0, 0, 0, 3));
  EXPECT_EQ(first.run.err, "update failed on " + joined("vol/dst", "big.bin") + ": " + full + "\n" + not_tried + "\n");
  // The log holds both streams in order: the console lines as they are, and each line of the error
  // output behind "error" and a tab, between header and footer.
  EXPECT_EQ(without_cost(first.log), reading + job_header("src", 3, "vol/dst", 1, "**/*", strategy) +
                                         "error\tupdate failed on " + joined("vol/dst", "big.bin") + ": " + full + "\n" +
                                         "error\t" + not_tried + "\n" + job_footer(0, 0, 0, 0, 3));
  // The old copy is whole and keeps its time; no half-written file is left.
  EXPECT_EQ(read_file(dir / "vol/dst/big.bin"), "the old copy");
  EXPECT_EQ(mtime_ns(dir / "vol/dst/big.bin"), older);
  EXPECT_EQ(describe_tree(dir / "vol/dst"), "f big.bin=the old copy\n");

  // 4 MiB has room for both 400 KiB files. The old copy kept its older time, so big.bin comes up
  // as an update again, and the two files not tried come up as adds.
  volume.resize("4m");
  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 3, "vol/dst", 1, "**/*", strategy) +
                                              "update\t" + joined("vol/dst", "big.bin") + "\n" + "add\t" +
                                              joined("vol/dst", "big_new.bin") + "\n" + "add\t" +
                                              joined("vol/dst", "small.txt") + "\n" + job_footer(2, 0, 1, 0, 0));
  EXPECT_EQ(second.run.err, "");
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 400 KiB.
  EXPECT_TRUE(read_file(dir / "vol/dst/big.bin") == big);
  EXPECT_TRUE(read_file(dir / "vol/dst/big_new.bin") == big);
  EXPECT_EQ(snapshot(dir / "src"), source_before);
}

// Limits the size of the files that processes started meanwhile may write,
// the way a quota cuts a copy off halfway. The signal the kernel would send
// is ignored, so the write fails with EFBIG instead.
class FileSizeLimit {
 public:
  // Limits and ignored signals pass to child processes, which is how this reaches the program
  // under test. The limit also binds the test process itself while the object lives. The signal is
  // ignored before the limit drops, so no write can meet the limit with the default action, which
  // kills the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Lowers the soft limit and keeps the hard one; an ordinary process may raise its soft limit
    // back up to the hard one, which the destructor needs.
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST(Faults, CopyCutOffHalfwayLeavesTheOldTargetWhole) {
  TempDir dir;
  std::string big;
  // Grows to at least 307,200 bytes, nearly five times the limit set below. Every line differs, so
  // a copy with a part missing or repeated cannot compare equal.
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  put(dir / "src/a_big.txt", big, newer);
  put(dir / "src/b_small.txt", "new small", newer);
  put(dir / "src/c_big_new.txt", big, newer);
  put(dir / "dst/a_big.txt", "old big", older);
  put(dir / "dst/b_small.txt", "old small", older);
  const std::string config = "src | dst | **/* | +add | +update\n";
  const std::string strategy = "+add | +update";
  // Wine reports the cut-off write as a general failure.
  const std::string too_large = os_error(27, "FileTooLarge", "File too large", 31, "Uncategorized");

  // Declared outside the block, so the result outlives the limit and the second run starts without
  // it.
  JobRun first;
  {
    FileSizeLimit limit(64 * 1024);
    first = run_jobs(dir, config);
  }
  EXPECT_EQ(first.run.status, 0);
  // b_small.txt sorts between the two big files and is still updated: unlike a full disk, a file
  // that is too large does not stop later copies. The counters show one update and two errors.
  EXPECT_EQ(without_cost(first.run.out), reading + job_header("src", 3, "dst", 2, "**/*", strategy) + "update\t" +
                                             joined("dst", "b_small.txt") + "\n" + job_footer(0, 0, 1, 0, 2));
  EXPECT_TRUE(like(first.run.err, "update failed on " + joined("dst", "a_big.txt") + ": " + too_large + "\n" +
                                       "add failed on " + joined("dst", "c_big_new.txt") + ": " + too_large + "\n"))
      << first.run.err;
  // c_big_new.txt is absent altogether, so the part written before the cut is not left under its
  // name or any other.
  EXPECT_EQ(describe_tree(dir / "dst"), "f a_big.txt=old big\nf b_small.txt=new small\n");
  EXPECT_EQ(mtime_ns(dir / "dst/a_big.txt"), older);

  JobRun second = run_jobs(dir, config);
  // Both big files are taken again, one as an update and one as an add. b_small.txt is not listed,
  // since the first run brought it up to date.
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 3, "dst", 2, "**/*", strategy) + "update\t" +
                                              joined("dst", "a_big.txt") + "\n" + "add\t" +
                                              joined("dst", "c_big_new.txt") + "\n" + job_footer(1, 0, 1, 0, 0));
  EXPECT_EQ(second.run.err, "");
  EXPECT_TRUE(read_file(dir / "dst/a_big.txt") == big);
  EXPECT_TRUE(read_file(dir / "dst/c_big_new.txt") == big);
}

TEST(Faults, TargetThatTurnsReadOnly) {
  if (expect_windows()) GTEST_SKIP() << "the Wine runner is an ordinary user and cannot mount a volume";
  TempDir dir;
  TinyVolume volume(dir / "vol", "1m");
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  put(dir / "src/changed.txt", "new", newer);
  put(dir / "src/sub/added.txt", "added", newer);
  put(dir / "src/same.txt", "same", newer);
  put(dir / "vol/dst/changed.txt", "old", older);
  put(dir / "vol/dst/gone/only.txt", "only in the target", older);
  put(dir / "vol/dst/same.txt", "same", newer);
  const std::string target_before = snapshot(dir / "vol/dst");
  const std::string config = "src | vol/dst | **/* | +add | +delete | +update\n";
  const std::string strategy = "+add | +delete | +update";
  const std::string read_only = os_error(30, "ReadOnlyFilesystem", "Read-only file system", 19, "ReadOnlyFilesystem");

  // Switched after the target is filled and its snapshot taken; any earlier, the put calls
  // themselves would fail.
  volume.read_only(true);
  JobRun first = run_jobs(dir, config);
  EXPECT_EQ(first.run.status, 0);
  EXPECT_EQ(without_cost(first.run.out),
            reading + job_header("src", 3, "vol/dst", 3, "**/*", strategy) + job_footer(0, 0, 0, 0, 3));
  // One failure for each kind of work, in path order: an update, a delete, and the folder sub that
  // added.txt needs. The file below sub gets no line of its own, so the counter stands at three.
  // The delete message has a space before its colon, and the comparison is exact.
  EXPECT_EQ(first.run.err, "update failed on " + joined("vol/dst", "changed.txt") + ": " + read_only + "\n" +
                               "delete failed on " + joined("vol/dst", "gone/only.txt") + " : " + read_only + "\n" +
                               "create dir " + joined("vol/dst", "sub") + " failed: " + read_only + "\n");
  EXPECT_EQ(snapshot(dir / "vol/dst"), target_before);

  volume.read_only(false);
  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 3, "vol/dst", 3, "**/*", strategy) +
                                              "update\t" + joined("vol/dst", "changed.txt") + "\n" + "delete\t" +
                                              joined("vol/dst", "gone/only.txt") + "\n" + "add\t" +
                                              joined("vol/dst", "sub/added.txt") + "\n" + job_footer(1, 1, 1, 0, 0));
  EXPECT_EQ(second.run.err, "");
  // The folder gone is missing here: it was removed along with only.txt, the one file in it.
  EXPECT_EQ(describe_tree(dir / "vol/dst"), "d sub\nf changed.txt=new\nf same.txt=same\nf sub/added.txt=added\n");
}

TEST(Faults, LogOnAFullDiskLeavesTheConsoleAndTheJobAlone) {
  // The program runs inside vol, where jobs.txt and its log lie, while source and target sit
  // beside it. A full log disk thus leaves the target with room. The second line has no fields and
  // gives the log an error to record.
  const std::string config = "../src | ../dst | **/* | +add | +delete\nno fields here\n";
  const std::string bad_line = "#  ignore invalid cfg line no fields here\n";
  struct Case {
    const char* name;
    bool on_volume;  // else the log is /dev/full
  };
  SkippedRows skipped;
  for (const Case& c : {Case{"the log is /dev/full", false}, Case{"the log's volume is full", true}}) {
    TempDir dir;
    put(dir / "src/a.txt", "a", newer);
    put(dir / "dst/old.txt", "old", older);
    // Declared after dir, so it is destroyed first and the volume is unmounted before the folder
    // around it is removed.
    std::unique_ptr<TinyVolume> volume;
    const fs::path cwd = dir / "vol";
    if (c.on_volume) {
      volume = std::make_unique<TinyVolume>(cwd, "64k");
      if (!volume->mounted()) {
        // Only this row is skipped; the /dev/full row needs no mount and still runs.
        skipped.skip(c.name, volume->why());
        continue;
      }
      // Must come before the filler, which leaves no block for it.
      write_file(cwd / "jobs.txt", config);
      // Fill the volume to its last block.
      int fd = ::open((cwd / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const std::string block(4096, 'f');
      // Ends at the first write that stores nothing. With 4 KiB pages the 64 KiB volume has 16
      // blocks, and jobs.txt takes one of them, so the loop is short.
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    } else {
      write_file(cwd / "jobs.txt", config);
      // /dev/full opens like a file but fails every write with "no space", so the log can be
      // opened and not written.
      fs::create_symlink("/dev/full", cwd / "jobs.log");
    }
    RunOutput run = run_program({.cwd = cwd, .arguments = {"jobs.txt"}});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(without_cost(run.out), reading + job_header("../src", 1, "../dst", 1, "**/*", "+add | +delete") +
                                         "add\t" + joined("../dst", "a.txt") + "\n" + "delete\t" +
                                         joined("../dst", "old.txt") + "\n" + job_footer(1, 1, 0, 0, 0))
        << c.name;
    // The error output holds the complaint about the bad line and nothing about the log. That line
    // is not counted as an error of the job either: the footer above ends in 0.
    EXPECT_EQ(run.err, bad_line) << c.name;
    EXPECT_EQ(describe_tree(dir / "dst"), "f a.txt=a\n") << c.name;
    if (!c.on_volume) continue;
    // The log file was created, but none of its text found a block.
    EXPECT_EQ(read_file(cwd / "jobs.log"), "") << c.name;
    // With room again, the next run's log is whole.
    fs::remove(cwd / "filler");
    RunOutput again = run_program({.cwd = cwd, .arguments = {"jobs.txt"}});
    // The first run already finished the job, so the counters are all zero. The bad line is logged
    // ahead of the header, although it follows the job in jobs.txt.
    EXPECT_EQ(without_cost(read_file(cwd / "jobs.log")),
              reading + "error\t" + bad_line + job_header("../src", 1, "../dst", 1, "**/*", "+add | +delete") +
                  job_footer(0, 0, 0, 0, 0))
        << c.name;
  }
}

}  // namespace
}  // namespace kelvane::testing
