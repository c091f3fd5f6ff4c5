// Times on the media users back up to: an edited source is copied once
// wherever the target's volume keeps the two versions' times apart or the
// edit changed the file's size, and an unchanged one is never copied again. On exfat-fuse (whole seconds),
// fusefat (2-second steps), ntfs-3g (100 ns), the test's own file system
// (nanoseconds; under Wine a Windows drive), and on a coarser volume mounted
// inside a target on the test's own file system, each judged by itself. A
// dry run decides the same and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "e2e/job_runs.h"
#include "support/fuse_volume.h"
#include "support/skipped_rows.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t second = 1000 * ms;
constexpr std::int64_t even_second = 1'600'000'000 * second;

// A source file's first version and the edit after it.
struct Edit {
  const char* file;
  std::int64_t before;
  std::int64_t after;
};

// Edits 0.5 s, 1 s and 1.5 s after the previous version, from ordinary
// times and from whole seconds (unpacked archives), at even and odd seconds.
constexpr Edit edits[] = {
    {"ordinary-0.5.txt", even_second + 300 * ms, even_second + 800 * ms},
    {"ordinary-1.txt", even_second + 300 * ms, even_second + 1300 * ms},
    {"ordinary-1.5.txt", even_second + 300 * ms, even_second + 1800 * ms},
    {"odd-ordinary-0.5.txt", even_second + 1300 * ms, even_second + 1800 * ms},
    {"odd-ordinary-1.txt", even_second + 1300 * ms, even_second + 2300 * ms},
    {"odd-ordinary-1.5.txt", even_second + 1300 * ms, even_second + 2800 * ms},
    {"whole-0.5.txt", even_second, even_second + 500 * ms},
    {"whole-1.txt", even_second, even_second + 1000 * ms},
    {"whole-1.5.txt", even_second, even_second + 1500 * ms},
    {"odd-whole-0.5.txt", even_second + 1000 * ms, even_second + 1500 * ms},
    {"odd-whole-1.txt", even_second + 1000 * ms, even_second + 2000 * ms},
    {"odd-whole-1.5.txt", even_second + 1000 * ms, even_second + 2500 * ms},
};

std::int64_t floor_to(std::int64_t time, std::int64_t step) { return time - time % step; }

// True when a volume keeping times in steps of step holds the two versions'
// times apart: otherwise it keeps no trace of the edit in its times.
bool kept_apart(const Edit& edit, std::int64_t step) { return floor_to(edit.after, step) > floor_to(edit.before, step); }

// The two versions' contents: an edit changes the size, or keeps it.
constexpr const char* before_text = "before";
const char* after_text(bool same_size) { return same_size ? "after!" : "after"; }

// A case's target: where the test finds it, and how the program is told
// it and shows it (under Wine a Windows path, perhaps a share's).
struct Target {
  fs::path path;
  std::string named;

  static Target at(const fs::path& path) { return {path, expect_windows() ? native(path.string()) : path.string()}; }
};

std::string shown(const Target& target, const std::string& below) {
  if (expect_windows()) return target.named + "\\" + native(below);
  return target.named + "/" + below;
}

std::string job_line(const Target& target) { return "src | " + target.named + " | **/* | +add | +update\n"; }

std::string counters_of(const JobRun& run) {
  const std::string out = without_cost(run.run.out);
  const std::size_t begin = out.find("# stat:");
  return begin == std::string::npos ? out : out.substr(begin);
}

struct File {
  std::string path;  // below the source and the target
  const Edit* edit;
  std::int64_t step;  // of the volume the copy lies on
  bool same_size;     // the edit keeps the file's size

  // Within one step of the copy's volume only the size can show the edit;
  // one of the same size there leaves no trace at all.
  bool copied() const { return kept_apart(*edit, step) || !same_size; }
};

// Each edit twice, once changing the file's size and once keeping it.
void add_edits(std::vector<File>& files, const std::string& folder, std::int64_t step) {
  for (const Edit& edit : edits) {
    for (bool same_size : {false, true})
      files.push_back({folder + (same_size ? "same-size-" : "") + edit.file, &edit, step, same_size});
  }
}

