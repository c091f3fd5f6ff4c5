// What the program meets on the drives users back up to: real exFAT, FAT32
// and NTFS volumes, mounted through exfat-fuse, fusefat and ntfs-3g, each
// checked for every behaviour the program relies on, one table row per
// kind. A tool that starts to behave otherwise fails here first, before the
// cases that run the program on these volumes. Values "after a remount" are
// what the disk keeps; the others are what the file system answers at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/fuse_volume.h"
#include "support/program_run.h"
#include "support/system_tool.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr long fuse_super_magic = 0x65735546;
// What FUSE puts in d_ino when the file system gives no inode number.
constexpr ino_t unknown_ino = 0xffffffff;
constexpr std::int64_t second = 1'000'000'000;

struct Facts {
  VolumeKind kind;
  std::size_t megabytes;
  const char* mount_type;  // in /proc/self/mountinfo
  // Modification times are kept in steps of this many nanoseconds, rounded down.
  std::int64_t time_step;
  // A new modification time with the access time left as it is (UTIME_OMIT,
  // which is how std::filesystem::last_write_time sets it) is kept; where not,
  // the call still succeeds and changes nothing.
  bool keeps_modification_time_set_alone;
  bool rename_keeps_modification_time;    // else the file reads as changed at the rename
  bool change_time_is_modification_time;  // else it is the time of the last change, as usual
  // What the disk keeps after a remount for times it cannot hold:
  // 1979-07-05, one second before 1970, and 2200-01-01, in seconds.
  std::int64_t kept_1979, kept_before_1970, kept_2200;
  bool ignores_case;
  int mkdir_other_case;                   // errno of mkdir "Docs" beside "docs", 0 when made
  mode_t file_mode, folder_mode;          // shown for every file and folder, whatever was asked
  int chmod;                              // errno of fchmod and chmod; 0 when accepted (the mode stays as shown)
  int hard_link, symbolic_link, tmpfile;  // errno, 0 when made
  int rename_noreplace_to_free_name;      // errno of renameat2 RENAME_NOREPLACE onto a free name
  bool d_ino_is_st_ino;                   // else readdir gives unknown_ino
  // errno of creating "a:b", "café" and a name that is not UTF-8, 0 when made.
  int colon_name, accented_name, non_utf8_name;
};

constexpr Facts all_facts[] = {
    {.kind = VolumeKind::exfat,
     .megabytes = 16,
     .mount_type = "fuseblk",
     .time_step = second,
     .keeps_modification_time_set_alone = false,
     .rename_keeps_modification_time = true,
     .change_time_is_modification_time = true,
     .kept_1979 = 315532800,  // 1980-01-01, the earliest exFAT holds
     .kept_before_1970 = 315532800,
     .kept_2200 = 3218745600,  // 2071-12-31: 128 years back, and a day off
     .ignores_case = true,
     .mkdir_other_case = EEXIST,
     .file_mode = S_IFREG | 0777,
     .folder_mode = S_IFDIR | 0777,
     .chmod = 0,
     .hard_link = EPERM,
     .symbolic_link = ENOSYS,
     .tmpfile = EOPNOTSUPP,
     .rename_noreplace_to_free_name = EINVAL,
     .d_ino_is_st_ino = false,
     .colon_name = ENOENT,
     .accented_name = 0,
     .non_utf8_name = EILSEQ},
    {.kind = VolumeKind::fat32,
     .megabytes = 40,
     .mount_type = "fuse.fusefat",
     .time_step = 2 * second,
     .keeps_modification_time_set_alone = false,
     .rename_keeps_modification_time = false,
     .change_time_is_modification_time = true,
     .kept_1979 = 4339286400,         // 2107-07-05: the year wraps around after 128
     .kept_before_1970 = 4039372798,  // 2097-12-31 23:59:58
     .kept_2200 = 3218832000,         // 2072-01-01
     .ignores_case = true,
     .mkdir_other_case = EEXIST,
     .file_mode = S_IFREG | 0700,
     .folder_mode = S_IFDIR | 0700,
     .chmod = ENOSYS,
     .hard_link = EPERM,
     .symbolic_link = ENOSYS,
     .tmpfile = EOPNOTSUPP,
     .rename_noreplace_to_free_name = EINVAL,
     .d_ino_is_st_ino = false,
     .colon_name = EPERM,
     .accented_name = EPERM,
     .non_utf8_name = EPERM},
    {.kind = VolumeKind::ntfs,
     .megabytes = 16,
     .mount_type = "fuse",
     .time_step = 100,
     .keeps_modification_time_set_alone = true,
     .rename_keeps_modification_time = true,
     .change_time_is_modification_time = false,
     .kept_1979 = 300000000,
     .kept_before_1970 = -1,
     .kept_2200 = 7258118400,
     .ignores_case = false,
     .mkdir_other_case = 0,
     .file_mode = S_IFREG | 0777,
     .folder_mode = S_IFDIR | 0777,
     .chmod = 0,
     .hard_link = 0,
     .symbolic_link = 0,
     .tmpfile = EOPNOTSUPP,
     .rename_noreplace_to_free_name = EINVAL,
     .d_ino_is_st_ino = true,
     .colon_name = 0,
     .accented_name = 0,
     .non_utf8_name = EILSEQ},
};

