// Backups onto the media users back up to: exFAT and FAT32 USB drives and
// NTFS disks (real volumes through exfat-fuse, fusefat and ntfs-3g), and a
// folder of the test's own file system, which under Wine is a Windows drive
// that takes two spellings of a name for one. The program decides by what
// each target's file system does: two spellings of a name are one path
// where the file system takes them for one, and everything stays as on the
// source where it tells them apart; times compare at the precision the
// target keeps. Plus the cases where permissions decide, run as an ordinary
// user since root would pass where users do not.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "e2e/job_runs.h"
#include "support/fuse_volume.h"
#include "support/skipped_rows.h"
#include "support/system_tool.h"
#include "support/test_user.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string reading = "# Reading jobs from jobs.txt\n";

// Where a case puts its targets: a mounted volume, or a folder of the
// test's own.
struct Place {
  const char* name;
  std::optional<VolumeKind> kind;  // none: the test's own folder
  bool case_blind;                 // takes two spellings of a name for one
};

std::vector<Place> places() {
  return {
      {"exFAT", VolumeKind::exfat, true},
      {"FAT32", VolumeKind::fat32, true},
      {"NTFS through ntfs-3g", VolumeKind::ntfs, false},
      {"the test's own file system", std::nullopt, expect_windows()},
  };
}

// Holds the volume of a place, or nothing for the test's own folder.
struct Target {
  std::unique_ptr<FuseVolume> volume;
  std::string skip;  // why the place cannot be had here
  fs::path root;     // where the case's targets go

  static Target at(const Place& place, const TempDir& dir) {
    Target target;
    if (!place.kind) {
      target.root = dir / "targets";
      fs::create_directories(target.root);
      return target;
    }
    if (expect_windows()) {
      target.skip = "the Wine runner cannot mount volumes";
      return target;
    }
    auto made = FuseVolume::make(*place.kind, smallest_megabytes(*place.kind) < 40 ? 40 : smallest_megabytes(*place.kind));
    if (auto* reason = std::get_if<std::string>(&made)) {
      target.skip = *reason;
      return target;
    }
    target.volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
    target.root = target.volume->path();
    return target;
  }
};

// Runs a case once for each place there is here, in a fresh folder of its
// own for the sources and the configuration; a place that cannot be had is
// noted in skipped, which makes the test report itself skipped at its end.
void for_each_place(SkippedRows& skipped,
                    const std::function<void(const Place&, const TempDir&, const fs::path& targets)>& run_case) {
  for (const Place& place : places()) {
    TempDir dir;
    Target target = Target::at(place, dir);
    if (!target.skip.empty()) {
      skipped.skip(place.name, target.skip);
      continue;
    }
    run_case(place, dir, target.root);
  }
}

// The target path as the program shows it in the case's messages: the
// volume's path (absolute) joined with the folder below it.
std::string shown(const fs::path& target_root, const std::string& below) {
  if (expect_windows()) return native(target_root.string()) + "\\" + native(below);
  return (target_root / below).string();
}

std::string job_line(const std::string& source, const fs::path& target, const std::string& options) {
  return source + " | " + (expect_windows() ? native(target.string()) : target.string()) + " | **/* | " + options +
         "\n";
}