// The four runs every case makes: the first copy, an unchanged run, the
// edit (rehearsed first), and an unchanged run again. Checks the lines, the
// counters and the target's files after each. A volume that shows no stamp
// of its own (a share of exfat-fuse, which shows each folder's last write
// time as its change time) is judged exact until the run changes a folder
// there: each run copies its first file whose time has a fraction again,
// and a dry run, which changes nothing, reports every edited file.
void run_edits(const TempDir& dir, const Target& target, const std::vector<File>& files, const std::string& label,
               bool judged_by_own_changes = false) {
  for (const File& file : files) {
    write_file(dir / "src" / file.path, before_text);
    set_mtime_ns(dir / "src" / file.path, file.edit->before);
  }
  const std::string config = job_line(target);
  std::vector<const File*> sorted;
  for (const File& file : files) sorted.push_back(&file);
  std::sort(sorted.begin(), sorted.end(), [](const File* a, const File* b) { return a->path < b->path; });

  JobRun first = run_jobs(dir, config);
  std::string added;
  for (const File* file : sorted) added += "add\t" + shown(target, file->path) + "\n";
  EXPECT_EQ(actions_of(first), added) << label << ", first run";
  EXPECT_EQ(counters_of(first), job_footer(static_cast<int>(files.size()), 0, 0, 0, 0)) << label << ", first run";

  // The first file whose time the volume cut, which an exact comparison
  // takes for older than its source.
  auto first_cut = [&](bool after) -> std::string {
    if (!judged_by_own_changes) return "";
    for (const File* file : sorted)
      if ((after ? file->edit->after : file->edit->before) % second != 0)
        return "update\t" + shown(target, file->path) + "\n";
    return "";
  };
  JobRun unchanged = run_jobs(dir, config);
  EXPECT_EQ(actions_of(unchanged), first_cut(false)) << label << ", unchanged";
  EXPECT_EQ(counters_of(unchanged), job_footer(0, 0, first_cut(false).empty() ? 0 : 1, 0, 0)) << label << ", unchanged";

  for (const File& file : files) {
    write_file(dir / "src" / file.path, after_text(file.same_size));
    set_mtime_ns(dir / "src" / file.path, file.edit->after);
  }
  std::string updated;
  int updates = 0;
  for (const File* file : sorted) {
    if (!file->copied()) continue;
    updated += "update\t" + shown(target, file->path) + "\n";
    ++updates;
  }
  std::string rehearsed = updated;
  int rehearsed_updates = updates;
  if (judged_by_own_changes) {
    rehearsed.clear();
    for (const File* file : sorted) rehearsed += "update\t" + shown(target, file->path) + "\n";
    rehearsed_updates = static_cast<int>(sorted.size());
  }
  const std::string before_rehearsal = snapshot(target.path);
  JobRun rehearsal = run_jobs(dir, config, {"-dry-run"});
  EXPECT_EQ(actions_of(rehearsal), rehearsed) << label << ", dry run of the edit";
  EXPECT_EQ(counters_of(rehearsal), job_footer(0, 0, rehearsed_updates, 0, 0)) << label << ", dry run of the edit";
  EXPECT_EQ(snapshot(target.path), before_rehearsal) << label << ", dry run of the edit";

  JobRun edited = run_jobs(dir, config);
  EXPECT_EQ(actions_of(edited), updated) << label << ", the edit";
  EXPECT_EQ(counters_of(edited), job_footer(0, 0, updates, 0, 0)) << label << ", the edit";
  JobRun again = run_jobs(dir, config);
  EXPECT_EQ(actions_of(again), first_cut(true)) << label << ", after the edit";
  EXPECT_EQ(counters_of(again), job_footer(0, 0, first_cut(true).empty() ? 0 : 1, 0, 0)) << label << ", after the edit";
  for (const File& file : files) {
    EXPECT_EQ(read_file(target.path / file.path), file.copied() ? after_text(file.same_size) : before_text)
        << label << ", " << file.path;
  }
  for (const JobRun* run : {&first, &unchanged, &rehearsal, &edited, &again}) EXPECT_EQ(run->run.err, "") << label;
}

struct Medium {
  const char* name;
  std::optional<VolumeKind> kind;  // none: the test's own file system
  std::int64_t step;               // how finely it keeps modification times
};

std::vector<Medium> media() {
  return {
      {"exfat-fuse", VolumeKind::exfat, second},
      {"fusefat", VolumeKind::fat32, 2 * second},
      {"ntfs-3g", VolumeKind::ntfs, 100},
      {"the test's own file system", std::nullopt, expect_windows() ? 100 : 1},
  };
}

