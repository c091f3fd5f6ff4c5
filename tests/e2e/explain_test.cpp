// kelvane-explain run as a user would, side by side with kelvane itself: it
// must say what kelvane does, print kelvane's own messages, and change
// nothing on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "e2e/job_runs.h"
#include "support/e2e_text.h"
#include "support/fuse_volume.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_user.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// KELVANE_EXPLAIN_PROGRAM, or kelvane-explain beside the program the other
// end-to-end cases run.
fs::path explain_program() {
  // A variable that is unset and one that is set but empty are treated alike: both fall back to
  // the file beside the program that program_path() names, with ".exe" added where the Windows
  // build is expected.
  const char* given = std::getenv("KELVANE_EXPLAIN_PROGRAM");
  fs::path path = given && *given ? fs::path(given)
                                  : program_path().parent_path() /
                                        (expect_windows() ? "kelvane-explain.exe" : "kelvane-explain");
  // A missing program ends the case here with its path in the message, before anything is started.
  if (!fs::exists(path)) throw std::runtime_error("kelvane-explain not found at " + path.string());
  // A relative path from the variable is resolved against the test's own current folder. Without
  // this it would be looked up after the program is started in a temporary folder, where it leads
  // nowhere.
  return fs::absolute(path);
}

// Runs kelvane-explain with cwd as its current folder, so a configuration named "jobs.txt" is
// found there and appears in the messages under that short name. A nonzero exit is no failure
// here: it comes back as status for the caller to compare, beside out and err.
RunOutput explain(const fs::path& cwd, std::vector<std::string> arguments) {
  return run_program_at(explain_program(), {.cwd = cwd, .arguments = std::move(arguments)});
}

// Splits at "\n" and drops it. Text ending in a newline gives no empty last line, a last line
// without one is still returned, and empty text gives an empty vector, so callers that index the
// result check its size first.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Explain, VersionAndHelp) {
  TempDir dir;
  RunOutput version = explain(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  // KELVANE_VERSION has to be a string literal macro, since the compiler joins it to the literals
  // on both sides. The comparison covers the whole output, final newline included.
  EXPECT_EQ(version.out, "kelvane-explain " KELVANE_VERSION "\n");
  RunOutput help = explain(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // 77 is the length of the usage line with its newline. Changing the usage text means changing
  // this number too, or the comparison cuts the output at the wrong place.
  EXPECT_EQ(help.out.substr(0, 77), "Usage: kelvane-explain [--strict] [--quiet] [--outcome] CONFIG.txt [PATH...]\n");
  EXPECT_NE(help.out.find("\nExit status: "), std::string::npos);
  // With no arguments there is no configuration to explain. That is a usage error: status 2, the
  // complaint on standard error, and nothing on standard output that a script might take for a
  // report.
  RunOutput wrong = explain(dir.path(), {});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err, "");
  // Asked as kelvane is asked; "/?" is a path but on Windows.
  RunOutput slash = explain(dir.path(), {"/?"});
  if (expect_windows()) {
    EXPECT_EQ(slash.status, 0);
    EXPECT_EQ(slash.out, help.out);
  } else {
    EXPECT_EQ(slash.status, 2);  // a configuration file that cannot be read
  }
  // The folder was empty at the start, so an empty list of names shows that none of the four runs
  // left a file behind.
  EXPECT_EQ(names_in(dir.path()), "");
}

// A double-dash spelling of a kelvane switch has to be reported before the findings about the
// jobs, with the right spelling suggested. The correct single-dash switches have to pass without
// that warning.
TEST(Explain, WarnsOfArgumentsKelvaneWouldRefuse) {
  TempDir dir;
  write_file(dir / "jobs.txt", "src | dst | **/* | +add\n");
  write_file(dir / "src/a.txt", "a");
  const std::string warning =
      "jobs.txt: warning: an argument kelvane would refuse: \"--dry-run\" (did you mean -dry-run?)\n";
  RunOutput run = explain(dir.path(), {"--quiet", "--strict", "jobs.txt", "--dry-run"});
  // Only the beginning is compared, because further findings may follow: the job's "src" and "dst"
  // are relative, and that draws warnings of its own.
  EXPECT_EQ(run.out.substr(0, warning.size()), warning);
  // Under --strict, warnings alone raise the status to 1. Without it they leave 0, as the second
  // run of this case shows, and errors give 2 either way.
  EXPECT_EQ(run.status, 1);
  // kelvane's own switches are no fault.
  RunOutput sound = explain(dir.path(), {"--quiet", "jobs.txt", "-dry-run", "-pause"});
  // The output is searched for the phrase rather than compared with "", because the relative
  // folders of the job still draw their warnings in the quiet report.
  EXPECT_EQ(sound.out.find("kelvane would refuse"), std::string::npos) << sound.out;
  EXPECT_EQ(sound.status, 0);
}

TEST(Explain, OutputNobodyReadsLeavesTheExitStatus) {
  if (expect_windows()) GTEST_SKIP() << "Windows has no SIGPIPE";
  // As in "kelvane-explain jobs.txt | true": the report is lost, the
  // status still tells what was found.
  struct Case { const char* config; int status; };
  // One configuration ends in 0 and the other in 2, so a program that gave a fixed status once its
  // output is lost would fail one of the two.
  const Case cases[] = {
      {"src | dst | **/* | +add\n", 0},
      {"bad\n", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "jobs.txt", c.config);
    write_file(dir / "src/a.txt", "a");
    RunOutput run =
        run_program_at(explain_program(), {.cwd = dir.path(), .arguments = {"jobs.txt"}, .stdout_unread = true});
    // A process killed by SIGPIPE would not end with the expected status. The check on standard
    // error below catches the other way to go wrong, a complaint about the closed pipe.
    EXPECT_EQ(run.status, c.status) << c.config;
    EXPECT_EQ(run.err, "") << c.config;
  }
}