void PrintTo(const Facts& facts, std::ostream* out) { *out << kind_name(facts.kind); }

// "0" for success, else the errno's name, so that a failure reads EPERM, not 1.
std::string outcome(int result) {
  if (result >= 0) return "0";
  const char* name = ::strerrorname_np(errno);
  return name ? name : std::to_string(errno);
}
std::string errno_name(int error) {
  if (error == 0) return "0";
  const char* name = ::strerrorname_np(error);
  return name ? name : std::to_string(error);
}

struct stat stat_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string() + ": " + std::strerror(errno));
  return st;
}

std::int64_t ns(const struct timespec& time) { return static_cast<std::int64_t>(time.tv_sec) * second + time.tv_nsec; }

struct timespec timespec_of(std::int64_t nanoseconds) {
  struct timespec out;
  out.tv_sec = static_cast<time_t>(nanoseconds / second);
  out.tv_nsec = static_cast<long>(nanoseconds % second);
  if (out.tv_nsec < 0) {
    out.tv_nsec += second;
    out.tv_sec -= 1;
  }
  return out;
}

std::int64_t floor_to(std::int64_t nanoseconds, std::int64_t step) {
  std::int64_t rest = nanoseconds % step;
  return nanoseconds - (rest < 0 ? rest + step : rest);
}

// Access and modification time both: the one call every file system here keeps.
int set_both_times(const fs::path& path, std::int64_t nanoseconds) {
  struct timespec times[2] = {timespec_of(nanoseconds), timespec_of(nanoseconds)};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::int64_t wall_clock_ns() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns(now);
}

class VolumeFacts : public ::testing::TestWithParam<Facts> {
 protected:
  void SetUp() override {
    if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build use no FUSE volumes";
    auto made = FuseVolume::make(GetParam().kind, GetParam().megabytes);
    if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
    volume_ = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
  }

  fs::path at(std::string_view name) const { return *volume_ / name; }

  std::unique_ptr<FuseVolume> volume_;
};

TEST_P(VolumeFacts, ShowsAsFuseOfItsType) {
  EXPECT_EQ(mounted_type(volume_->path()), GetParam().mount_type);
  struct statfs info;
  ASSERT_EQ(::statfs(volume_->path().c_str(), &info), 0);
  EXPECT_EQ(static_cast<long>(info.f_type), fuse_super_magic);
}

TEST_P(VolumeFacts, ModificationTimesAreKeptInSteps) {
  const Facts& facts = GetParam();
  struct Case {
    const char* name;
    std::int64_t time;
  };
  constexpr Case cases[] = {
      {"whole.txt", 1600000000 * second},
      {"fraction.txt", 1600000001 * second + 234567891},
      {"almost.txt", 1600000003 * second + 999999999},
  };
  for (const Case& c : cases) {
    write_file(at(c.name), "data");
    ASSERT_EQ(outcome(set_both_times(at(c.name), c.time)), "0") << c.name;
    EXPECT_EQ(mtime_ns(at(c.name)), floor_to(c.time, facts.time_step)) << c.name << " at once";
  }
  volume_->remount();
  for (const Case& c : cases)
    EXPECT_EQ(mtime_ns(at(c.name)), floor_to(c.time, facts.time_step)) << c.name << " after a remount";
}

