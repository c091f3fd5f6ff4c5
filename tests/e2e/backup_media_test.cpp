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
#include <iostream>
#include <memory>
#include <variant>

#include "e2e/job_runs.h"
#include "support/fuse_volume.h"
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

// Runs a case once for each place there is here (saying which are not), in
// a fresh folder of its own for the sources and the configuration.
void for_each_place(const std::function<void(const Place&, const TempDir&, const fs::path& targets)>& run_case) {
  for (const Place& place : places()) {
    TempDir dir;
    Target target = Target::at(place, dir);
    if (!target.skip.empty()) {
      std::cout << "skipped " << place.name << ": " << target.skip << "\n";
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
  for_each_place([&](const Place& place, const TempDir& dir, const fs::path& targets) {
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
  for_each_place([&](const Place& place, const TempDir& dir, const fs::path& targets) {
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
  for_each_place([](const Place& place, const TempDir& dir, const fs::path& targets) {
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
  for_each_place([](const Place& place, const TempDir& dir, const fs::path& targets) {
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
  for_each_place([&](const Place& place, const TempDir& dir, const fs::path& targets) {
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

}  // namespace
}  // namespace kelvane::testing