TEST(Explain, ChangesNothingOnDisk) {
  // kelvane writes the template where the file is missing and a log beside
  // it; kelvane-explain writes neither.
  TempDir dir;
  // The folder is empty, so the configuration is missing. kelvane-explain has to report that as
  // status 2 and leave the folder as empty as it was.
  RunOutput missing = explain(dir.path(), {"jobs.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(describe_tree(dir.path()), "");
  write_file(dir / "jobs.txt", "src | dst | **/* | +add | +delete\n");
  write_file(dir / "src/a.txt", "a");
  // The snapshot is taken after the test has written its own files, so whatever differs afterwards
  // comes from kelvane-explain. It also covers "dst", which does not exist yet and must not be
  // created by looking at the job.
  const std::string before = describe_tree(dir.path());
  RunOutput clean = explain(dir.path(), {"jobs.txt", "a.txt"});
  // The relative folders are worth warnings, but without --strict those leave the status at 0.
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(describe_tree(dir.path()), before);
}

TEST(Explain, TheTemplateKelvaneWrites) {
  TempDir dir;
  // The named file does not exist, so this run writes the template and ends with 0. The rest of
  // the case reads that file as kelvane wrote it, which ties the expectations below to the
  // template's text.
  RunOutput first = run_program({.cwd = dir.path(), .arguments = {"kelvane.txt"}});
  ASSERT_EQ(first.status, 0);
  RunOutput run = explain(dir.path(), {"kelvane.txt", ".git/config", "docs/a.txt", ".gitignore", "a/.svn/entries"});
  // The one job of the template names a source that does not exist, which is an error and so gives
  // 2, although its rules and paths are explained in full.
  EXPECT_EQ(run.status, 2);
  // The number is the job's line in the template. Adding or removing a line above the job there
  // has to be followed by a change here.
  EXPECT_NE(run.out.find("\nline 66: job\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  options: none on the line, so those of the macro default\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n    1. ignore \"!**/.*/**\" (from default > ignore_dir)\n"
                         "    2. keep \"**/*\" (from default > accept_file)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  strategy: add on, delete off, update on, replace on, dry-run off\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n  paths:\n"
                         "    \".git/config\": ignored by rule 1 \"!**/.*/**\"\n"
                         "    \"docs/a.txt\": kept by rule 2 \"**/*\"\n"
                         "    \".gitignore\": kept by rule 2 \"**/*\"\n"
                         "    \"a/.svn/entries\": ignored by rule 1 \"!**/.*/**\"\n"),
            std::string::npos)
      << run.out;
  // The sample job's source is a folder to fill in, which is not there.
  EXPECT_NE(run.out.find("\n  error: the source \"D:\\源目录\" does not exist, so kelvane copies nothing from it: "
                         "Os { code: "),
            std::string::npos)
      << run.out;
  // Under Windows its target's drive E: is not there either.
  if (expect_windows()) {
    EXPECT_NE(run.out.find("\n  error: the target's disk looks absent: no folder of \"E:\\宿目录\" exists, not even "
                           "its top\n"),
              std::string::npos)
        << run.out;
    // Elsewhere than on Windows a backslash is an ordinary character, so the target is one missing
    // folder name inside the test's folder. That folder holds the template, so the target raises
    // no error and the source's is the only one.
    EXPECT_NE(run.out.find("\n1 job, 2 errors, "), std::string::npos) << run.out;
  } else
    EXPECT_NE(run.out.find("\n1 job, 1 error, "), std::string::npos) << run.out;
  // Errors outrank --strict: the status stays 2 and does not become the 1 that --strict gives for
  // warnings. "-q" stands for --quiet.
  EXPECT_EQ(explain(dir.path(), {"--strict", "-q", "kelvane.txt"}).status, 2);
}

// Gets the set of copied files twice, from kelvane's dry run and from the verdicts of
// kelvane-explain, and compares the two. The exact verdicts are then compared as well, so that a
// right answer for the wrong rule fails too.
TEST(Explain, SaysWhichFilesKelvaneCopies) {
  TempDir dir;
  const std::vector<std::string> files = {".git/config",          ".gitignore",           "a/.svn/entries",
                                          "target/release/app.exe", "target/debug/app.exe", "target/release/sub/app.exe",
                                          "src/main.rs",          "README.md",            "docs/guide.txt",
                                          "docs/x/y.bin",         "notes.txt",            "中文/说明.md"};
  // The files are really created, since kelvane walks the source, while kelvane-explain is given
  // the same names as arguments.
  for (const std::string& file : files) write_file(dir / "src" / file, "x");
  // The rules are a macro on the first line that the job names as its third field. "dry-run" in
  // the job makes kelvane list its actions without copying.
  write_file(dir / "jobs.txt",
             "rules = !**/.*/** | **/target/release/*.exe | !**/target/** | **/*.{rs,md} | docs/**\n"
             "src | dst | rules | +add | dry-run\n");

  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> copied;
  for (std::string line : lines_of(run.out)) {
    if (line.rfind("add\t", 0) != 0) continue;
    // The separators are turned before the prefix is cut, so the same comparison serves Windows.
    // "add\tdst\src\main.rs" becomes "add\tdst/src/main.rs", and cutting the 8 characters of
    // "add\tdst/" leaves "src/main.rs".
    std::replace(line.begin(), line.end(), '\\', '/');
    copied.insert(line.substr(std::string("add\tdst/").size()));
  }

  std::vector<std::string> arguments = {"jobs.txt"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  RunOutput explained = explain(dir.path(), arguments);
  EXPECT_EQ(explained.status, 0) << explained.out;
  std::set<std::string> kept;
  std::string verdicts;
  for (const std::string& line : lines_of(explained.out)) {
    // A verdict starts with four blanks and a quote and has a colon after the closing quote. The
    // numbered rule lines are indented as far but go on with a digit, so they are passed over.
    if (line.rfind("    \"", 0) != 0 || line.find("\": ") == std::string::npos) continue;
    verdicts += line + "\n";
    std::size_t end = line.find("\": ");
    // The path starts at column 5, after the four blanks and the quote, and runs up to the closing
    // quote at end. Both "ignored" and "left out" mean kelvane does not copy the file, so neither
    // goes into kept.
    if (line.find("\": kept by rule ") != std::string::npos) kept.insert(line.substr(5, end - 5));
  }
  EXPECT_EQ(kept, copied);
  // The order of the rules is what counts here. "target/release/app.exe" meets the keeping rule 2
  // before the ignoring rule 3. "target/release/sub/app.exe" falls through to rule 3, because the
  // "*" of rule 2 does not cross a "/".
  EXPECT_EQ(verdicts,
            "    \".git/config\": ignored by rule 1 \"!**/.*/**\"\n"
            "    \".gitignore\": left out, no rule matches\n"
            "    \"a/.svn/entries\": ignored by rule 1 \"!**/.*/**\"\n"
            "    \"target/release/app.exe\": kept by rule 2 \"**/target/release/*.exe\"\n"
            "    \"target/debug/app.exe\": ignored by rule 3 \"!**/target/**\"\n"
            "    \"target/release/sub/app.exe\": ignored by rule 3 \"!**/target/**\"\n"
            "    \"src/main.rs\": kept by rule 4 \"**/*.{rs,md}\"\n"
            "    \"README.md\": kept by rule 4 \"**/*.{rs,md}\"\n"
            "    \"docs/guide.txt\": kept by rule 5 \"docs/**\"\n"
            "    \"docs/x/y.bin\": kept by rule 5 \"docs/**\"\n"
            "    \"notes.txt\": left out, no rule matches\n"
            "    \"中文/说明.md\": kept by rule 4 \"**/*.{rs,md}\"\n");
}

TEST(Explain, PrintsTheMessagesKelvanePrints) {
  TempDir dir;
  write_file(dir / "jobs.txt",
             "only one field\n"
             "s | t%Q\n"
             "src | dst | **/* | +add\n"
             "src | dst | !**/{a,b | +add\n");
  write_file(dir / "src/a.txt", "a");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  EXPECT_EQ(run.status, 101);
  std::vector<std::string> errors = lines_of(run.err);
  // errors[0] to errors[2] are read below, so the case has to stop here if there are fewer lines.
  ASSERT_GE(errors.size(), 3u) << run.err;

  RunOutput explained = explain(dir.path(), {"--quiet", "jobs.txt"});
  EXPECT_EQ(explained.status, 2);
  // Of the job that runs, only its relative folders are worth a word.
  std::string rules_only;
  for (const std::string& line : lines_of(explained.out))
    if (line.find(" is a relative path: ") == std::string::npos) rules_only += line + "\n";
  EXPECT_EQ(rules_only,
            "jobs.txt:1: error: kelvane skips this line and prints: " + errors[0] + "\n" +
                "jobs.txt:2: error: kelvane skips this line and prints: " + errors[1] + "\n" +
                "jobs.txt:4: error: rule 1 \"!**/{a,b\" is no valid pattern; kelvane prints: " + errors[2] + "\n" +
                "jobs.txt:4: error: kelvane stops at this job with exit status 101: neither it nor any job after it "
                "runs, in this file or in the files named after it\n");
  // The comparison above holds for whatever text both programs share. This one pins the wording
  // itself, so that a change made to both at once is noticed.
  EXPECT_EQ(errors[2],
            "Invalid glob pattern: !**/{a,b, error parsing glob '**/{a,b': unclosed alternate group; missing '}' "
            "(maybe escape '{' with '[{]'?), exit");
}

TEST(Explain, AFileKelvaneCannotRead) {
  TempDir dir;
  // A folder under the configuration's name exists but cannot be read as a file, so this takes
  // another way than the missing file, for which kelvane writes its template.
  fs::create_directory(dir / "folder.txt");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"folder.txt"}});
  RunOutput explained = explain(dir.path(), {"-q", "folder.txt"});
  EXPECT_EQ(explained.status, 2);
  // kelvane prints this message on standard output, so run.out is what is quoted. It brings its
  // own newline, which is why none is added here.
  EXPECT_EQ(explained.out,
            "folder.txt: error: kelvane cannot read the file and runs none of its jobs; it prints: " + run.out);
}