TEST_P(VolumeFacts, ModificationTimeSetAloneIsKeptOrIgnored) {
  const Facts& facts = GetParam();
  constexpr std::int64_t wanted = 1600000000 * second;
  write_file(at("alone.txt"), "data");
  std::int64_t before = mtime_ns(at("alone.txt"));
  struct timespec times[2] = {{0, UTIME_OMIT}, timespec_of(wanted)};
  EXPECT_EQ(outcome(::utimensat(AT_FDCWD, at("alone.txt").c_str(), times, 0)), "0");
  write_file(at("std.txt"), "data");
  std::int64_t std_before = mtime_ns(at("std.txt"));
  fs::last_write_time(at("std.txt"),
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1600000000))));
  volume_->remount();
  EXPECT_EQ(mtime_ns(at("alone.txt")), facts.keeps_modification_time_set_alone ? wanted : before);
  EXPECT_EQ(mtime_ns(at("std.txt")), facts.keeps_modification_time_set_alone ? wanted : std_before)
      << "std::filesystem::last_write_time";
}

TEST_P(VolumeFacts, TimeSetOnAnOpenFileOutlivesItsClose) {
  const Facts& facts = GetParam();
  constexpr std::int64_t wanted = 1600000001 * second + 234567891;
  int fd = ::open(at("copy.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "copied", 6), 6);
  struct timespec times[2] = {timespec_of(wanted), timespec_of(wanted)};
  EXPECT_EQ(outcome(::futimens(fd, times)), "0");
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(mtime_ns(at("copy.txt")), floor_to(wanted, facts.time_step)) << "at once";
  volume_->remount();
  EXPECT_EQ(mtime_ns(at("copy.txt")), floor_to(wanted, facts.time_step)) << "after a remount";
  EXPECT_EQ(read_file(at("copy.txt")), "copied");
}

TEST_P(VolumeFacts, RenameKeepsTheModificationTimeOrSetsItToNow) {
  const Facts& facts = GetParam();
  constexpr std::int64_t wanted = 1600000000 * second;
  write_file(at(".copy.tmp"), "data");
  ASSERT_EQ(outcome(set_both_times(at(".copy.tmp"), wanted)), "0");
  std::int64_t before_rename = floor_to(wall_clock_ns(), facts.time_step);
  ASSERT_EQ(outcome(::rename(at(".copy.tmp").c_str(), at("copy.txt").c_str())), "0");
  volume_->remount();
  std::int64_t kept = mtime_ns(at("copy.txt"));
  if (facts.rename_keeps_modification_time)
    EXPECT_EQ(kept, wanted);
  else
    EXPECT_GE(kept, before_rename) << "not the time of the rename";
}

TEST_P(VolumeFacts, ChangeTimeAfterSettingTimes) {
  const Facts& facts = GetParam();
  constexpr std::int64_t wanted = 1600000000 * second;
  write_file(at("t.txt"), "data");
  std::int64_t before = floor_to(wall_clock_ns(), second);
  int fd = ::open(at("t.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct timespec times[2] = {timespec_of(wanted), timespec_of(wanted)};
  EXPECT_EQ(outcome(::futimens(fd, times)), "0");
  ::close(fd);
  for (const char* when : {"at once", "after a remount"}) {
    struct stat st = stat_of(at("t.txt"));
    if (facts.change_time_is_modification_time)
      EXPECT_EQ(ns(st.st_ctim), ns(st.st_mtim)) << when;
    else
      EXPECT_GE(ns(st.st_ctim), before) << when;
    if (std::string(when) == "at once") volume_->remount();
  }
}

TEST_P(VolumeFacts, TimesOutOfRangeAfterARemount) {
  const Facts& facts = GetParam();
  struct Case {
    const char* name;
    std::int64_t seconds;
    std::int64_t kept;
  };
  const Case cases[] = {
      {"y1979.txt", 300000000, facts.kept_1979},
      {"y1969.txt", -1, facts.kept_before_1970},
      {"y2200.txt", 7258118400, facts.kept_2200},
  };
  for (const Case& c : cases) {
    write_file(at(c.name), "data");
    EXPECT_EQ(outcome(set_both_times(at(c.name), c.seconds * second)), "0") << c.name;
  }
  volume_->remount();
  for (const Case& c : cases) EXPECT_EQ(mtime_ns(at(c.name)), c.kept * second) << c.name;
}

TEST_P(VolumeFacts, CaseOfNames) {
  const Facts& facts = GetParam();
  write_file(at("report.txt"), "old");
  int fd = ::open(at("REPORT.TXT").c_str(), O_RDONLY);
  EXPECT_EQ(fd >= 0, facts.ignores_case) << "opening REPORT.TXT";
  if (fd >= 0) {
    char buffer[8] = {};
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "old");
    ::close(fd);
    // One file, two inode numbers: a check for the same file by st_ino
    // does not see through a second spelling.
    EXPECT_NE(stat_of(at("REPORT.TXT")).st_ino, stat_of(at("report.txt")).st_ino);
  }

  // A temporary renamed onto another spelling replaces the file and gives it
  // the new spelling where case is ignored.
  write_file(at(".report.tmp"), "new");
  ASSERT_EQ(outcome(::rename(at(".report.tmp").c_str(), at("Report.txt").c_str())), "0");
  EXPECT_EQ(names_in(volume_->path()), facts.ignores_case ? "Report.txt\n" : "Report.txt\nreport.txt\n");
  EXPECT_EQ(read_file(at("report.txt")), facts.ignores_case ? "new" : "old");

  // A rename that changes only the case of a name takes everywhere.
  ASSERT_EQ(outcome(::rename(at("Report.txt").c_str(), at("REPORT.txt").c_str())), "0");
  EXPECT_EQ(names_in(volume_->path()), facts.ignores_case ? "REPORT.txt\n" : "REPORT.txt\nreport.txt\n");

  ASSERT_EQ(outcome(::mkdir(at("docs").c_str(), 0755)), "0");
  EXPECT_EQ(outcome(::mkdir(at("Docs").c_str(), 0755)), errno_name(facts.mkdir_other_case));
  volume_->remount();
  EXPECT_EQ(names_in(volume_->path()),
            facts.ignores_case ? "REPORT.txt\ndocs\n" : "Docs\nREPORT.txt\ndocs\nreport.txt\n");
}

TEST_P(VolumeFacts, ModesAreFixedAndChmodChangesNothing) {
  const Facts& facts = GetParam();
  int fd = ::open(at("f.txt").c_str(), O_CREAT | O_WRONLY, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdir(at("d").c_str(), 0750), 0);
  EXPECT_EQ(stat_of(at("f.txt")).st_mode, facts.file_mode);
  EXPECT_EQ(stat_of(at("d")).st_mode, facts.folder_mode);
  EXPECT_EQ(outcome(::fchmod(fd, 0644)), errno_name(facts.chmod)) << "fchmod";
  ::close(fd);
  EXPECT_EQ(outcome(::chmod(at("f.txt").c_str(), 0444)), errno_name(facts.chmod)) << "chmod";
  EXPECT_EQ(outcome(::chmod(at("d").c_str(), 0555)), errno_name(facts.chmod)) << "chmod of a folder";
  volume_->remount();
  EXPECT_EQ(stat_of(at("f.txt")).st_mode, facts.file_mode);
  EXPECT_EQ(stat_of(at("d")).st_mode, facts.folder_mode);
  EXPECT_EQ(stat_of(at("f.txt")).st_uid, ::geteuid());
}

TEST_P(VolumeFacts, WhatIsRefusedAndWithWhichError) {
  const Facts& facts = GetParam();
  write_file(at("a.txt"), "a");
  write_file(at("b.txt"), "b");
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  const Case cases[] = {
      {"link", [&] { return ::link(at("a.txt").c_str(), at("hard.txt").c_str()); }, facts.hard_link},
      {"symlink", [&] { return ::symlink("a.txt", at("soft").c_str()); }, facts.symbolic_link},
      {"O_TMPFILE",
       [&] {
         int fd = ::open(volume_->path().c_str(), O_TMPFILE | O_WRONLY, 0600);
         if (fd >= 0) ::close(fd);
         return fd;
       },
       facts.tmpfile},
      {"RENAME_NOREPLACE onto a taken name",
       [&] { return ::renameat2(AT_FDCWD, at("a.txt").c_str(), AT_FDCWD, at("b.txt").c_str(), RENAME_NOREPLACE); },
       EEXIST},
      {"RENAME_NOREPLACE onto a free name",
       [&] { return ::renameat2(AT_FDCWD, at("a.txt").c_str(), AT_FDCWD, at("c.txt").c_str(), RENAME_NOREPLACE); },
       facts.rename_noreplace_to_free_name},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call()), errno_name(c.error)) << c.what;
  std::string expected = "a.txt\nb.txt\n";
  if (facts.rename_noreplace_to_free_name == 0) expected = "b.txt\nc.txt\n";
  if (facts.hard_link == 0) expected += "hard.txt\n";
  if (facts.symbolic_link == 0) expected += "soft\n";
  EXPECT_EQ(names_in(volume_->path()), expected);
  EXPECT_EQ(read_file(at("b.txt")), "b") << "a refused rename changed the target";
}

TEST_P(VolumeFacts, NamesTheVolumeRefuses) {
  const Facts& facts = GetParam();
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"a:b", facts.colon_name},
      {"caf\xC3\xA9", facts.accented_name},
      {"bad\xFF", facts.non_utf8_name},
      {"plain.txt", 0},
  };
  for (const Case& c : cases) {
    int fd = ::open(at(c.name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    EXPECT_EQ(outcome(fd), errno_name(c.error)) << c.name;
    if (fd >= 0) ::close(fd);
  }
}

TEST_P(VolumeFacts, ReaddirInodeNumbers) {
  const Facts& facts = GetParam();
  write_file(at("f.txt"), "f");
  ino_t st_ino = stat_of(at("f.txt")).st_ino;
  DIR* folder = ::opendir(volume_->path().c_str());
  ASSERT_NE(folder, nullptr);
  ino_t d_ino = 0;
  unsigned char d_type = DT_UNKNOWN;
  while (struct dirent* entry = ::readdir(folder)) {
    if (std::string(entry->d_name) != "f.txt") continue;
    d_ino = entry->d_ino;
    d_type = entry->d_type;
  }
  ::closedir(folder);
  EXPECT_EQ(d_ino, facts.d_ino_is_st_ino ? st_ino : unknown_ino);
  EXPECT_EQ(d_type, DT_REG);
}

TEST_P(VolumeFacts, OwnerMayChangeEverything) {
  // A volume made for an ordinary account is that account's, and a program
  // run as it may write, rename, time and remove everything on it.
  const Facts& facts = GetParam();
  TestUser user = unprivileged_user();
  auto made = FuseVolume::make(facts.kind, facts.megabytes, {.owner = user});
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  FuseVolume& owned = *std::get<std::unique_ptr<FuseVolume>>(made);
  EXPECT_EQ(stat_of(owned.path()).st_uid, user.uid);
  EXPECT_EQ(stat_of(owned.path()).st_gid, user.gid);
  std::optional<fs::path> sh = find_tool("sh");
  ASSERT_TRUE(sh);
  RunOutput run = run_program_at(
      *sh, {.arguments = {"-c",
                          "cd \"$1\" && echo data > a.txt && mv a.txt b.txt && touch -d @1600000000 b.txt && "
                          "mkdir d && mv b.txt d/ && cat d/b.txt && rm d/b.txt && rmdir d && id -u",
                          "sh", owned.path().string()},
            .user = user});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "data\n" + std::to_string(user.uid) + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(names_in(owned.path()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, VolumeFacts, ::testing::ValuesIn(all_facts),
                         [](const ::testing::TestParamInfo<Facts>& facts) {
                           return std::string(kind_name(facts.param.kind));
                         });

}  // namespace
}  // namespace kelvane::testing
