// Times on the media users back up to: an edited source is copied once
// wherever the target's volume keeps the two versions' times apart or the
// edit changed the file's size, and an unchanged one is never copied again. On exfat-fuse (whole seconds),
// fusefat (2-second steps), ntfs-3g (100 ns), the test's own file system
// (nanoseconds; under Wine a Windows drive), and on a coarser volume mounted
// inside a target on the test's own file system, each judged by itself. A
// dry run decides the same and changes nothing.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "e2e/job_runs.h"
#include "support/fuse_volume.h"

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
// counters and the target's files after each.
void run_edits(const TempDir& dir, const Target& target, const std::vector<File>& files, const std::string& label) {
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

  JobRun unchanged = run_jobs(dir, config);
  EXPECT_EQ(actions_of(unchanged), "") << label << ", unchanged";
  EXPECT_EQ(counters_of(unchanged), job_footer(0, 0, 0, 0, 0)) << label << ", unchanged";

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
  const std::string before_rehearsal = snapshot(target.path);
  JobRun rehearsal = run_jobs(dir, config, {"-dry-run"});
  EXPECT_EQ(actions_of(rehearsal), updated) << label << ", dry run of the edit";
  EXPECT_EQ(counters_of(rehearsal), job_footer(0, 0, updates, 0, 0)) << label << ", dry run of the edit";
  EXPECT_EQ(snapshot(target.path), before_rehearsal) << label << ", dry run of the edit";

  JobRun edited = run_jobs(dir, config);
  EXPECT_EQ(actions_of(edited), updated) << label << ", the edit";
  EXPECT_EQ(counters_of(edited), job_footer(0, 0, updates, 0, 0)) << label << ", the edit";
  JobRun again = run_jobs(dir, config);
  EXPECT_EQ(actions_of(again), "") << label << ", after the edit";
  EXPECT_EQ(counters_of(again), job_footer(0, 0, 0, 0, 0)) << label << ", after the edit";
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
  for (const Medium& medium : media()) {
    TempDir dir;
    std::unique_ptr<FuseVolume> volume;
    fs::path target = dir / "t";
    if (medium.kind) {
      auto made = volume_of(*medium.kind);
      if (auto* reason = std::get_if<std::string>(&made)) {
        std::cout << "skipped " << medium.name << ": " << *reason << "\n";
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
  run_edits(dir, target, files, "an exFAT share");
  fs::remove_all(target.path);
}

TEST(VolumeTimes, ACoarserVolumeMountedInsideTheTargetIsJudgedByItself) {
  if (expect_windows()) GTEST_SKIP() << "the Wine runner cannot mount volumes";
  for (const Medium& medium : media()) {
    if (!medium.kind) continue;
    TempDir dir;
    auto made = volume_of(*medium.kind);
    if (auto* reason = std::get_if<std::string>(&made)) {
      std::cout << "skipped " << medium.name << ": " << *reason << "\n";
      continue;
    }
    std::unique_ptr<FuseVolume> volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
    const fs::path target = dir / "t";
    // A space in its folder's name, which the mount table writes escaped.
    BoundFolder drive(volume->path(), target / "usb drive");
    if (!drive.failure().empty()) GTEST_SKIP() << drive.failure();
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