// A folder of the test as an absolute path the program under test takes:
// under Wine the Linux root is the drive Z:.
std::string absolute_text(const fs::path& path) {
  std::string text = path.string();
  if (!expect_windows()) return text;
  std::replace(text.begin(), text.end(), '/', '\\');
  // Needs an absolute path: "/tmp/x/src" becomes "Z:\tmp\x\src". A relative one would give "Z:"
  // with no separator after it, which Windows reads against the drive's current folder.
  return "Z:" + text;
}

// The quiet report's lines with the configuration's name cut off.
std::string findings_of(const RunOutput& run) {
  std::string out;
  // "jobs.txt:1: error: ..." becomes "1: error: ...". In a line without a colon find gives npos,
  // and npos + 1 wraps to 0, so that line is kept whole and shows up in the comparison.
  for (const std::string& line : lines_of(run.out)) out += line.substr(line.find(':') + 1) + "\n";
  return out;
}

TEST(Explain, LooksAtTheFoldersOnDisk) {
  // Each row makes a tree in a fresh folder and writes a job line for it;
  // the quiet report must be the row's findings ("{*}" for the system's
  // text), on every platform.
  struct Case {
    const char* name;
    // Builds the row's tree in the folder it is given and returns the job line for it. The paths
    // go into the line as text, so this can run only once the row's folder exists.
    std::function<std::string(const fs::path&)> job;
    std::string findings;
    // 2 where the row's finding is an error, 0 where there are warnings or nothing, as these runs
    // go without --strict.
    int status;
  };
  // Both folders are written as absolute paths. Relative ones would add two warnings to every row
  // and hide whether the row's own finding stands alone.
  const auto folders = [](const fs::path& dir, const char* source, const char* target) {
    return absolute_text(dir / source) + " | " + absolute_text(dir / target);
  };
  const std::string bs = expect_windows() ? "\\" : "/";  // a separator as the report shows it
  const Case cases[] = {
      {"a sound job",
       [&](const fs::path& dir) {
         // The target does not exist yet, and that alone is no finding: one folder is missing, and
         // the one above it exists and holds files.
         write_file(dir / "src/a.txt", "a");
         return folders(dir, "src", "dst") + " | **/* | +add | +delete";
       },
       "", 0},
      {"a missing source",
       [&](const fs::path& dir) { return folders(dir, "none", "dst") + " | **/* | +add"; },
       "1: error: the source \"{*}none\" does not exist, so kelvane copies nothing from it: Os { code: {*}, kind: "
       "NotFound, message: {*} }\n",
       2},
      {"a source that is a file",
       [&](const fs::path& dir) {
         // The source exists but is a file, so the message is "cannot be read" rather than "does
         // not exist". The error's kind differs between systems and is left open in the pattern.
         write_file(dir / "src", "a file");
         return folders(dir, "src", "dst") + " | **/* | +add";
       },
       "1: error: the source \"{*}src\" cannot be read, so kelvane copies nothing from it: Os { code: {*}, kind: "
       "{*}, message: {*} }\n",
       2},
      {"a missing bar",
       [&](const fs::path& dir) {
         write_file(dir / "src/a.txt", "a");
         return folders(dir, "src", "dst") + " | **/* +add | +update";
       },
       "1: warning: rule 1 \"**/* +add\" has a blank and then \"+\": a missing \"|\"? As written it is one pattern, "
       "blank and \"+\" included\n",
       0},
      {"a rule for the top level only",
       [&](const fs::path& dir) {
         // The file in the top does match the rule, so the warning comes from the form of the
         // pattern and not from a rule that finds nothing.
         write_file(dir / "src/a.jpg", "a");
         return folders(dir, "src", "dst") + " | *.jpg | +add";
       },
       "1: warning: rule 1 \"*.jpg\" matches at the top level only: did you mean \"**/*.jpg\"?\n", 0},
      {"relative folders",
       [&](const fs::path& dir) {
         // Source and target get a warning each. The absolute form quoted in it starts with the
         // temporary folder, whose name changes from run to run, so "{*}" stands for it.
         write_file(dir / "src/a.txt", "a");
         return std::string("src | dst | **/* | +add");
       },
       "1: warning: the source \"src\" is a relative path: kelvane takes it from the folder it is started in (from "
       "here \"{*}src\"), and a scheduler may start it in another\n"
       "1: warning: the target \"dst\" is a relative path: kelvane takes it from the folder it is started in (from "
       "here \"{*}dst\"), and a scheduler may start it in another\n",
       0},
      {"+delete from an empty source",
       [&](const fs::path& dir) {
         // The source is there but holds nothing, as the mount point of an unplugged disk would.
         // The target's 2 files are a.txt and b/c.txt, the second one a folder deeper.
         fs::create_directories(dir / "src");
         write_file(dir / "dst/a.txt", "a");
         write_file(dir / "dst/b/c.txt", "c");
         return folders(dir, "src", "dst") + " | **/* | +add | +delete";
       },
       "1: error: the source holds no file the rules keep, while the target holds 2: kelvane deletes none of "
       "them and reports an error (is the source's disk mounted? do the rules still match?)\n",
       2},
      {"a target more than a folder deep in nothing",
       [&](const fs::path& dir) {
         // Three folders are missing here: media, usb and backup. One missing folder is taken for
         // a target still to be made, as in the first row, but this many point to a disk that is
         // not there. The missing part is shown with "/" on every platform.
         write_file(dir / "src/a.txt", "a");
         return folders(dir, "src", "media/usb/backup") + " | **/* | +add";
       },
       "1: error: the target's disk looks absent: the nearest folder of \"{*}backup\" that exists is \"{*}\", so "
       "kelvane would create \"media/usb/backup\" in it, and the backup would land on the disk that holds it\n",
       2},
      {"a target in an empty folder",
       [&](const fs::path& dir) {
         // Only "backup" is missing here, so counting missing folders would find nothing. What
         // gives the absent disk away is that the existing folder above it, mnt/usb, is empty and
         // has no disk mounted on it.
         write_file(dir / "src/a.txt", "a");
         fs::create_directories(dir / "mnt/usb");
         return folders(dir, "src", "mnt/usb/backup") + " | **/* | +add";
       },
       "1: error: the target's disk looks absent: \"{*}" + bs + "mnt" + bs +
           "usb\" is an empty folder with no disk mounted on it, so the backup would land on the disk that holds "
           "\"{*}" + bs + "mnt\" (if the folder is new and empty on purpose, put a file in it)\n",
       2},
  };
  // Each row gets its own folder. Files left by an earlier row would change the findings that
  // depend on a folder being empty or missing.
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "jobs.txt", c.job(dir.path()) + "\n");
    // Taken after the row has built its tree and the job line is written, so the comparison at the
    // end sees changes by kelvane-explain alone.
    const std::string before = describe_tree(dir.path());
    RunOutput run = explain(dir.path(), {"-q", "jobs.txt"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out;
    EXPECT_TRUE(like(findings_of(run), c.findings)) << c.name << "\n" << run.out;
    EXPECT_EQ(describe_tree(dir.path()), before) << c.name;
  }
}