std::variant<std::unique_ptr<FuseVolume>, std::string> volume_of(VolumeKind kind) {
  if (expect_windows()) return std::string("the Wine runner cannot mount volumes");
  return FuseVolume::make(kind, std::max<std::size_t>(smallest_megabytes(kind), 40));
}

TEST(VolumeTimes, AnEditIsCopiedOnceWhereTheVolumeKeepsItsTimeApartAndAnUnchangedFileNever) {
  SkippedRows skipped;
  for (const Medium& medium : media()) {
    TempDir dir;
    std::unique_ptr<FuseVolume> volume;
    fs::path target = dir / "t";
    if (medium.kind) {
      auto made = volume_of(*medium.kind);
      if (auto* reason = std::get_if<std::string>(&made)) {
        skipped.skip(medium.name, *reason);
        continue;
      }
      volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
      target = *volume / "t";
    }
    std::vector<File> files;
    add_edits(files, "", medium.step);
    run_edits(dir, Target::at(target), files, medium.name);
  }
}

TEST(VolumeTimes, FolderTimesAToolSetAreNotTakenForTheVolumesOwn) {
  // On exfat-fuse a folder shows its modification time as its change time,
  // and cp -a, rsync -a or an unzip leave folders with whatever times
  // their source had: twenty folders at even seconds look like a volume of
  // 2-second steps, which would hide a same-size edit 1.2 s after the
  // copied version. The volume keeps whole seconds: where the run may read
  // its device, the boot sector says exFAT; where it may not, no time the
  // volume shows is its own stamp until the run changes a folder itself,
  // so it is taken as exact until then: the first file compared, unchanged
  // but for its source time's fraction, is copied again, and its folder's
  // times read back then show whole seconds.
  if (expect_windows()) GTEST_SKIP() << "the Wine runner cannot mount volumes";
  struct Case { const char* name; bool ordinary_user; bool first_again; };
  const Case cases[] = {{"as root", false, false}, {"as an ordinary user", true, true}};
  for (const Case& c : cases) {
    VolumeOptions options;
    std::optional<TestUser> user;
    if (c.ordinary_user) {
      user = unprivileged_user();
      options.owner = user;
    }
    auto made = FuseVolume::make(VolumeKind::exfat, std::max<std::size_t>(smallest_megabytes(VolumeKind::exfat), 40),
                                 options);
    if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
    const std::unique_ptr<FuseVolume> volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
    TempDir dir;
    const fs::path target = *volume / "t";
    const std::string config = "src | " + target.string() + " | **/* | +add | +update\n";
    const std::int64_t version = even_second + 500 * ms;
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
      const std::string file = "folder-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "/notes.txt";
      write_file(dir / "src" / file, "version 1");
      set_mtime_ns(dir / "src" / file, version);
      files.push_back(file);
    }
    if (user) give_tree_to(dir.path(), *user);
    auto run = [&] { return run_jobs_with(dir, config, {.timeout_seconds = 120, .user = user}); };
    JobRun first = run();
    ASSERT_EQ(first.run.err, "") << c.name;
    ASSERT_EQ(counters_of(first), job_footer(20, 0, 0, 0, 0)) << c.name;
    // As a tool that copies times leaves them: each folder at its own even
    // second (both times: exfat-fuse ignores a modification time set alone),
    // the target's own folder too.
    for (int i = 0; i <= 20; ++i) {
      const fs::path folder = i < 20 ? target / fs::path(files[i]).parent_path() : target;
      const struct timespec at = {static_cast<time_t>(even_second / second + 2 * i), 0};
      const struct timespec times[2] = {at, at};
      ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << folder;
    }
    volume->remount();
    // The last folder's file, compared after every other folder was seen.
    write_file(dir / "src" / files.back(), "version 2");
    set_mtime_ns(dir / "src" / files.back(), version + 1200 * ms);
    const std::string again = c.first_again ? "update\t" + (target / files.front()).string() + "\n" : "";
    JobRun edited = run();
    EXPECT_EQ(edited.run.err, "") << c.name;
    EXPECT_EQ(actions_of(edited), again + "update\t" + (target / files.back()).string() + "\n") << c.name;
    EXPECT_EQ(read_file(target / files.back()), "version 2") << c.name;
    JobRun unchanged = run();
    EXPECT_EQ(actions_of(unchanged), again) << c.name;
  }
}