// spellings_in's lines for these files and the folders they lie in.
std::string tree_of(const std::vector<std::string>& files) {
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    lines.push_back(file);
    for (fs::path folder = fs::path(file).parent_path(); !folder.empty(); folder = folder.parent_path())
      lines.push_back(folder.generic_string() + "/");
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(BackupMedia, ACaseRenameReachesTheTargetByARenameInPlace) {
  // The source renames a file or a folder in letter case only, after a
  // first run copied it; next to it lie files of the same size and time
  // that are other files. The next runs meet the old spelling in the target.
  struct Scenario {
    const char* name;
    const char* before;  // the source path at the first run
    const char* after;   // the source path at the next runs
  };
  const Scenario scenarios[] = {
      {"a file, the new spelling sorting first", "b/report.txt", "b/Report.txt"},
      {"a file, the old spelling sorting first", "b/Report.txt", "b/report.txt"},
      {"a folder", "b/docs/a.txt", "b/Docs/a.txt"},
      {"a folder back", "b/Docs/a.txt", "b/docs/a.txt"},
  };
  struct Strategy {
    const char* options;
    bool adds;
    bool deletes;
  };
  const Strategy strategies[] = {
      {"+add", true, false}, {"+delete", false, true}, {"+add | +delete", true, true}, {"+update", false, false}};
  SkippedRows skipped;
  for_each_place(skipped, [&](const Place& place, const TempDir& dir, const fs::path& targets) {
    int number = 0;
    for (const Scenario& scenario : scenarios) {
      for (const Strategy& strategy : strategies) {
        const std::string label = std::string(place.name) + ", " + scenario.name + ", " + strategy.options;
        const std::string src = "src" + std::to_string(++number);
        const fs::path t = targets / ("t" + std::to_string(number));
        write_file(dir / src / scenario.before, "the one copy");
        set_mtime_ns(dir / src / scenario.before, 1600000000000000000);
        // Same size and second, elsewhere: the old rule took them for one.
        for (const char* other : {"a/NOTES.txt", "a/REPORT.TXT"}) {
          write_file(dir / src / other, "the one copy");
          set_mtime_ns(dir / src / other, 1600000000000000000);
        }
        JobRun first = run_jobs(dir, job_line(src, t, "+add"));
        ASSERT_EQ(first.run.err, "") << label;
        // The renaming keeps the file's time: only the spelling changed.
        const fs::path before = scenario.before, after = scenario.after;
        const bool folder = before.parent_path() != "b";
        const fs::path old_name = dir / src / (folder ? before.parent_path() : before);
        fs::rename(old_name, dir / src / "b/renaming");
        fs::rename(dir / src / "b/renaming", dir / src / (folder ? after.parent_path() : after));
        // fusefat renames no folder.
        const bool refused = place.kind == VolumeKind::fat32 && folder && strategy.adds;
        const std::string renamed_shown = shown(t, folder ? after.parent_path().string() : scenario.after);
        std::string expected, expected_err;
        if (!place.case_blind) {
          const std::string added = "add\t" + shown(t, scenario.after) + "\n";
          const std::string deleted = "delete\t" + shown(t, scenario.before) + "\n";
          // In path order, byte by byte: capitals first.
          const bool after_first = std::string(scenario.after) < std::string(scenario.before);
          if (after_first) expected = (strategy.adds ? added : "") + (strategy.deletes ? deleted : "");
          else expected = (strategy.deletes ? deleted : "") + (strategy.adds ? added : "");
        } else if (strategy.adds) {
          expected = "add\t" + shown(t, scenario.after) + "\n";
        }
        const std::string kept = place.case_blind ? (strategy.adds && !refused ? scenario.after : scenario.before)
                                                  : (strategy.deletes ? "" : scenario.before);
        for (int round = 0; round < 3; ++round) {
          const bool rehearse = round == 0;
          const std::string options = std::string(strategy.options) + (rehearse ? " | dry-run" : "");
          const std::string round_label = label + (rehearse ? ", dry run" : ", run " + std::to_string(round));
          JobRun run = run_jobs(dir, job_line(src, t, options));
          if (refused && !rehearse) {
            EXPECT_EQ(actions_of(run), "") << round_label;
            EXPECT_EQ(run.run.err, "create dir " + renamed_shown + " failed: " +
                                       os_error(1, "PermissionDenied", "Operation not permitted", 0, "") + "\n")
                << round_label;
            continue;
          }
          // The second real run finds everything in place.
          EXPECT_EQ(actions_of(run), round == 2 ? "" : expected) << round_label;
          EXPECT_EQ(run.run.err, "") << round_label;
        }
        // Nothing lost, nothing copied twice: the one copy under the
        // source's spelling where a job with add renamed it.
        std::vector<std::string> files = {"a/NOTES.txt", "a/REPORT.TXT"};
        if (!place.case_blind && strategy.adds) files.push_back(scenario.after);
        if (!kept.empty() && (place.case_blind || kept != scenario.after)) files.push_back(kept);
        const std::string tree = tree_of(files);
        EXPECT_EQ(spellings_in(t), tree) << label;
        for (const auto& entry : fs::recursive_directory_iterator(t)) {
          if (!entry.is_regular_file()) continue;
          EXPECT_EQ(read_file(entry.path()), "the one copy") << label;
        }
      }
    }
  });
}

TEST(BackupMedia, CaseTwinsInTheSourceGiveTheNameToTheFirst) {
  // A case-sensitive source holds B.txt and b.txt; where the target takes
  // the two for one name, B.txt (first in the order) takes it and b.txt is
  // refused, run after run and in the rehearsals alike, never written over
  // its twin.
  const std::string refused = "add failed on {}: Error { kind: AlreadyExists, message: \"the target's file system "
                              "takes this name for another file\" }\n";
  if (expect_windows()) {
    // Wine's drive shows the Linux folder as it is; only the target folds.
  }
  SkippedRows skipped;
  for_each_place(skipped, [&](const Place& place, const TempDir& dir, const fs::path& targets) {
    int number = 0;
    for (const char* options : {"+add", "+add | +replace", "+add | +update | +replace | +delete"}) {
      for (bool fresh : {false, true}) {
        const std::string label = std::string(place.name) + ", " + options + (fresh ? ", a fresh target" : "");
        const std::string src = "src" + std::to_string(++number);
        const fs::path t = targets / ("t" + std::to_string(number));
        write_file(dir / src / "B.txt", "big B");
        write_file(dir / src / "b.txt", "small b");
        write_file(dir / src / "keep.txt", "kept");
        for (const char* name : {"B.txt", "b.txt", "keep.txt"}) set_mtime_ns(dir / src / name, 1600000000000000000);
        if (!fresh) {
          write_file(t / "keep.txt", "kept");
          set_mtime_ns(t / "keep.txt", 1600000000000000000);
        }
        const bool replaces = std::string(options).find("+replace") != std::string::npos;
        const std::string b_shown = shown(t, "b.txt");
        const std::string line = refused.substr(0, 14) + b_shown + refused.substr(16);
        for (int round = 0; round < 3; ++round) {
          // The rehearsal of a first run onto a folder that holds nothing
          // cannot ask the target how it spells.
          const bool rehearse = round == 0;
          if (rehearse && fresh) continue;
          JobRun run = run_jobs(dir, job_line(src, t, std::string(options) + (rehearse ? " | dry-run" : "")));
          const std::string round_label = label + ", round " + std::to_string(round);
          const bool first_real = round == 1 || rehearse;
          std::string expected;
          std::string keep_line;
          if (first_real && fresh) keep_line = "add\t" + shown(t, "keep.txt") + "\n";
          else if (replaces) keep_line = "replace\t" + shown(t, "keep.txt") + "\n";
          if (place.case_blind) {
            if (first_real) expected = "add\t" + shown(t, "B.txt") + "\n";
            else if (replaces) expected = "replace\t" + shown(t, "B.txt") + "\n";
            expected += keep_line;
            EXPECT_EQ(run.run.err, line) << round_label;
          } else {
            if (first_real) expected = "add\t" + shown(t, "B.txt") + "\nadd\t" + b_shown + "\n";
            else if (replaces) expected = "replace\t" + shown(t, "B.txt") + "\nreplace\t" + b_shown + "\n";
            expected += keep_line;
            EXPECT_EQ(run.run.err, "") << round_label;
          }
          EXPECT_EQ(actions_of(run), expected) << round_label;
          const std::string counts = run.run.out.substr(run.run.out.find("# stat:"));
          EXPECT_NE(counts.find(", error " + std::string(place.case_blind ? "1" : "0") + ","), std::string::npos)
              << round_label << ": " << counts;
        }
        if (place.case_blind) {
          EXPECT_EQ(names_in(t), "B.txt\nkeep.txt\n") << label;
          EXPECT_EQ(read_file(t / "B.txt"), "big B") << label;
        } else {
          EXPECT_EQ(names_in(t), "B.txt\nb.txt\nkeep.txt\n") << label;
          EXPECT_EQ(read_file(t / "b.txt"), "small b") << label;
        }
      }
    }
  });
}

TEST(BackupMedia, TheRunsConfigurationAndLogNamedInAnotherCaseAreLeftAlone) {
  // The drive holds backup.txt and its log; the command line names
  // Backup.txt, which the drive takes for the same file.
  SkippedRows skipped;
  for_each_place(skipped, [](const Place& place, const TempDir& dir, const fs::path& targets) {
    if (!place.case_blind) return;
    const fs::path t = targets / "t";
    write_file(dir / "empty/.keep", "");
    const std::string source = expect_windows() ? native((dir / "empty").string()) : (dir / "empty").string();
    write_file(t / "backup.txt", source + " | . | **/* | +delete\n");
    write_file(t / "backup.log", "the last run's\n");
    write_file(t / "other.txt", "goes");
    RunOutput run = run_program({.cwd = t, .arguments = {"Backup.txt"}, .timeout_seconds = 120});
    EXPECT_EQ(run.err, "") << place.name;
    const std::string out = without_cost(run.out);
    const std::size_t actions = out.rfind(banner() + "\n") + banner().size() + 1;
    EXPECT_EQ(out.substr(actions, out.find("# stat:") - actions),
              "# left alone: " + joined(".", "backup.log") + ", the log of this run\n"
              "# left alone: " + joined(".", "backup.txt") + ", the configuration file being run\n"
              "delete\t" + joined(".", "other.txt") + "\n")
        << place.name;
    EXPECT_EQ(names_in(t), "backup.log\nbackup.txt\n") << place.name;
    EXPECT_EQ(read_file(t / "backup.txt"), source + " | . | **/* | +delete\n") << place.name;
  });
}

// A case rename and an edit together: the copy is renamed, then updated
// (judged by the time it had before the rename, which FAT drivers change).
TEST(BackupMedia, ANewerSourceUpdatesTheFileUnderAnotherSpellingWhichTakesTheSources) {
  SkippedRows skipped;
  for_each_place(skipped, [](const Place& place, const TempDir& dir, const fs::path& targets) {
    if (!place.case_blind) return;
    const fs::path t = targets / "t";
    write_file(dir / "src/report.txt", "old");
    set_mtime_ns(dir / "src/report.txt", 1600000000000000000);
    run_jobs(dir, job_line("src", t, "+add"));
    fs::remove(dir / "src/report.txt");
    write_file(dir / "src/Report.txt", "new");
    set_mtime_ns(dir / "src/Report.txt", 1700000000000000000);
    JobRun run = run_jobs(dir, job_line("src", t, "+add | +delete | +update"));
    EXPECT_EQ(without_cost(run.run.out),
              reading + job_header("src", 1, native(t.string()), 1, "**/*", "+add | +delete | +update") + "add\t" +
                  shown(t, "Report.txt") + "\nupdate\t" + shown(t, "Report.txt") + "\n" + job_footer(1, 0, 1, 0, 0))
        << place.name;
    EXPECT_EQ(run.run.err, "") << place.name;
    EXPECT_EQ(names_in(t), "Report.txt\n") << place.name;
    EXPECT_EQ(read_file(t / "Report.txt"), "new") << place.name;
  });
}

TEST(BackupMedia, TheSecondRunOfAnUnchangedTreeDoesNothingWhileANewerSourceIsUpdated) {
  // Times with every digit: each volume keeps what it can of them.
  const std::pair<const char*, std::int64_t> files[] = {
      {"odd-second.txt", 1600000001123456789}, {"just-below.txt", 1600000002999999999},
      {"whole.txt", 1600000004000000000},     {"sub/deep.txt", 1600000005000000100},
  };
  SkippedRows skipped;
  for_each_place(skipped, [&](const Place& place, const TempDir& dir, const fs::path& targets) {
    const fs::path t = targets / "t";
    for (const auto& [name, time] : files) {
      write_file(dir / "src" / name, name);
      set_mtime_ns(dir / "src" / name, time);
    }
    const std::string config = job_line("src", t, "+add | +update");
    const std::string header = job_header("src", 4, native(t.string()), 4, "**/*", "+add | +update");
    JobRun first = run_jobs(dir, config);
    EXPECT_EQ(first.run.err, "") << place.name;
    EXPECT_NE(first.run.out.find(job_footer(4, 0, 0, 0, 0).substr(0, 40)), std::string::npos) << place.name;
    JobRun second = run_jobs(dir, config);
    EXPECT_EQ(without_cost(second.run.out), reading + header + job_footer(0, 0, 0, 0, 0)) << place.name;
    // Newer by more than any volume's step.
    set_mtime_ns(dir / "src/whole.txt", 1600000008000000000);
    JobRun third = run_jobs(dir, config);
    EXPECT_EQ(without_cost(third.run.out),
              reading + header + "update\t" + shown(t, "whole.txt") + "\n" + job_footer(0, 0, 1, 0, 0))
        << place.name;
    JobRun fourth = run_jobs(dir, config);
    EXPECT_EQ(without_cost(fourth.run.out), reading + header + job_footer(0, 0, 0, 0, 0)) << place.name;
  });
}

TEST(BackupMedia, OnNanosecondFileSystemsASourceOneNanosecondNewerIsUpdated) {
  if (expect_windows()) GTEST_SKIP() << "Windows times have 100 ns steps";
  TempDir dir;
  write_file(dir / "src/a", "new");
  set_mtime_ns(dir / "src/a", 1600000000000000001);
  write_file(dir / "t/a", "old");
  set_mtime_ns(dir / "t/a", 1600000000000000000);  // a whole second, and still exact
  JobRun run = run_jobs(dir, "src | t | **/* | +update\n");
  EXPECT_EQ(without_cost(run.run.out),
            reading + job_header("src", 1, "t", 1, "**/*", "+update") + "update\tt/a\n" + job_footer(0, 0, 1, 0, 0));
}

// ---------------------------------------------------------------------------
// Where permissions decide

// Runs the job as an ordinary user (under Wine the runner is one already).
JobRun run_as_user(const TempDir& dir, const std::string& config) {
  if (expect_windows()) return run_jobs(dir, config);
  write_file(dir / "jobs.txt", config);
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  return run_jobs_with(dir, config, {.timeout_seconds = 60, .user = user});
}

TEST(BackupMedia, AnAddNeverReplacesAFileTheScanCouldNotSee) {
  if (expect_windows()) GTEST_SKIP() << "a folder that can be entered but not listed is a Linux mode";
  TempDir dir;
  write_file(dir / "src/hidden/report.txt", "older source");
  set_mtime_ns(dir / "src/hidden/report.txt", 1500000000000000000);
  write_file(dir / "t/hidden/report.txt", "newer target");
  set_mtime_ns(dir / "t/hidden/report.txt", 1600000000000000000);
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  ::chmod((dir / "t/hidden").c_str(), 0333);  // enter, not list
  JobRun run = run_as_user(dir, "src | t | **/* | +add | -update | -replace\n");
  ::chmod((dir / "t/hidden").c_str(), 0755);
  EXPECT_EQ(without_cost(run.run.out),
            reading + job_header("src", 1, "t", 0, "**/*", "+add | -update | -replace") + job_footer(0, 0, 0, 0, 0));
  EXPECT_EQ(run.run.err, "");
  EXPECT_EQ(read_file(dir / "t/hidden/report.txt"), "newer target");
}

TEST(BackupMedia, AnUnreadableSourceFolderWithholdsOnlyItsOwnDeletions) {
  TempDir dir;
  write_file(dir / "src/keep.txt", "k");
  write_file(dir / "src/System Volume Information/tracking.log", "SYSTEM's");
  write_file(dir / "t/keep.txt", "k");
  write_file(dir / "t/stale.txt", "gone from the source");
  write_file(dir / "t/System Volume Information/tracking.log", "an old copy");
  if (!expect_windows()) give_tree_to(dir.path(), unprivileged_user());
  ::chmod((dir / "src/System Volume Information").c_str(), 0);
  JobRun run = run_as_user(dir, "src | t | **/* | +add | +delete\n");
  ::chmod((dir / "src/System Volume Information").c_str(), 0755);
  const std::string folder = joined("src", "System Volume Information");
  // like(): on Windows the system's text is a wildcard.
  EXPECT_TRUE(like(without_cost(run.log),
                   reading + job_header("src", 1, "t", 3, "**/*", "+add | +delete") +
                       "error\tdelete skipped, source not fully read: " + folder + ": " +
                       os_error(13, "PermissionDenied", "Permission denied", 5, "PermissionDenied") + "\n" + "delete\t" +
                       joined("t", "stale.txt") + "\n" + job_footer(0, 1, 0, 0, 1)))
      << run.log;
  EXPECT_TRUE(fs::exists(dir / "t/System Volume Information/tracking.log"));
  EXPECT_FALSE(fs::exists(dir / "t/stale.txt"));
}

TEST(BackupMedia, ReadOnlyFilesThatGitReplacesAreReplacedInTheirCopies) {
  if (expect_windows()) GTEST_SKIP() << "Windows keeps its read-only attribute rule";
  TempDir dir;
  write_file(dir / "src/objects/info/commit-graph", "graph 1");
  ::chmod((dir / "src/objects/info/commit-graph").c_str(), 0444);
  set_mtime_ns(dir / "src/objects/info/commit-graph", 1600000000000000000);
  write_file(dir / "src/notes.txt", "notes 1");
  set_mtime_ns(dir / "src/notes.txt", 1600000000000000000);
  const std::string config = "src | t | **/* | +add | +update\n";
  JobRun first = run_as_user(dir, config);
  ASSERT_EQ(first.run.err, "");
  // git writes a new read-only file and renames it over the old one; the
  // notes are made read-only in the target by someone on purpose.
  fs::remove(dir / "src/objects/info/commit-graph");
  write_file(dir / "src/objects/info/commit-graph", "graph 2");
  ::chmod((dir / "src/objects/info/commit-graph").c_str(), 0444);
  write_file(dir / "src/notes.txt", "notes 2");
  ::chmod((dir / "t/notes.txt").c_str(), 0444);
  JobRun second = run_as_user(dir, config);
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 2, "t", 2, "**/*", "+add | +update") +
                                              "update\tt/objects/info/commit-graph\n" + job_footer(0, 0, 1, 0, 1));
  EXPECT_EQ(second.run.err, "update failed on t/notes.txt: Os { code: 13, kind: PermissionDenied, message: "
                            "\"Permission denied\" }\n");
  EXPECT_EQ(read_file(dir / "t/objects/info/commit-graph"), "graph 2");
  struct stat st;
  ASSERT_EQ(::stat((dir / "t/objects/info/commit-graph").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(read_file(dir / "t/notes.txt"), "notes 1");
}

// The one folder below the target's versions folder, by name: the run's.
std::vector<std::string> run_folders(const fs::path& target) {
  std::vector<std::string> names;
  if (!fs::is_directory(target / "kelvane-versions")) return names;
  for (const auto& entry : fs::directory_iterator(target / "kelvane-versions"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_run_folder_name(const std::string& name) {
  if (name.size() < 19) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (i == 4 || i == 7 || i == 13 || i == 16 ? name[i] != '-' : i == 10 ? name[i] != '_' : !digit) return false;
  }
  return name.size() == 19 || name[19] == '_';
}

// With +versions, every old copy that an update or a replace overwrites,
// and every file a deletion removes, lies afterwards in the run's folder
// below the target's versions folder, under its own path, with its content
// and time; the new copies are in place, and the lines and counters are
// those of a run without versions but for one line that says where the old
// copies went. A run right after keeps its copies in a folder of its own.
TEST(BackupMedia, EarlierVersionsKeepTheirContentTimesAndNames) {
  SkippedRows skipped;
  for_each_place(skipped, [&](const Place& place, const TempDir& dir, const fs::path& targets) {
    const fs::path t = targets / "t";
    const std::pair<const char*, const char*> files[] = {{"a.txt", "a 1"}, {"c.txt", "c 1"}, {"sub/b.txt", "b 1"}};
    for (const auto& [name, content] : files) {
      write_file(dir / "src" / name, content);
      set_mtime_ns(dir / "src" / name, 1600000000000000000);
    }
    ASSERT_EQ(run_jobs(dir, job_line("src", t, "+add")).run.err, "") << place.name;
    const std::int64_t a_time = mtime_ns(t / "a.txt"), c_time = mtime_ns(t / "c.txt"), b_time = mtime_ns(t / "sub/b.txt");
    // a newer (update), c older (replace), sub/b gone (delete).
    write_file(dir / "src/a.txt", "a 2");
    set_mtime_ns(dir / "src/a.txt", 1600000100000000000);
    write_file(dir / "src/c.txt", "c 0");
    set_mtime_ns(dir / "src/c.txt", 1500000000000000000);
    fs::remove(dir / "src/sub/b.txt");
    const std::string options = "+add | +delete | +update | +replace | +versions";
    JobRun second = run_jobs(dir, job_line("src", t, options));
    EXPECT_EQ(second.run.err, "") << place.name;
    const std::vector<std::string> runs = run_folders(t);
    ASSERT_EQ(runs.size(), 1u) << place.name;
    EXPECT_TRUE(is_run_folder_name(runs[0])) << runs[0];
    const std::string run = "kelvane-versions/" + runs[0];
    EXPECT_EQ(without_cost(second.run.out),
              reading + job_header("src", 2, native(t.string()), 3, "**/*", options) + "update\t" +
                  shown(t, "a.txt") + "\nreplace\t" + shown(t, "c.txt") + "\ndelete\t" + shown(t, "sub/b.txt") +
                  "\n# earlier versions kept in " + shown(t, run) + ": 3 files\n" + job_footer(0, 1, 1, 1, 0))
        << place.name;
    EXPECT_EQ(without_cost(second.log), without_cost(second.run.out)) << place.name;
    EXPECT_EQ(spellings_in(t), tree_of({"a.txt", "c.txt", run + "/a.txt", run + "/c.txt", run + "/sub/b.txt"}))
        << place.name;
    EXPECT_EQ(read_file(t / "a.txt"), "a 2") << place.name;
    EXPECT_EQ(read_file(t / "c.txt"), "c 0") << place.name;
    EXPECT_EQ(read_file(t / run / "a.txt"), "a 1") << place.name;
    EXPECT_EQ(read_file(t / run / "c.txt"), "c 1") << place.name;
    EXPECT_EQ(read_file(t / run / "sub/b.txt"), "b 1") << place.name;
    EXPECT_EQ(mtime_ns(t / run / "a.txt"), a_time) << place.name;
    EXPECT_EQ(mtime_ns(t / run / "c.txt"), c_time) << place.name;
    EXPECT_EQ(mtime_ns(t / run / "sub/b.txt"), b_time) << place.name;

    // Nothing changed: nothing is kept, and no folder is made.
    JobRun quiet = run_jobs(dir, job_line("src", t, "+add | +delete | +update | +versions"));
    EXPECT_EQ(actions_of(quiet), "") << place.name;
    EXPECT_EQ(run_folders(t).size(), 1u) << place.name;

    // The next run keeps its copies apart, also within the same second.
    write_file(dir / "src/a.txt", "a 3");
    set_mtime_ns(dir / "src/a.txt", 1600000200000000000);
    JobRun third = run_jobs(dir, job_line("src", t, "+add | +delete | +update | +versions"));
    const std::vector<std::string> both = run_folders(t);
    ASSERT_EQ(both.size(), 2u) << place.name;
    EXPECT_EQ(read_file(t / "kelvane-versions" / both[1] / "a.txt"), "a 2") << place.name;
    EXPECT_EQ(read_file(t / run / "a.txt"), "a 1") << place.name;
    EXPECT_NE(third.run.out.find("# earlier versions kept in " + shown(t, "kelvane-versions/" + both[1]) + ": 1 file\n"),
              std::string::npos)
        << place.name << third.run.out;
  });
}

// The contents of the files below folder, sorted.
std::vector<std::string> contents_below(const fs::path& folder) {
  std::vector<std::string> contents;
  if (!fs::is_directory(folder)) return contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) contents.push_back(read_file(entry.path()));
  std::sort(contents.begin(), contents.end());
  return contents;
}

// A run killed between the two steps of an update with versions (the old
// copy set aside, the new one not yet in place) leaves every version
// findable: the old one among the versions, the new one at the source; the
// next run puts the new one in place and cleans up the killed copy's
// temporary. Where the volume keeps second names, the old copy is still in
// place too.
TEST(BackupMedia, ARunKilledBetweenSettingAsideAndThePublishLosesNoVersion) {
  if (expect_windows()) GTEST_SKIP() << "kills the run in a system call of the Linux build";
  const std::optional<fs::path> strace = find_tool("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed, which kills the run at a rename";
  SkippedRows skipped;
  for_each_place(skipped, [&](const Place& place, const TempDir& dir, const fs::path& targets) {
    const fs::path t = targets / "t";
    write_file(t / "a.txt", "old a");
    set_mtime_ns(t / "a.txt", 1500000000000000000);
    write_file(dir / "src/a.txt", "new a");
    set_mtime_ns(dir / "src/a.txt", 1600000000000000000);
    write_file(dir / "jobs.txt", job_line("src", t, "+add | +update | +versions"));
    // Second names: a link aside, then the new copy's rename. Elsewhere the
    // old copy moves aside by a rename of its own first.
    const bool links = !place.kind || *place.kind == VolumeKind::ntfs;
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string without_leak_check =
        "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
    RunOutput killed = run_program_at(
        *strace, {.cwd = dir.path(),
                  .arguments = {"-f", "-qq", "-o", "/dev/null", "-E", without_leak_check, "-e", "trace=renameat",
                                "-e", std::string("inject=renameat:signal=SIGKILL:when=") + (links ? "1" : "2"),
                                program_path().string(), "jobs.txt"},
                  .timeout_seconds = 60});
    EXPECT_NE(killed.status, 0) << place.name << killed.out << killed.err;
    EXPECT_EQ(killed.out.find("update\t"), std::string::npos) << place.name << killed.out;
    EXPECT_EQ(contents_below(t / "kelvane-versions"), std::vector<std::string>{"old a"}) << place.name;
    EXPECT_EQ(fs::exists(t / "a.txt"), links) << place.name;
    if (links) {
      EXPECT_EQ(read_file(t / "a.txt"), "old a") << place.name;
    }

    JobRun next = run_jobs(dir, job_line("src", t, "+add | +update | +versions"));
    EXPECT_EQ(next.run.err, "") << place.name;
    EXPECT_NE(next.run.out.find((links ? "update\t" : "add\t") + shown(t, "a.txt") + "\n"), std::string::npos)
        << place.name << next.run.out;
    EXPECT_EQ(read_file(t / "a.txt"), "new a") << place.name;
    const std::vector<std::string> kept = contents_below(t / "kelvane-versions");
    EXPECT_FALSE(kept.empty()) << place.name;
    for (const std::string& content : kept) EXPECT_EQ(content, "old a") << place.name;
    for (const auto& entry : fs::recursive_directory_iterator(t))
      EXPECT_EQ(entry.path().filename().string().rfind(".kelvane.", 0), std::string::npos)
          << place.name << ": " << entry.path();
  });
}

}  // namespace
}  // namespace kelvane::testing

namespace kelvane::testing {
namespace {

struct Owner {
  unsigned uid, gid;
  bool operator==(const Owner&) const = default;
};

Owner owner_of(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  return {st.st_uid, st.st_gid};
}

// Run as root (a system timer's backup of home folders), the copies and the
// folders made for them keep their source's owner and group, on a target
// that keeps owners, as cp -a and rsync -a do: a restored home folder comes
// back its user's. A target that keeps none (exFAT) takes the copies all
// the same. Run as anyone else, the copies are that user's.
TEST(BackupMedia, RunAsRootTheCopiesKeepTheirOwners) {
  if (expect_windows() || ::geteuid() != 0) GTEST_SKIP() << "needs root on Linux";
  const TestUser user = unprivileged_user();
  TempDir dir;
  write_file(dir / "src/home/notes.txt", "n");
  write_file(dir / "src/home/deep/more.txt", "m");
  write_file(dir / "src/changed.txt", "new");
  write_file(dir / "dst/changed.txt", "old");
  set_mtime_ns(dir / "dst/changed.txt", 1000000000000000000);
  ::chmod(dir.path().c_str(), 0755);
  give_tree_to(dir / "src", user);
  // A file of root's group among the user's, kept as it is.
  ASSERT_EQ(::lchown((dir / "src/home/deep/more.txt").c_str(), user.uid, 0), 0);
  const std::string config = "src | dst | **/* | +add | +update\n";
  JobRun run = run_jobs(dir, config);
  ASSERT_EQ(run.run.err, "");
  EXPECT_NE(run.run.out.find("# stat: add 2, delete 0, update 1"), std::string::npos) << run.run.out;
  for (const char* path : {"home", "home/deep", "home/notes.txt", "changed.txt"})
    EXPECT_EQ(owner_of(dir / "dst" / path), (Owner{user.uid, user.gid})) << path;
  EXPECT_EQ(owner_of(dir / "dst/home/deep/more.txt"), (Owner{user.uid, 0}));
  EXPECT_EQ(owner_of(dir / "dst"), (Owner{0, 0})) << "the target's root is root's, made by root";

  // The user's own run: the copies are the user's, whoever owned the source.
  TempDir other;
  write_file(other / "src/a.txt", "a");
  give_tree_to(other.path(), user);
  JobRun user_run = run_jobs_with(other, config, {.user = user});
  ASSERT_EQ(user_run.run.err, "");
  EXPECT_EQ(owner_of(other / "dst/a.txt"), (Owner{user.uid, user.gid}));

  auto made = FuseVolume::make(VolumeKind::exfat, smallest_megabytes(VolumeKind::exfat));
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  const FuseVolume& stick = *std::get<std::unique_ptr<FuseVolume>>(made);
  JobRun onto_stick = run_jobs(dir, "src | " + (stick / "backup").string() + " | **/* | +add\n");
  EXPECT_EQ(onto_stick.run.err, "");
  EXPECT_NE(onto_stick.run.out.find("# stat: add 3, delete 0"), std::string::npos) << onto_stick.run.out;
  EXPECT_EQ(read_file(stick / "backup/home/deep/more.txt"), "m");
}

// A Maildir onto exFAT: exfat-fuse answers a name with ':' by "not found"
// for a file that is there. The failure says what it is, once per file or
// folder, and the names the stick can hold go in.
TEST(BackupMedia, NamesTheTargetCannotHoldFailAsWhatTheyAre) {
  if (expect_windows()) GTEST_SKIP() << "FUSE volumes are mounted on the Linux side";
  auto made = FuseVolume::make(VolumeKind::exfat, smallest_megabytes(VolumeKind::exfat));
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  const FuseVolume& stick = *std::get<std::unique_ptr<FuseVolume>>(made);
  TempDir dir;
  write_file(dir / "src/Maildir/cur/1700000000.M1P1.host:2,S", "mail");
  write_file(dir / "src/Maildir/new/plain.txt", "plain");
  write_file(dir / "src/what?/a.txt", "a");
  write_file(dir / "src/tab\there.txt", "t");
  const std::string target = (stick / "backup").string();
  JobRun run = run_jobs(dir, "src | " + target + " | **/* | +add\n");
  auto cannot_hold = [](const std::string& character) {
    return "Os { code: 2, kind: InvalidFilename, message: \"the target's file system cannot hold " + character +
           " in a name\" }";
  };
  EXPECT_EQ(run.run.err, "add failed on " + target + "/Maildir/cur/1700000000.M1P1.host:2,S: " + cannot_hold("':'") +
                             "\n" + "add failed on " + target + "/tab\there.txt: " + cannot_hold("U+0009") + "\n" +
                             "create dir " + target + "/what? failed: " + cannot_hold("'?'") + "\n");
  EXPECT_NE(run.run.out.find("# stat: add 1, delete 0, update 0, replace 0, error 3"), std::string::npos) << run.run.out;
  EXPECT_EQ(read_file(stick / "backup/Maildir/new/plain.txt"), "plain");

  // Onto a target that holds them, the same names are copied.
  JobRun onto_disk = run_jobs(dir, "src | dst | **/* | +add\n");
  EXPECT_EQ(onto_disk.run.err, "");
  EXPECT_EQ(read_file(dir / "dst/Maildir/cur/1700000000.M1P1.host:2,S"), "mail");
}

// A full stick: after the first "no space" the job tries no further copy,
// one line says how many it left, deletions still go on, and the error
// counter counts every file the backup lacks.
TEST(BackupMedia, AFullDiskStopsTheCopiesAfterTheFirstNoSpace) {
  if (expect_windows()) GTEST_SKIP() << "FUSE volumes are mounted on the Linux side";
  auto made = FuseVolume::make(VolumeKind::exfat, smallest_megabytes(VolumeKind::exfat));
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  const FuseVolume& stick = *std::get<std::unique_ptr<FuseVolume>>(made);
  TempDir dir;
  constexpr int files = 20;
  for (int i = 0; i < files; ++i) write_file(dir / ("src/f" + std::to_string(100 + i) + ".bin"), std::string(512 * 1024, 'x'));
  write_file(stick / "backup/zz/old.txt", "old");
  const std::string target = (stick / "backup").string();
  JobRun run = run_jobs(dir, "src | " + target + " | **/* | +add | +delete\n");
  EXPECT_TRUE(like(run.run.err, "add failed on " + target + "/f1{*}.bin: Os { code: 28, kind: StorageFull, message: \"No "
                                "space left on device\" }\n{*} further copies not tried: the target's disk is full: " +
                                    target + "\n"))
      << run.run.err;
  EXPECT_EQ(std::count(run.run.err.begin(), run.run.err.end(), '\n'), 2) << run.run.err;
  EXPECT_NE(run.run.out.find("delete\t" + target + "/zz/old.txt\n"), std::string::npos) << run.run.out;
  std::size_t adds = 0;
  for (std::size_t at = run.run.out.find("add\t"); at != std::string::npos; at = run.run.out.find("add\t", at + 1)) ++adds;
  const std::size_t not_tried = std::stoul(run.run.err.substr(run.run.err.find('\n') + 1));
  ASSERT_GT(adds, 0u);
  EXPECT_EQ(adds + 1 + not_tried, static_cast<std::size_t>(files));
  EXPECT_NE(run.run.out.find("# stat: add " + std::to_string(adds) + ", delete 1, update 0, replace 0, error " +
                             std::to_string(1 + not_tried) + ","),
            std::string::npos)
      << run.run.out;
}

}  // namespace
}  // namespace kelvane::testing