TEST(Explain, AnEmptyDiskMountedWhereTheTargetLiesIsThere) {
  // A fresh disk is empty too, but it is mounted: its top lies on another
  // volume than the folder above it. The same empty folder with nothing
  // mounted on it is where an unplugged disk's backup would land.
  if (expect_windows()) GTEST_SKIP() << "FUSE volumes are mounted on the Linux side";
  // Gives either the mounted volume or a text saying why there is none. Where the machine cannot
  // mount one, the case is skipped with that text instead of failing.
  auto made = FuseVolume::make(VolumeKind::exfat, smallest_megabytes(VolumeKind::exfat));
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  // A reference into made, which goes on owning the volume. made has to stay as it is for as long
  // as disk is used.
  const FuseVolume& disk = *std::get<std::unique_ptr<FuseVolume>>(made);
  // The case means something only while the volume is really empty: with a file in it, the mounted
  // top would no longer look like the unplugged one.
  ASSERT_TRUE(fs::is_empty(disk.path())) << "a fresh exFAT volume holds nothing";
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  fs::create_directories(dir / "unplugged");
  // The two rounds differ in nothing but the mount: both tops are empty and both targets are a
  // missing "backup" right below. The mounted one has to give no finding and status 0, the other
  // the error and status 2.
  for (const fs::path& top : {disk.path(), dir / "unplugged"}) {
    write_file(dir / "jobs.txt", absolute_text(dir / "src") + " | " + absolute_text(top / "backup") + " | **/* | +add\n");
    RunOutput run = explain(dir.path(), {"-q", "jobs.txt"});
    EXPECT_EQ(run.status, top == disk.path() ? 0 : 2) << run.out;
    EXPECT_EQ(run.out, top == disk.path()
                           ? ""
                           : "jobs.txt:1: error: the target's disk looks absent: \"" + top.string() +
                                 "\" is an empty folder with no disk mounted on it, so the backup would land on the disk "
                                 "that holds \"" + dir.path().string() +
                                 "\" (if the folder is new and empty on purpose, put a file in it)\n")
        << top;
  }
}

// A Maildir onto an exFAT stick: explain says beforehand how many files
// will fail, and where they lie; onto ext4 nothing.
TEST(Explain, NamesTheTargetCannotHold) {
  if (expect_windows()) GTEST_SKIP() << "FUSE volumes are mounted on the Linux side";
  auto made = FuseVolume::make(VolumeKind::exfat, smallest_megabytes(VolumeKind::exfat));
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  const FuseVolume& stick = *std::get<std::unique_ptr<FuseVolume>>(made);
  write_file(stick / "kelvane-disk.txt", "the backup stick");
  TempDir dir;
  // The 7 failing files are these two, the one below "what?", "b|c" and the three "x:y"; "plain"
  // can be held. "what?/a.txt" counts because its folder cannot be made, although its own name is
  // fine. They lie in six folders, counting the top: three are named, and f1, f2 and "what?" are
  // the "3 more".
  write_file(dir / "src/Maildir/cur/1700000000.M1P1.host:2,S", "m");
  write_file(dir / "src/Maildir/cur/1700000001.M1P1.host:2,S", "m");
  write_file(dir / "src/Maildir/new/plain", "p");
  write_file(dir / "src/what?/a.txt", "a");
  write_file(dir / "src/b|c", "b");
  for (int i = 0; i < 3; ++i) write_file(dir / ("src/f" + std::to_string(i) + "/x:y"), "x");
  write_file(dir / "jobs.txt", absolute_text(dir / "src") + " | " + absolute_text(stick / "backup") + " | **/* | +add\n");
  RunOutput run = explain(dir.path(), {"-q", "jobs.txt"});
  // The names are a warning, not an error: the job can still run and copy the other files, so the
  // status stays 0.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            "jobs.txt:1: warning: 7 files of the source have names the target's file system cannot hold (such as "
            "':' in \"Maildir/cur/1700000000.M1P1.host:2,S\"), so a run fails on each; in the top, \"Maildir/cur\", "
            "\"f0\", and 3 more folders\n");
  // The same source with a target in the test's own folder. The finding has to vanish, which shows
  // that it depends on the target's file system and not on the names alone.
  write_file(dir / "jobs.txt", absolute_text(dir / "src") + " | " + absolute_text(dir / "dst") + " | **/* | +add\n");
  EXPECT_EQ(explain(dir.path(), {"-q", "jobs.txt"}).out, "");
}

TEST(Explain, ATargetOnADriveThatIsNotThere) {
  // An unplugged USB disk takes its drive letter with it; the walk up the
  // target's folders stops at the drive's top.
  if (!expect_windows()) GTEST_SKIP() << "drive letters are Windows paths";
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "jobs.txt", absolute_text(dir / "src") + " | Q:\\backup\\work | **/* | +add\n");
  RunOutput run = explain(dir.path(), {"-q", "jobs.txt"});
  EXPECT_EQ(run.status, 2) << run.out;
  // With no drive Q: there is no existing folder to name as the nearest one, so the message takes
  // its other form.
  EXPECT_EQ(run.out,
            "jobs.txt:1: error: the target's disk looks absent: no folder of \"Q:\\backup\\work\" exists, not even "
            "its top\n");
  // A drive that is there: its top is the nearest folder, not "C:" (which
  // would be the drive's current folder).
  write_file(dir / "jobs.txt",
             absolute_text(dir / "src") + " | C:\\kelvane-explain-nowhere\\backup\\work | **/* | +add\n");
  run = explain(dir.path(), {"-q", "jobs.txt"});
  EXPECT_EQ(run.out,
            "jobs.txt:1: error: the target's disk looks absent: the nearest folder of "
            "\"C:\\kelvane-explain-nowhere\\backup\\work\" that exists is \"C:\\\", so kelvane would create "
            "\"kelvane-explain-nowhere/backup/work\" in it, and the backup would land on the disk that holds it\n");
}