TEST(VolumeTimes, TimesTheVolumeCannotHoldAreNotCopiedAgainAndAgain) {
  // exFAT and FAT keep the years 1980 to 2107: a source time outside them
  // is stored as another (2200 as 2071 on exfat-fuse), which must not make
  // the copy look older than its source on every run. An edit that changes
  // the size is still copied.
  if (expect_windows()) GTEST_SKIP() << "the Wine runner cannot mount volumes";
  SkippedRows skipped;
  for (VolumeKind kind : {VolumeKind::exfat, VolumeKind::fat32}) {
    auto made = volume_of(kind);
    if (auto* reason = std::get_if<std::string>(&made)) {
      skipped.skip(kind_name(kind), *reason);
      continue;
    }
    const std::unique_ptr<FuseVolume> volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
    const std::string label(kind_name(kind));
    TempDir dir;
    const fs::path target = *volume / "t";
    write_file(dir / "src/far.txt", "far");
    set_mtime_ns(dir / "src/far.txt", 7258118400 * second);  // 2200-01-01
    write_file(dir / "src/early.txt", "early");
    set_mtime_ns(dir / "src/early.txt", 300000000 * second);  // 1979-07-05
    const std::string config = "src | " + target.string() + " | **/* | +add | +update\n";
    JobRun first = run_jobs(dir, config);
    EXPECT_EQ(first.run.err, "") << label;
    EXPECT_EQ(counters_of(first), job_footer(2, 0, 0, 0, 0)) << label;
    // What the volume stored, not what its driver still remembers.
    volume->remount();
    JobRun again = run_jobs(dir, config);
    EXPECT_EQ(actions_of(again), "") << label;
    write_file(dir / "src/far.txt", "farther");
    set_mtime_ns(dir / "src/far.txt", 7258118400 * second);
    JobRun edited = run_jobs(dir, config);
    EXPECT_EQ(actions_of(edited), "update\t" + (target / "far.txt").string() + "\n") << label;
    EXPECT_EQ(read_file(target / "far.txt"), "farther") << label;
  }
}

TEST(VolumeTimes, AShareIsJudgedByTheTimesItKeepsWhateverFileSystemItNames) {
  // run_e2e.sh shares an exFAT volume (whole seconds) with Wine as
  // \\localhost\exfat, which names itself NTFS, where it can mount one.
  const char* folder = std::getenv("KELVANE_E2E_SHARE");
  const char* name = std::getenv("KELVANE_E2E_SHARE_NAME");
  if (!expect_windows() || !folder || !*folder || !name || !*name)
    GTEST_SKIP() << "no share of an exFAT volume (run_e2e.sh makes one under Wine as root)";
  TempDir dir;
  const std::string below = "t-" + std::to_string(::getpid());
  const Target target{fs::path(folder) / below, std::string(name) + "\\" + below};
  std::vector<File> files;
  add_edits(files, "", second);
  run_edits(dir, target, files, "an exFAT share", true);
  fs::remove_all(target.path);
}

TEST(VolumeTimes, ACoarserVolumeMountedInsideTheTargetIsJudgedByItself) {
  if (expect_windows()) GTEST_SKIP() << "the Wine runner cannot mount volumes";
  SkippedRows skipped;
  for (const Medium& medium : media()) {
    if (!medium.kind) continue;
    TempDir dir;
    auto made = volume_of(*medium.kind);
    if (auto* reason = std::get_if<std::string>(&made)) {
      skipped.skip(medium.name, *reason);
      continue;
    }
    std::unique_ptr<FuseVolume> volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
    const fs::path target = dir / "t";
    // A space in its folder's name, which the mount table writes escaped.
    BoundFolder drive(volume->path(), target / "usb drive");
    if (!drive.failure().empty()) {
      skipped.skip(medium.name, drive.failure());
      continue;
    }
    // Beside the drive, the target's own file system keeps nanoseconds.
    const Edit one_nanosecond = {"here.txt", even_second + 123456789, even_second + 123456790};
    std::vector<File> files = {{"here.txt", &one_nanosecond, 1, true}};
    add_edits(files, "usb drive/", medium.step);
    add_edits(files, "usb drive/deeper/", medium.step);
    // A folder whose name begins with the drive's is not on it.
    add_edits(files, "usb drive2/", 1);
    run_edits(dir, Target::at(target), files, std::string(medium.name) + " inside the target");
  }
}

}  // namespace
}  // namespace kelvane::testing