// Two jobs meet the same refusal at different depths. An unreadable folder below a readable source
// costs only what lies in it and is a warning; a source that cannot be read itself leaves its job
// nothing to copy and is an error.
TEST(Explain, UnreadableFoldersOfTheSource) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/private/key.txt", "k");
  write_file(dir / "locked/a.txt", "a");
  write_file(dir / "jobs.txt", absolute_text(dir / "src") + " | " + absolute_text(dir / "dst") + " | **/* | +add | +delete\n" +
                                   absolute_text(dir / "locked") + " | " + absolute_text(dir / "dst2") + " | **/* | +add\n");
  RunOptions options{.cwd = dir.path(), .arguments = {"-q", "jobs.txt"}};
  // Permission bits do not stop root, so the program runs as an ordinary user, who is given the
  // tree. Owning a folder does not help either: with mode 0 it stays closed to its owner.
  if (!expect_windows()) {
    give_tree_to(dir.path(), unprivileged_user());
    options.user = unprivileged_user();
  }
  ::chmod((dir / "src/private").c_str(), 0);
  ::chmod((dir / "locked").c_str(), 0);
  // The folders are closed for just this run. Their modes are put back before the results are
  // checked, because a folder that cannot be read cannot be emptied and removed by an ordinary
  // account.
  RunOutput run = run_program_at(explain_program(), options);
  ::chmod((dir / "src/private").c_str(), 0755);
  ::chmod((dir / "locked").c_str(), 0755);
  // The 2 comes from the second job; the first job's warning alone would give 0.
  EXPECT_EQ(run.status, 2) << run.out;
  // os_error is given both systems' numbers for a refused access, 13 on Linux and 5 on Windows.
  // The temporary paths are built here and not left open, so the report has to name exactly the
  // locked folders.
  EXPECT_TRUE(like(findings_of(run),
                   "1: warning: a folder below the source cannot be read, so kelvane copies none of its files and "
                   "deletes nothing below it: \"" +
                       absolute_text(dir / "src") + (expect_windows() ? "\\" : "/") + "private\" (" +
                       os_error(13, "PermissionDenied", "Permission denied", 5, "PermissionDenied") +
                       ")\n"
                       "2: error: the source \"" +
                       absolute_text(dir / "locked") + "\" cannot be read, so kelvane copies nothing from it: " +
                       os_error(13, "PermissionDenied", "Permission denied", 5, "PermissionDenied") + "\n"))
      << run.out;
}

TEST(Explain, TheShippedExampleRunsWhereItIsMeantTo) {
  // examples/example.txt is run from the repository's top, and says so: its
  // folders are relative on purpose. Nothing else is worth a word.
  TempDir dir;
  // The examples are copied, so the run works on a tree of its own laid out like the repository's
  // top, and the relative paths in the configuration lead into the copy.
  fs::copy(KELVANE_EXAMPLES_DIR, dir / "examples", fs::copy_options::recursive);
  // Puts a file into "build", so that just "example-target" is missing below a folder that is not
  // empty. Without it two folders would be missing and the target's disk would be reported as
  // absent.
  write_file(dir / "build/CMakeCache.txt", "a build folder");
  if (!expect_windows()) give_tree_to(dir.path(), unprivileged_user());
  RunOutput run = explain(dir.path(), {"-q", native("examples/example.txt")});
  EXPECT_EQ(run.status, 0);
  // 10 is the line of the job in example.txt and moves with any line added above it. "{*}" stands
  // for the temporary folder.
  EXPECT_TRUE(like(findings_of(run),
                   "10: warning: the source \"examples/source\" is a relative path: kelvane takes it from the folder "
                   "it is started in (from here \"{*}\"), and a scheduler may start it in another\n"
                   "10: warning: the target \"build/example-target\" is a relative path: kelvane takes it from the "
                   "folder it is started in (from here \"{*}\"), and a scheduler may start it in another\n"))
      << run.out;
}

// What each path's line says, as "path action" lines: from kelvane's own
// dry run ("add\tdst/a.txt"), or from kelvane-explain --outcome.
std::map<std::string, std::string> dry_run_actions(const std::string& out, const std::string& target) {
  std::map<std::string, std::string> actions;
  for (std::string line : lines_of(out)) {
    std::size_t tab = line.find('\t');
    // Takes only lines with a tab that are no "#" comment. The order of the two tests matters: a
    // line with a tab is not empty, so line[0] exists.
    if (tab == std::string::npos || line[0] == '#') continue;
    // Cuts the target and one separator unchecked, so each action line has to name a path below
    // target. For "add\tdst/sub/new.txt" and target "dst" the path is "sub/new.txt" and the action
    // "add".
    std::string path = line.substr(tab + 1 + target.size() + 1);
    std::replace(path.begin(), path.end(), '\\', '/');
    actions[path] = line.substr(0, tab);
  }
  return actions;
}

std::map<std::string, std::string> outcome_actions(const std::string& out) {
  std::map<std::string, std::string> actions;
  std::string path;
  for (const std::string& line : lines_of(out)) {
    // The path is remembered until its "tonight: " line comes, since that line does not repeat it.
    // It ends at the next quote, so a path with a quote in it would be cut short.
    if (line.rfind("    \"", 0) == 0) path = line.substr(5, line.find('"', 5) - 5);
    if (line.rfind("      tonight: ", 0) != 0) continue;
    // 15 is the length of "      tonight: ", and the action runs to the first comma: "add, only
    // the source holds it" gives "add".
    std::string action = line.substr(15, line.find(',') - 15);
    // "nothing" is left out because a dry run prints no line for a file it leaves alone. With it
    // the two maps could not be equal.
    if (action != "nothing") actions[path] = action;
  }
  return actions;
}

TEST(Explain, OutcomeAgreesWithTheDryRun) {
  // Together these switch each action on in some job and off in another. "-add" is the job that
  // does nothing at all.
  const char* strategies[] = {"+add | +update | +delete", "+add | +replace", "+update | +replace | +delete",
                              "-add"};
  // "missing.txt" is created on neither side, and "skip.tmp" lies on both but is ignored by the
  // first rule. Neither may get an action, not even under +delete.
  const std::vector<std::string> paths = {"new.txt", "sub/new.txt", "newer.txt", "older.txt", "same.txt",
                                          "gone.txt", "sub/gone.txt", "skip.tmp", "missing.txt"};
  for (const char* strategy : strategies) {
    TempDir dir;
    const std::int64_t second = 1000000000;
    for (const char* file : {"new.txt", "sub/new.txt", "skip.tmp"}) write_file(dir / "src" / file, "s");
    // Times in thousands of seconds: "newer.txt" has 9000 in the source against 5000 in the
    // target, "older.txt" 1000 against 5000, and "same.txt" 5000 on both sides. The gaps are far
    // wider than any rounding of file times.
    for (const auto& [file, source_time, target_time] :
         {std::tuple{"newer.txt", 9, 5}, std::tuple{"older.txt", 1, 5}, std::tuple{"same.txt", 5, 5}}) {
      write_file(dir / "src" / file, "s");
      write_file(dir / "dst" / file, "t");
      set_mtime_ns(dir / "src" / file, source_time * 1000 * second);
      set_mtime_ns(dir / "dst" / file, target_time * 1000 * second);
    }
    write_file(dir / "dst/gone.txt", "t");
    write_file(dir / "dst/sub/gone.txt", "t");
    write_file(dir / "dst/skip.tmp", "t");
    write_file(dir / "jobs.txt", std::string("src | dst | !**/*.tmp | **/* | ") + strategy + "\n");
    // Taken before either program runs. kelvane-explain goes first and its check comes before the
    // dry run, so what the dry run may write cannot be mistaken for its doing.
    const std::string before = describe_tree(dir.path());

    std::vector<std::string> arguments = {"--outcome", "jobs.txt"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    RunOutput explained = explain(dir.path(), arguments);
    EXPECT_EQ(explained.status, 0) << strategy << "\n" << explained.out;
    EXPECT_EQ(describe_tree(dir.path()), before) << strategy << ": --outcome wrote something";

    RunOutput dry = run_program({.cwd = dir.path(), .arguments = {"jobs.txt", "-dry-run"}});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const auto expected = dry_run_actions(dry.out, "dst");
    EXPECT_EQ(outcome_actions(explained.out), expected) << strategy << "\n" << explained.out << dry.out;
    // Two empty maps are equal too, so an empty dry run would let the comparison above pass
    // without testing anything. It is accepted for "-add" alone.
    EXPECT_FALSE(expected.empty() && std::string(strategy) != "-add") << strategy;
    // The rehearsal's counts are the dry run's.
    const std::size_t stat = dry.out.find("# stat: ");
    // Stops the case if the line is missing, since stat is the starting point of the substr that
    // follows.
    ASSERT_NE(stat, std::string::npos);
    // Takes the text between "# stat: ", which is 8 characters long, and ", cost ". The time spent
    // differs from run to run and is left out; the counts have to appear unchanged in the
    // rehearsal's line.
    const std::string counts = dry.out.substr(stat + 8, dry.out.find(", cost ", stat) - stat - 8);
    EXPECT_NE(explained.out.find("\n  tonight, rehearsed: " + counts + "\n"), std::string::npos)
        << strategy << "\n" << explained.out;
  }
}

TEST(Explain, AbsolutePathsBelowAndOutsideTheSource) {
  TempDir dir;
  write_file(dir / "src/docs/a.txt", "a");
  write_file(dir / "jobs.txt", absolute_text(dir / "src") + " | " + absolute_text(dir / "dst") + " | **/* | +add\n");
  const std::string inside = absolute_text(dir / "src/docs/a.txt");
  // Nothing is created at this path, which lies beside the source and the target. The answer has
  // to come from where the path is, not from whether it exists.
  const std::string outside = absolute_text(dir / "elsewhere/a.txt");
  RunOutput run = explain(dir.path(), {"--outcome", "jobs.txt", inside, outside});
  EXPECT_EQ(run.status, 0) << run.out;
  // The path is shown as it was given, with its form below the source in brackets, since that is
  // what the rules are matched against. The path outside gets a verdict and no "tonight" line.
  EXPECT_NE(run.out.find("\n  paths:\n"
                         "    \"" + inside + "\" (docs/a.txt below the source): kept by rule 1 \"**/*\"\n"
                         "      tonight: add, only the source holds it\n"
                         "    \"" + outside + "\": outside the job's source and target, so the job never sees it\n"),
            std::string::npos)
      << run.out;
  // The quiet form: no finding, one outcome line; the path outside has none.
  RunOutput quiet = explain(dir.path(), {"--outcome", "-q", "jobs.txt", inside, outside});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "jobs.txt:1: outcome: \"" + inside + "\": add, only the source holds it\n");
}

// What each path meets in a run of kelvane, from its lines: "add",
// "update", "replace" or "delete" from an action line, "error" from a
// failure line ("add failed on {path}: ..."), by the path below target.
std::map<std::string, std::string> run_actions(const RunOutput& run, const std::string& target) {
  // Starts with the action lines of standard output, then lets the failure lines of standard error
  // overwrite them, so a path with both ends up as "error".
  std::map<std::string, std::string> actions = dry_run_actions(run.out, target);
  for (const std::string& line : lines_of(run.err)) {
    const std::size_t on = line.find(" failed on " + target);
    if (on == std::string::npos) continue;
    // 11 is the length of " failed on "; the target and one separator are skipped after it.
    std::string path = line.substr(on + 11 + target.size() + 1);
    // Cuts at the first ": " or " : ", whichever comes earlier. A form that is absent gives npos
    // and loses the min. A colon inside a name survives if no blank follows it: "mail/1:2,S: Os {"
    // gives "mail/1:2,S".
    path = path.substr(0, std::min(path.find(": "), path.find(" : ")));
    std::replace(path.begin(), path.end(), '\\', '/');
    actions[path] = "error";
  }
  return actions;
}

// Each path's "tonight: " line of --outcome, whole, by its path.
std::map<std::string, std::string> outcome_lines(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::string path;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("    \"", 0) == 0) path = line.substr(5, line.find('"', 5) - 5);
    // Unlike outcome_actions this keeps the "nothing" lines and the reason after the comma, so a
    // caller can check why a file is left alone and what an error says.
    if (line.rfind("      tonight: ", 0) == 0) lines[path] = line.substr(15);
  }
  return lines;
}

// --outcome asks the engine what it decides, through the same file
// operations the run uses: it agrees with the dry run and with the real
// run, on a folder of the system's disk, on an exFAT stick, and with a FAT
// stick mounted inside the target, whose times keep 2-second steps (where
// a reading of the times without the volume's precision saw "update").
TEST(Explain, OutcomeAgreesWithTheDryRunAndTheRealRun) {
  if (expect_windows()) GTEST_SKIP() << "FUSE volumes are mounted on the Linux side";
  struct Place {
    const char* name;
    std::optional<VolumeKind> target;  // the target's volume; none: the test's folder
    std::optional<VolumeKind> inside;  // a volume mounted at the target's "fat" folder
  };
  const Place places[] = {{"ext4", std::nullopt, std::nullopt},
                          {"exfat-fuse", VolumeKind::exfat, std::nullopt},
                          {"FAT inside the target", std::nullopt, VolumeKind::fat32}};
  const std::vector<std::string> paths = {"new.txt",  "newer.txt", "same.txt", "gone.txt", "link.txt",
                                          "fifo",     "fat/same.txt", "fat/newer.txt", "fat/new.txt",
                                          "mail/1:2,S"};
  for (const Place& place : places) {
    // Declared before the temporary folder and the bind below, so they are destroyed after them.
    // The bind has to go first: it joins the volume to a folder inside the test's tree.
    std::unique_ptr<FuseVolume> target_volume, inside_volume;
    for (auto [kind, volume] : {std::pair{place.target, &target_volume}, std::pair{place.inside, &inside_volume}}) {
      if (!kind) continue;
      auto made = FuseVolume::make(*kind, smallest_megabytes(*kind));
      // GTEST_SKIP returns from the whole test, so a volume that cannot be made also leaves out
      // the places that come after it in the list.
      if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
      *volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
    }
    TempDir dir;
    const fs::path dst = target_volume ? target_volume->path() / "dst" : dir / "dst";
    fs::create_directories(dst);
    std::optional<BoundFolder> bound;
    if (inside_volume) {
      bound.emplace(inside_volume->path(), dst / "fat");
      if (!bound->failure().empty()) GTEST_SKIP() << bound->failure();
    }
    const std::int64_t second = 1000000000;
    for (const char* file : {"newer.txt", "same.txt", "gone.txt", "fat/same.txt", "fat/newer.txt"}) {
      write_file(dir / "src" / file, "s");
      // 0.3 seconds past an even second, a time FAT cannot store. Its copy of "same.txt" keeps a
      // rounded time such as 1700000000, and a plain comparison would then call the source newer
      // on the next run.
      set_mtime_ns(dir / "src" / file, 1700000000 * second + 300000001);  // between two FAT steps
    }
    const std::string job = "src | " + dst.string() + " | **/* | ";
    write_file(dir / "jobs.txt", job + "+add\n");
    // This run fills the target by copying, so its times are the ones kelvane and the volume
    // really leave there. The case builds on those copies and stops if any of them failed.
    RunOutput first = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
    ASSERT_EQ(first.err, "") << place.name;
    // Then a day's changes: a new file, a newer one, one gone from the
    // source, a link, a named pipe and a name no FAT or exFAT can hold.
    for (const char* file : {"newer.txt", "fat/newer.txt"}) set_mtime_ns(dir / "src" / file, 1700000100 * second);
    for (const char* file : {"new.txt", "fat/new.txt", "mail/1:2,S"}) write_file(dir / "src" / file, "n");
    fs::remove(dir / "src/gone.txt");
    // The link points to a regular file that could be copied. That it is passed over has to come
    // from its being a link.
    fs::create_symlink("same.txt", dir / "src/link.txt");
    // Opening a named pipe for reading waits until something writes to it. A program that tried to
    // copy this one would hang, so it has to be recognised by its type.
    ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0644), 0);
    write_file(dir / "jobs.txt", job + "+add | +update | +delete\n");

    std::vector<std::string> arguments = {"--outcome", "jobs.txt"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    RunOutput explained = explain(dir.path(), arguments);
    RunOutput dry = run_program({.cwd = dir.path(), .arguments = {"jobs.txt", "-dry-run"}});
    // The real run comes last because it changes the target. kelvane-explain and the dry run have
    // to see the same state that it starts from.
    RunOutput real = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
    // The real run meets the failures --outcome foretells; the dry run, which
    // reports every change as done, says the action each of them attempts.
    std::map<std::string, std::string> told_all = outcome_actions(explained.out), told_as_done = told_all;
    for (const auto& [path, line] : outcome_lines(explained.out)) {
      if (line.rfind("error, ", 0) != 0) continue;
      told_all[path] = "error";
      // "error, add failed on ..." gives "add": 7 characters for "error, " are skipped and the
      // text ends before " failed on ". That is the action the dry run prints for the same file.
      told_as_done[path] = line.substr(7, line.find(" failed on ") - 7);
    }
    EXPECT_EQ(told_as_done, run_actions(dry, dst.string())) << place.name << "\n" << explained.out << dry.out << dry.err;
    EXPECT_EQ(told_all, run_actions(real, dst.string())) << place.name << "\n" << explained.out << real.out << real.err;
    EXPECT_EQ(dry.err, "") << place.name;

    const std::map<std::string, std::string> lines = outcome_lines(explained.out);
    // at() would throw for a path without a line and hide the other results, so such a path yields
    // a text that reads well in the failure message.
    auto said = [&](const std::string& path) { return lines.count(path) ? lines.at(path) : "(nothing said)"; };
    EXPECT_EQ(said("new.txt"), "add, only the source holds it") << place.name;
    EXPECT_EQ(said("newer.txt"), "update, both folders hold it, and the source's copy is newer") << place.name;
    // The case of the rounded time. On the FAT volume the source's copy is 0.3 seconds ahead of
    // what the target can show, and it still has to count as not newer.
    EXPECT_EQ(said("fat/same.txt"), "nothing, both folders hold it, the source's copy is not newer, and +replace is off")
        << place.name;
    EXPECT_EQ(said("gone.txt"), "delete, only the target holds it") << place.name;
    EXPECT_EQ(said("link.txt"), "nothing, a symbolic link: kelvane passes over links") << place.name;
    EXPECT_EQ(said("fifo"), "nothing, not a regular file") << place.name;
    // Only the exFAT place puts dst itself on a volume that refuses ":". With FAT mounted at
    // "fat", the folder "mail" lies outside the mount, on the system's disk, and the name can be
    // held.
    const bool holds_colons = !target_volume;
    EXPECT_EQ(said("mail/1:2,S"),
              holds_colons ? std::string("add, only the source holds it")
                           : "error, add failed on " + (dst / "mail/1:2,S").string() +
                                 ": Os { code: 2, kind: InvalidFilename, message: \"the target's file system "
                                 "cannot hold ':' in a name\" }")
        << place.name;
  }
}

// A file kelvane cannot read and a folder it cannot enter, for an ordinary
// user: --outcome tells the failure the run meets and the folder it cannot
// read, as the dry run and the run do.
TEST(Explain, OutcomeTellsWhatCannotBeRead) {
  if (expect_windows()) GTEST_SKIP() << "permissions are set on the Linux side";
  TempDir dir;
  write_file(dir / "src/open.txt", "o");
  write_file(dir / "src/closed.txt", "c");
  write_file(dir / "src/locked/inside.txt", "i");
  write_file(dir / "jobs.txt", "src | dst | **/* | +add\n");
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  ::chmod((dir / "src/closed.txt").c_str(), 0);
  ::chmod((dir / "src/locked").c_str(), 0);
  // Root is let through because the programs run as the ordinary user anyway. For another account
  // the test looks whether mode 0 really keeps it out; where it does not, the expected failures
  // could not happen.
  if (::geteuid() != 0 && ::access((dir / "src/closed.txt").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this account reads what it may not";
  RunOptions options{.cwd = dir.path(), .arguments = {"--outcome", "jobs.txt", "open.txt", "closed.txt",
                                                      "locked/inside.txt"}, .user = user};
  RunOutput explained = run_program_at(program_path().parent_path() / "kelvane-explain", options);
  RunOutput dry = run_program({.cwd = dir.path(), .arguments = {"jobs.txt", "-dry-run"}, .user = user});
  RunOutput real = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}, .user = user});
  ::chmod((dir / "src/locked").c_str(), 0755);
  // The folder is open again by now, while "closed.txt" keeps mode 0: removing a file takes rights
  // on its folder, not on the file.
  const std::map<std::string, std::string> lines = outcome_lines(explained.out);
  // One text serves both checks below: what --outcome foretells for "closed.txt" has to be the
  // very line the real run prints.
  const std::string failure = "add failed on " + native("dst/closed.txt") + ": " +
                              os_error(13, "PermissionDenied", "Permission denied", 5, "PermissionDenied");
  EXPECT_EQ(lines.at("open.txt"), "add, only the source holds it") << explained.out;
  EXPECT_EQ(lines.at("closed.txt"), "error, " + failure) << explained.out;
  // For a file in a locked folder the answer is "nothing" and not "error": kelvane cannot list the
  // folder, so it does not attempt the file at all.
  EXPECT_EQ(lines.at("locked/inside.txt"), "nothing, inside a folder kelvane cannot read") << explained.out;
  EXPECT_NE(real.err.find(failure + "\n"), std::string::npos) << real.err;
  // The dry run reports the copy as done, as it reports every change.
  EXPECT_EQ(dry.err, "");
  EXPECT_NE(dry.out.find("add\t" + native("dst/closed.txt") + "\n"), std::string::npos) << dry.out;
}

// --last-run reads the log of the last real run: 0 for one that ended whole
// without errors (recently enough, with HOURS), 1 for one with errors (a
// line per job, the first error lines), 2 for no log, a run cut off, or one
// too old; always a first line that says which.
TEST(Explain, LastRunTellsASoundRunFromOneWithErrorsOrNone) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "jobs.txt", "src | t | **/* | +add | +delete\nsrc | t2 | **/* | +add\n");

  RunOutput missing = explain(dir.path(), {"--last-run", "jobs.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "not sound: no log of jobs.txt at jobs.log\n");

  ASSERT_EQ(run_jobs(dir, read_file(dir / "jobs.txt")).run.err, "");
  RunOutput sound = explain(dir.path(), {"--last-run", "jobs.txt", "24"});
  EXPECT_EQ(sound.status, 0) << sound.out;
  // "0 minutes" holds as long as the report is made within a minute of the run's end.
  EXPECT_EQ(sound.out, "sound: the last run of jobs.txt ended 0 minutes ago, whole and with no error (2 jobs)\n");

  // Two days old: sound without HOURS, too old with them.
  set_mtime_ns(dir / "jobs.log", (static_cast<std::int64_t>(std::time(nullptr)) - 2 * 86400 - 60) * 1000000000);
  EXPECT_EQ(explain(dir.path(), {"--last-run", "jobs.txt"}).status, 0);
  RunOutput old = explain(dir.path(), {"--last-run", "jobs.txt", "24"});
  EXPECT_EQ(old.status, 2);
  EXPECT_EQ(old.out, "not sound: the last run of jobs.txt ended 48 hours ago, longer ago than 24 hours\n");

  // Cut off in its second job, or between the two.
  const std::string whole = read_file(dir / "jobs.log");
  // The banner is searched for from the first "# stat: " on, which ends the first job, so this
  // finds the start of the second job's part.
  const std::size_t second_job = whole.find(banner() + "\n", whole.find("# stat: "));
  // Cuts off the last character, the last three, the whole second job, and the second job 40
  // characters in. Losing even the final character has to count as a run that did not end, and in
  // each of the four just the first job is complete.
  for (std::size_t cut : {whole.size() - 1, whole.size() - 3, second_job, second_job + 40}) {
    write_file(dir / "jobs.log", whole.substr(0, cut));
    RunOutput cut_off = explain(dir.path(), {"--last-run", "jobs.txt"});
    EXPECT_EQ(cut_off.status, 2) << cut;
    EXPECT_EQ(cut_off.out, "not sound: the last run of jobs.txt did not end (cut off, or still running): 1 of 2 "
                           "jobs ended\n")
        << cut;
  }

  // A run with errors: the second job's target is a file.
  fs::remove_all(dir / "t2");
  // A file now stands where the second job needs its folder, so creating "t2" fails for a.txt and
  // for b.txt: two errors. The first job still works and has one file to add, b.txt, as a.txt was
  // copied before.
  write_file(dir / "t2", "in the way");
  write_file(dir / "src/b.txt", "b");
  JobRun failed = run_jobs(dir, read_file(dir / "jobs.txt"));
  ASSERT_NE(failed.run.err, "");
  RunOutput errors = explain(dir.path(), {"--last-run", "jobs.txt", "24"});
  EXPECT_EQ(errors.status, 1);
  const std::vector<std::string> lines = lines_of(errors.out);
  // One line with the result, one for each of the two jobs and one for each of the two errors. The
  // size is asserted because the lines are indexed below.
  ASSERT_EQ(lines.size(), 5u) << errors.out;
  EXPECT_EQ(lines[0], "errors: the last run of jobs.txt ended 0 minutes ago with 2 errors");
  EXPECT_EQ(lines[1], "  src -> t: add 1, delete 0, update 0, replace 0, error 0");
  EXPECT_EQ(lines[2], "  src -> t2: add 0, delete 0, update 0, replace 0, error 2");
  // 16 is the length of "  create dir t2 ". What follows is the system's own text and is not
  // compared.
  EXPECT_EQ(lines[3].substr(0, 16), "  create dir t2 ");
  EXPECT_EQ(lines[4].substr(0, 16), "  create dir t2 ");
}

// kelvane-explain shows a job's versions among its switches, flags a
// misspelt "+version" as it flags a misspelt switch, warns where versions
// keep nothing, and with --outcome tells where tonight's old copies go.
TEST(Explain, EarlierVersionsAreShownCheckedAndTheirPlaceTonightTold) {
  TempDir dir;
  write_an_update_and_a_deletion(dir);
  // The first job has versions with a number of days, and switches that make old copies. The
  // second has the misspelt switch, and the third has versions but nothing that overwrites or
  // deletes.
  write_file(dir / "jobs.txt", "src | t | **/* | +add | +delete | +update | +versions:30\n"
                               "src | t2 | **/* | +add | +version\n"
                               "src | t3 | **/* | +add | +versions\n");
  RunOutput report = explain(dir.path(), {"--outcome", "jobs.txt", "a.txt", "gone.txt"});
  EXPECT_EQ(report.status, 0) << report.out;
  const std::vector<std::string> lines = lines_of(report.out);
  // Compares whole lines, so indentation counts and a longer line that merely contains the text
  // does not pass.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("  strategy: add on, delete on, update on, replace off, dry-run off, versions kept 30 days"))
      << report.out;
  EXPECT_TRUE(has("  strategy: add on, delete off, update off, replace off, dry-run off, versions kept")) << report.out;
  EXPECT_TRUE(has("  warning: rule 2 \"+version\" is no strategy switch (they are written exactly, as in "
                  "\"+versions\"), so it is a filter rule for a file of that name"))
      << report.out;
  EXPECT_TRUE(has("  warning: \"+versions\" keeps the old copies of files the job overwrites or deletes, but with "
                  "+update, +replace and +delete off it overwrites and deletes nothing"))
      << report.out;
  // Tonight's run folder is named after the time of the rehearsal.
  std::string folder;
  // The folder's name is not known beforehand, so it is read from the report: from column 36, the
  // length of the fixed beginning, up to the last ": ", after which the count stands.
  for (const std::string& line : lines)
    if (line.rfind("  tonight, earlier versions kept in ", 0) == 0) folder = line.substr(36, line.rfind(": ") - 36);
  ASSERT_NE(folder, "") << report.out;
  // Checks what is fixed in the name, that the run's folder lies in "kelvane-versions" inside the
  // target. The separator after it makes sure that something follows.
  EXPECT_EQ(folder.substr(0, joined("t", "kelvane-versions").size() + 1), joined("t", "kelvane-versions") +
                                                                              (expect_windows() ? "\\" : "/"));
  // The two files are a.txt, which is updated, and gone.txt, which is deleted; the lines below
  // give the place of each old copy in this folder.
  EXPECT_TRUE(has("  tonight, earlier versions kept in " + folder + ": 2 files")) << report.out;
  EXPECT_TRUE(has("      tonight: update, both folders hold it, and the source's copy is newer; the old copy goes to " +
                  folder + (expect_windows() ? "\\" : "/") + "a.txt"))
      << report.out;
  EXPECT_TRUE(has("      tonight: delete, only the target holds it; the old copy goes to " + folder +
                  (expect_windows() ? "\\" : "/") + "gone.txt"))
      << report.out;
  // Nothing was moved.
  EXPECT_FALSE(fs::exists(dir / "t/kelvane-versions"));
  // The target still holds the old text, so neither the update nor the move of the old copy was
  // carried out.
  EXPECT_EQ(read_file(dir / "t/a.txt"), "old a");
}

}  // namespace
}  // namespace kelvane::testing
