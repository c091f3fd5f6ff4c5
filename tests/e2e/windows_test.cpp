// Cases for the Windows build only, run under Wine: the command line as the
// system passes it, console bytes, attributes, files held open by another
// program, error numbers, long paths, tick-exact times and the local clock.
// The helper program (tests/wine/helper.cpp) starts kelvane.exe with an
// exact command line, holds files open, and tells the system's texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "e2e/job_runs.h"
#include "support/e2e_text.h"
#include "support/program_run.h"
#include "support/system_tool.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

#define SKIP_UNLESS_WINDOWS() \
  if (!expect_windows()) GTEST_SKIP() << "cases for the Windows build (KELVANE_E2E_PLATFORM=windows)"

const std::string empty_notice = ", is empty, please config it first.";
constexpr std::size_t template_size = 4395;

fs::path helper_program() {
  const char* folder = std::getenv("KELVANE_E2E_HELPERS");
  if (!folder || !*folder) throw std::runtime_error("KELVANE_E2E_HELPERS names no folder with helper.exe");
  return fs::path(folder) / "helper.exe";
}

// The system's text for an error number as the program shows it: Wine's
// texts differ from Windows', so the helper asks the system under test.
std::string system_message(int code) {
  RunOutput run = run_program_at(helper_program(), {.arguments = {"message", std::to_string(code)}});
  if (run.status != 0 || run.out.empty()) throw std::runtime_error("no system text for " + std::to_string(code));
  return run.out;
}

std::string os_error_detail(int code, const std::string& kind) {
  std::string quoted;
  for (char c : system_message(code)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Os { code: " + std::to_string(code) + ", kind: " + kind + ", message: \"" + quoted + "\" }";
}

unsigned long attributes_of(const fs::path& dir, const std::string& path) {
  RunOutput run = run_program_at(helper_program(), {.cwd = dir, .arguments = {"attributes", path}});
  if (run.status != 0) throw std::runtime_error("no attributes for " + path + ": " + run.err);
  return std::stoul(run.out, nullptr, 16);
}

constexpr unsigned long read_only_attribute = 0x1;

// Runs a copy of the program in dir, started by the helper with exactly
// command_line (argument 0 included) and the helper's options before it.
RunOutput launch(const TempDir& dir, const std::string& command_line, std::vector<std::string> options = {},
                 std::optional<std::string> input = std::nullopt) {
  if (!kelvane::testing::exists(dir / "kelvane.exe")) fs::copy_file(program_path(), dir / "kelvane.exe");
  std::vector<std::string> arguments{"run"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("kelvane.exe");
  arguments.push_back(command_line);
  return run_program_at(helper_program(), {.cwd = dir.path(), .arguments = arguments, .stdin_bytes = input});
}


const std::string reading = "# Reading jobs from jobs.txt\n";

void remove_write_permission(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TEST(WindowsCommandLine, ArgumentZeroAsStartedNamesTheDefaultConfiguration) {
  SKIP_UNLESS_WINDOWS();
  struct Case { const char* command_line; const char* config; const char* log; };
  const Case cases[] = {
      {"kelvane", "kelvane.txt", "kelvane.log"},
      {"kelvane.exe -dry-run", "kelvane.txt", "kelvane.log"},
      {"D:\\tools\\kelvane.exe", "kelvane.txt", "kelvane.log"},
      {"\"C:\\Program Files\\kelvane\\my.tool.exe\"", "my.tool.txt", "my.tool.log"},
      {"tools/备份.exe", "备份.txt", "备份.log"},
      {"\"\" -dry-run", "Kelvane.txt", "Kelvane.log"},
      // Argument 0 takes part in the configuration test.
      {"runtxt", "runtxt", "runtxt.log"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunOutput run = launch(dir, c.command_line);
    EXPECT_EQ(run.status, 0) << c.command_line << "\n" << run.err;
    const std::string line = "# Reading jobs from " + std::string(c.config) + empty_notice + "\n";
    EXPECT_EQ(run.out, line) << c.command_line;
    EXPECT_EQ(read_file(dir / c.log), line) << c.command_line;
    EXPECT_EQ(read_file(dir / c.config).size(), template_size) << c.command_line;
  }
}

TEST(WindowsCommandLine, ArgumentsAreReadAsUnicode) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  write_file(dir / "配置 一.TXT", "");
  write_file(dir / "中文.txt", "源 | 宿 | **/* | +add\n");
  write_file(dir / "源/文件.txt", "f");
  const std::string expected = "# Reading jobs from 配置 一.TXT\n# Reading jobs from 中文.txt\n" +
                               job_header("源", 1, "宿", 0, "**/*", "+add | dry-run") + "add\t" + joined("宿", "文件.txt") +
                               "\n" + job_footer(1, 0, 0, 0, 0) + "Press enter exit\n";
  // Quoted by the helper's own command line, and as Wine passes a Linux argv.
  RunOutput quoted = launch(dir, "kelvane \"配置 一.TXT\" \" -PAUSE \" 中文.txt -dry-run");
  RunOutput direct = run_program({.cwd = dir.path(), .arguments = {"配置 一.TXT", " -PAUSE ", "中文.txt", "-dry-run"}});
  for (const RunOutput* run : {&quoted, &direct}) {
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(without_cost(run->out), expected);
    EXPECT_EQ(run->err, "");
  }
  EXPECT_TRUE(kelvane::testing::exists(dir / "配置 一.log"));
  EXPECT_FALSE(kelvane::testing::exists(dir / "宿"));
}

TEST(WindowsConsole, PipesAndFilesGetTheUtf8BytesWithLineFeedsOnly) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  write_file(dir / "jobs.txt", "源 | 宿 | **/* | +add\n");
  write_file(dir / "源/文件.txt", "f");
  write_file(dir / "源/目录/x", "file meeting a folder");
  fs::create_directories(dir / "宿/目录/x");
  const std::string out = reading + job_header("源", 2, "宿", 0, "**/*", "+add") + "add\t" + joined("宿", "文件.txt") +
                          "\n" + job_footer(1, 0, 0, 0, 1);
  const std::string err = "add failed on " + joined("宿", "目录/x") + ": " + os_error_detail(5, "PermissionDenied") + "\n";

  RunOutput piped = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  EXPECT_EQ(without_cost(piped.out), out);
  EXPECT_EQ(piped.err, err);
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  EXPECT_EQ(without_cost(read_file(dir / "jobs.log")), reading + job_header("源", 2, "宿", 0, "**/*", "+add") + "add\t" +
                                                          joined("宿", "文件.txt") + "\nerror\t" + err +
                                                          job_footer(1, 0, 0, 0, 1));

  fs::remove_all(dir / "宿/文件.txt");
  RunOutput to_file = launch(dir, "kelvane jobs.txt", {"--out", "out.bin"});
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(to_file.err, err);
  EXPECT_EQ(without_cost(read_file(dir / "out.bin")), out);
}

// Runs a shell command with the runner in $RUNNER and no runner in front of
// the shell itself.
RunOutput run_shell(const TempDir& dir, const std::string& command, double timeout_seconds = 30) {
  const char* runner = std::getenv("KELVANE_E2E_RUNNER");
  const std::string saved = runner ? runner : "";
  setenv("RUNNER", saved.c_str(), 1);
  unsetenv("KELVANE_E2E_RUNNER");
  RunOutput run = run_program_at("/bin/sh", {.cwd = dir.path(), .arguments = {"-c", command}, .timeout_seconds = timeout_seconds});
  setenv("KELVANE_E2E_RUNNER", saved.c_str(), 1);
  return run;
}

TEST(WindowsConsole, RealConsoleShowsTheCharactersAndTakesEnter) {
  SKIP_UNLESS_WINDOWS();
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) to give Wine a terminal";
  TempDir dir;
  write_file(dir / "中文.txt", "");
  fs::copy_file(program_path(), dir / "kelvane.exe");
  // On a terminal Wine makes a real console (code page 437). Text written
  // there as raw UTF-8 bytes would show as "Σ╕¡µצç"; written as
  // characters, the terminal receives their UTF-8 again. Wine's console
  // draws with escape sequences and CR LF, so only the characters are
  // compared. Enter is a CR that the terminal must pass unchanged; it is
  // typed once the run's log is complete, when the console is long set up,
  // and the file "typed" shows that the program was still waiting for it.
  RunOutput run = run_shell(
      dir,
      "(while ! grep -q 'jobs from' 中文.log 2>/dev/null; do sleep 0.1; done; sleep 0.5; : > typed; printf '\\r') | "
      "script -qec \"stty -icrnl; $RUNNER ./kelvane.exe 中文.txt -pause && test -f typed\" /dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("jobs from 中文.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Press enter exit"), std::string::npos) << run.out;
  EXPECT_EQ(read_file(dir / "中文.log"), "# Reading jobs from 中文.txt\n");
}

// A run in a console of its own shows where it is in the console's title,
// read back by the helper attached to that console, and puts the title
// back at the end; its streams and its log hold the bytes of a run without
// a console.
TEST(WindowsConsole, ProgressShowsInTheConsoleTitleOnly) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  constexpr int files = 3000;
  for (int i = 0; i < files; ++i) write_file(dir / "src" / ("d" + std::to_string(i % 30)) / (std::to_string(i) + ".txt"), "x");
  write_file(dir / "jobs.txt", "src | dst | **/* | +add\n");
  fs::copy_file(program_path(), dir / "kelvane.exe");

  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) to give Wine a terminal, and so a console";
  fs::copy_file(helper_program(), dir / "helper.exe");
  RunOutput console_run =
      run_shell(dir, "script -qec \"$RUNNER ./helper.exe titles titles.txt out.bin err.bin kelvane.exe "
                     "'kelvane jobs.txt'\" /dev/null",
                /*timeout_seconds=*/300);
  ASSERT_EQ(console_run.status, 0) << console_run.out;
  const RunOutput titled{read_file(dir / "out.bin"), read_file(dir / "err.bin"), 0};
  const std::string titled_log = read_file(dir / "jobs.log");
  fs::remove_all(dir / "dst");
  RunOutput plain = launch(dir, "kelvane jobs.txt");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(without_cost(titled.out), without_cost(plain.out));
  EXPECT_EQ(titled.err, plain.err);
  EXPECT_EQ(without_cost(titled_log), without_cost(read_file(dir / "jobs.log")));
  EXPECT_NE(titled.out.find("# stat: add 3000, delete 0"), std::string::npos) << titled.out;

  std::vector<std::string> titles;
  {
    std::istringstream in(read_file(dir / "titles.txt"));
    for (std::string line; std::getline(in, line);) titles.push_back(line);
  }
  ASSERT_GE(titles.size(), 3u) << read_file(dir / "titles.txt");
  EXPECT_EQ(titles.front(), "kelvane's test console");
  EXPECT_EQ(titles.back(), titles.front()) << "the title is put back";
  const std::string job = " - kelvane: jobs.txt, job 1 of 1";
  bool scanned = false, acted = false;
  for (std::size_t i = 1; i + 1 < titles.size(); ++i) {
    const std::string& title = titles[i];
    const bool scanning = like(title, "scanning the source, {*} files found" + job) ||
                          title == "scanning the target, 0 files found" + job;
    // The share first: what a taskbar button still shows.
    static_assert(files == 3000);
    const bool acting = like(title, "{*} % - {*} of 3,000 paths done" + job);
    EXPECT_TRUE(scanning || acting) << read_file(dir / "titles.txt");
    scanned = scanned || like(title, "scanning the source, {*}");
    acted = acted || acting;
  }
  EXPECT_TRUE(scanned && acted) << read_file(dir / "titles.txt");
}

// A backup drive that is not plugged in: one line for the job, not one
// failure per file.
TEST(WindowsTargets, AMissingDriveIsOneLineForTheJob) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  for (int i = 0; i < 50; ++i) write_file(dir / ("src/f" + std::to_string(i) + ".txt"), "x");
  JobRun run = run_jobs(dir, "src | Q:\\backup | **/* | +add\n");
  EXPECT_TRUE(like(run.run.err, "target not reached, nothing copied: Q:\\backup: Os { code: {*}, kind: NotFound, {*}\n"))
      << run.run.err;
  EXPECT_EQ(without_cost(run.run.out), "# Reading jobs from jobs.txt\n" +
                                           job_header("src", 50, "Q:\\backup", 0, "**/*", "+add") +
                                           job_footer(0, 0, 0, 0, 50));
}

// The Task Scheduler's script, run by Wine's cmd from C:\kelvane as the
// recipe installs it: nothing without the backup drive, nothing after an
// error of the configuration, the run's failures in its status.
TEST(WindowsRecipes, BackupScriptTestsTheDriveThenChecksThenRuns) {
  SKIP_UNLESS_WINDOWS();
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) GTEST_SKIP() << "needs the Wine prefix the cases run in (WINEPREFIX)";
  const fs::path home = fs::path(prefix) / "drive_c/kelvane";
  const fs::path drive_e = fs::path(prefix) / "dosdevices/e:";
  fs::remove_all(home);
  fs::remove(drive_e);
  fs::create_directories(home);
  fs::copy_file(program_path(), home / "kelvane.exe");
  fs::copy_file(program_path().parent_path() / "kelvane-explain.exe", home / "kelvane-explain.exe");
  fs::copy_file(fs::path(KELVANE_SOURCE_DIR) / "examples/windows/backup.cmd", home / "backup.cmd");
  TempDir dir;
  write_file(dir / "work/docs/a.txt", "a");
  std::string source = "Z:" + (dir / "work").string();
  std::replace(source.begin(), source.end(), '/', '\\');
  const std::string job = source + " | E:\\backup\\work | **/* | +add\n";
  auto run_script = [&] { return run_shell(dir, "$RUNNER cmd /c 'C:\\kelvane\\backup.cmd' </dev/null", 120); };

  write_file(home / "backup.txt", job);
  const std::string not_the_drive =
      "kelvane: no backup this hour: E:\\kelvane-disk.txt is not there, so E: is not the backup drive";
  RunOutput no_drive = run_script();
  EXPECT_EQ(no_drive.status, 3) << no_drive.out;
  EXPECT_NE(no_drive.err.find(not_the_drive), std::string::npos) << no_drive.err;
  EXPECT_FALSE(fs::exists(home / "backup.log"));

  // Another drive in E:, without the marker: the same.
  fs::create_directory(dir / "e");
  fs::create_directory_symlink(dir / "e", drive_e);
  RunOutput other_drive = run_script();
  EXPECT_EQ(other_drive.status, 3) << other_drive.out;
  EXPECT_NE(other_drive.err.find(not_the_drive), std::string::npos) << other_drive.err;
  EXPECT_FALSE(fs::exists(home / "backup.log"));

  write_file(dir / "e/kelvane-disk.txt", "my backup drive");
  write_file(dir / "e/backup/older/kept.txt", "an older backup");
  write_file(home / "backup.txt", job + "only one field\n");
  RunOutput bad_line = run_script();
  EXPECT_EQ(bad_line.status, 2) << bad_line.out;
  EXPECT_FALSE(fs::exists(home / "backup.log")) << "kelvane ran after the check failed";

  write_file(home / "backup.txt", job);
  RunOutput sound = run_script();
  EXPECT_EQ(sound.status, 0) << sound.out;
  EXPECT_EQ(read_file(dir / "e/backup/work/docs/a.txt"), "a");
  EXPECT_NE(read_file(home / "backup.log").find("# stat: add 1, delete 0, update 0, replace 0, error 0"),
            std::string::npos);

  // A target below a file: the job reports an error, the script says so.
  write_file(dir / "e/plain", "a file");
  write_file(home / "backup.txt", source + " | E:\\plain\\work | **/* | +add\n");
  RunOutput failed = run_script();
  EXPECT_EQ(failed.status, 1) << failed.out;

  write_file(home / "backup.txt", source + " | E:\\backup\\work | !**/{a | +add\n");
  RunOutput stopped = run_script();
  EXPECT_EQ(stopped.status, 2) << "kelvane-explain finds the invalid pattern first: " << stopped.out;

  // A mirror (+delete) of a source emptied, or all but emptied (two
  // placeholder files): kelvane-explain stops the script, the backup stays.
  for (int left : {0, 2}) {
    TempDir mirror;
    fs::create_directories(mirror / "work");
    for (int i = 0; i < left; ++i) write_file(mirror / ("work/placeholder" + std::to_string(i)), "p");
    fs::remove_all(dir / "e/mirror");
    for (int i = 0; i < 30; ++i) write_file(dir / ("e/mirror/f" + std::to_string(i)), "x");
    std::string emptied = "Z:" + (mirror / "work").string();
    std::replace(emptied.begin(), emptied.end(), '/', '\\');
    write_file(home / "backup.txt", emptied + " | E:\\mirror | **/* | +add | +delete\n");
    RunOutput guarded = run_script();
    EXPECT_EQ(guarded.status, 2) << left << " files left: " << guarded.out;
    EXPECT_NE(guarded.out.find(left == 0 ? "kelvane deletes none of them" : "this run would delete most of the target"),
              std::string::npos)
        << guarded.out;
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(dir / "e/mirror")) kept += entry.is_regular_file();
    EXPECT_EQ(kept, 30u) << left << " files left";
  }

  fs::remove(drive_e);
  fs::remove_all(home);
}

TEST(WindowsConsole, PauseEndsAtOnceWhenStandardInputIsAtItsEnd) {
  SKIP_UNLESS_WINDOWS();
  struct Case { const char* name; std::vector<std::string> options; std::optional<std::string> input; };
  const Case cases[] = {
      {"empty pipe", {}, std::string()},
      {"CR LF line", {}, std::string("\r\n")},
      {"no standard input at all", {"--no-stdin"}, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "jobs.txt", "");
    RunOutput run = launch(dir, "kelvane jobs.txt -pause", c.options, c.input);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, reading + "Press enter exit\n") << c.name;
  }
}

TEST(WindowsFiles, ReadOnlyAttributeTravelsWithTheCopyAndRefusesTheNextOverwrite) {
  SKIP_UNLESS_WINDOWS();
  if (::geteuid() == 0) GTEST_SKIP() << "Wine lets root overwrite read-only files";
  TempDir dir;
  write_file(dir / "src/ro.txt", "first");
  write_file(dir / "dst/gone.txt", "only in the target");
  remove_write_permission(dir / "src/ro.txt");  // Wine shows this as the read-only attribute
  remove_write_permission(dir / "dst/gone.txt");
  set_mtime_ns(dir / "src/ro.txt", 1700000000000000000);
  const std::string config = "src | dst | **/* | +add | +update | +delete\n";
  const std::string options = "+add | +update | +delete";

  JobRun first = run_jobs(dir, config);
  EXPECT_EQ(without_cost(first.run.out), reading + job_header("src", 1, "dst", 1, "**/*", options) + "delete\t" +
                                             joined("dst", "gone.txt") + "\nadd\t" + joined("dst", "ro.txt") + "\n" +
                                             job_footer(1, 1, 0, 0, 0));
  EXPECT_EQ(first.run.err, "");
  EXPECT_NE(attributes_of(dir.path(), "dst\\ro.txt") & read_only_attribute, 0u);
  EXPECT_EQ(describe_tree(dir / "dst"), "f ro.txt=first\n");

  set_mtime_ns(dir / "src/ro.txt", 1700000000000000100);
  JobRun second = run_jobs(dir, config);
  const std::string error =
      "update failed on " + joined("dst", "ro.txt") + ": " + os_error_detail(5, "PermissionDenied") + "\n";
  EXPECT_EQ(second.run.err, error);
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 1, "dst", 1, "**/*", options) +
                                              job_footer(0, 0, 0, 0, 1));
  EXPECT_EQ(describe_tree(dir / "dst"), "f ro.txt=first\n");
}

// The 8.3 short name the volume gave the file at path (below dir).
std::string short_name_of(const fs::path& dir, const std::string& path) {
  RunOutput run = run_program_at(helper_program(), {.cwd = dir, .arguments = {"shortname", path}});
  if (run.status != 0) throw std::runtime_error("no short name for " + path + ": " + run.err);
  return run.out;
}

TEST(WindowsNames, AShortNameIsNeverASpellingOfTheLongName) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  write_file(dir / "dst/longfilename.txt", "the target's own");
  set_mtime_ns(dir / "dst/longfilename.txt", 1600000000000000000);
  const std::string alias = short_name_of(dir.path(), "dst\\longfilename.txt");
  if (alias == "longfilename.txt") GTEST_SKIP() << "the drive gives no short names";
  // A file of the source's own whose name is the target file's short name.
  write_file(dir / "src" / alias, "another file");
  set_mtime_ns(dir / "src" / alias, 1700000000000000000);
  const std::string refused = "add failed on " + joined("dst", alias) +
                              ": Error { kind: AlreadyExists, message: \"the target's file system takes this name "
                              "for another file\" }\n";
  for (const char* options : {"+add | +update | dry-run", "+add | +update"}) {
    JobRun run = run_jobs(dir, std::string("src | dst | **/* | ") + options + "\n");
    EXPECT_EQ(without_cost(run.run.out),
              reading + job_header("src", 1, "dst", 1, "**/*", options) + job_footer(0, 0, 0, 0, 1))
        << options;
    EXPECT_EQ(run.run.err, refused) << options;
    EXPECT_EQ(describe_tree(dir / "dst"), "f longfilename.txt=the target's own\n") << options;
  }
  // A mirror deletes the file the source lacks; the name is free for the
  // next run.
  const std::string mirror = "+add | +update | +delete";
  JobRun deleting = run_jobs(dir, "src | dst | **/* | " + mirror + "\n");
  EXPECT_EQ(deleting.run.err, refused);
  EXPECT_EQ(without_cost(deleting.run.out), reading + job_header("src", 1, "dst", 1, "**/*", mirror) + "delete\t" +
                                                joined("dst", "longfilename.txt") + "\n" + job_footer(0, 1, 0, 0, 1));
  JobRun adding = run_jobs(dir, "src | dst | **/* | " + mirror + "\n");
  EXPECT_EQ(adding.run.err, "");
  EXPECT_EQ(without_cost(adding.run.out), reading + job_header("src", 1, "dst", 0, "**/*", mirror) + "add\t" +
                                              joined("dst", alias) + "\n" + job_footer(1, 0, 0, 0, 0));
  EXPECT_EQ(describe_tree(dir / "dst"), "f " + alias + "=another file\n");
}

const std::string taken_by_another =
    ": Error { kind: AlreadyExists, message: \"the target's file system takes this name for another file\" }\n";

TEST(WindowsNames, ASourceFolderNamedLikeATargetFoldersShortNameIsRefused) {
  SKIP_UNLESS_WINDOWS();
  // A source folder whose name is the short name of a target folder named
  // otherwise: its file is another file than the one the target reaches
  // that way, and is never written over it. A mirror deletes the target's
  // file the source lacks, and the name is free for the next run.
  for (const char* options : {"+add | +update | +replace | dry-run", "+add | +update | +replace",
                              "+add | +update | +delete"}) {
    TempDir dir;
    write_file(dir / "dst/longfoldername/x.txt", "the target's own");
    set_mtime_ns(dir / "dst/longfoldername/x.txt", 1600000000000000000);
    const std::string alias = short_name_of(dir.path(), "dst\\longfoldername");
    if (alias == "longfoldername") GTEST_SKIP() << "the drive gives no short names";
    write_file(dir / "src" / alias / "x.txt", "another file");
    set_mtime_ns(dir / "src" / alias / "x.txt", 1700000000000000000);
    const std::string refused = "add failed on " + joined("dst", alias + "/x.txt") + taken_by_another;
    const bool mirror = std::string(options).find("+delete") != std::string::npos;
    for (int round = 1; round <= 2; ++round) {
      const std::string label = std::string(options) + ", run " + std::to_string(round);
      JobRun run = run_jobs(dir, std::string("src | dst | **/* | ") + options + "\n");
      if (!mirror) {
        EXPECT_EQ(without_cost(run.run.out),
                  reading + job_header("src", 1, "dst", 1, "**/*", options) + job_footer(0, 0, 0, 0, 1))
            << label;
        EXPECT_EQ(run.run.err, refused) << label;
        EXPECT_EQ(describe_tree(dir / "dst"), "d longfoldername\nf longfoldername/x.txt=the target's own\n") << label;
      } else if (round == 1) {
        EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 1, "dst", 1, "**/*", options) + "delete\t" +
                                                  joined("dst", "longfoldername/x.txt") + "\n" + job_footer(0, 1, 0, 0, 1))
            << label;
        EXPECT_EQ(run.run.err, refused) << label;
        EXPECT_EQ(describe_tree(dir / "dst"), "") << label;
      } else {
        EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 1, "dst", 0, "**/*", options) + "add\t" +
                                                  joined("dst", alias + "/x.txt") + "\n" + job_footer(1, 0, 0, 0, 0))
            << label;
        EXPECT_EQ(run.run.err, "") << label;
        EXPECT_EQ(describe_tree(dir / "dst"), "d " + alias + "\nf " + alias + "/x.txt=another file\n") << label;
      }
    }
  }
}

TEST(WindowsNames, LettersOnAnExfatShareFoldAsTheVolumeFoldsThem) {
  SKIP_UNLESS_WINDOWS();
  // run_e2e.sh shares an exFAT volume with Wine as \\localhost\exfat.
  // Deseret letters, which Unicode pairs and exFAT keeps apart, are two
  // files from the first run on; Greek final sigma, which the names' table
  // keeps apart (NTFS does) and exFAT folds with sigma, is one name there:
  // the later twin is refused, run after run, and never written over the
  // first one's copy.
  const char* folder = std::getenv("KELVANE_E2E_SHARE");
  const char* share = std::getenv("KELVANE_E2E_SHARE_NAME");
  if (!folder || !*folder || !share || !*share)
    GTEST_SKIP() << "no share of an exFAT volume (run_e2e.sh makes one under Wine as root)";
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool one_name;
  };
  const Case cases[] = {
      {"Deseret", "\xf0\x90\x90\x80x.txt", "\xf0\x90\x90\xa8x.txt", false},      // 𐐀x.txt 𐐨x.txt
      {"final sigma", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82.txt", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83.txt", true},  // οδος οδοσ
  };
  const std::string options = "+add | +update | +replace";
  for (const Case& c : cases) {
    TempDir dir;
    const std::string below = "t-" + std::to_string(::getpid()) + "-" + (c.one_name ? "sigma" : "deseret");
    const fs::path on_linux = fs::path(folder) / below;
    const std::string target = std::string(share) + "\\" + below;
    write_file(dir / "src" / c.first, "the first");
    write_file(dir / "src" / c.second, "the second one");
    set_mtime_ns(dir / "src" / c.first, 1600000000000000000);
    set_mtime_ns(dir / "src" / c.second, 1600000000000000000);
    for (int round = 1; round <= 2; ++round) {
      const std::string label = std::string(c.name) + ", run " + std::to_string(round);
      JobRun run = run_jobs(dir, "src | " + target + " | **/* | " + options + "\n");
      const std::size_t held = round == 1 ? 0 : c.one_name ? 1 : 2;
      std::string lines;
      if (round == 1) {
        lines = "add\t" + joined(target, c.first) + "\n";
        if (!c.one_name) lines += "add\t" + joined(target, c.second) + "\n";
      } else {
        lines = "replace\t" + joined(target, c.first) + "\n";
        if (!c.one_name) lines += "replace\t" + joined(target, c.second) + "\n";
      }
      const int adds = round == 1 ? (c.one_name ? 1 : 2) : 0, replaces = round == 1 ? 0 : (c.one_name ? 1 : 2);
      EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 2, target, held, "**/*", options) + lines +
                                                job_footer(adds, 0, 0, replaces, c.one_name ? 1 : 0))
          << label;
      EXPECT_EQ(run.run.err, c.one_name ? "add failed on " + joined(target, c.second) + taken_by_another : "") << label;
      EXPECT_EQ(read_file(on_linux / c.first), "the first") << label;
      if (!c.one_name) {
        EXPECT_EQ(read_file(on_linux / c.second), "the second one") << label;
      }
    }
    fs::remove_all(on_linux);
  }
}

TEST(WindowsNames, ARespellingKilledBetweenItsTwoRenamesIsFinishedByTheNextRun) {
  SKIP_UNLESS_WINDOWS();
  // Wine keeps the old spelling for a rename between spellings, so the
  // program renames through a name of its own. Wine's server makes every
  // rename; strace fails its renames from the second on (the program's way
  // back too), which leaves the folder under that name as a run killed
  // between the two renames would. (Killed, the server leaves Wine's helper
  // programs behind, holding the test's pipes.) The next run gives it the
  // source's spelling: nothing is copied again, nothing deleted.
  const std::optional<fs::path> strace = find_tool("strace");
  const std::optional<fs::path> wine = find_tool("wine");
  if (!strace || !wine || !find_tool("wineserver")) GTEST_SKIP() << "needs strace, wine and wineserver";
  TempDir dir;
  write_file(dir / "src/docs/a.txt", "a");
  write_file(dir / "src/docs/sub/b.txt", "b");
  set_mtime_ns(dir / "src/docs/a.txt", 1600000000000000000);
  set_mtime_ns(dir / "src/docs/sub/b.txt", 1600000000000000000);
  const std::string options = "+add | +update | +delete";
  const std::string config = "src | dst | **/* | " + options + "\n";
  JobRun copied = run_jobs(dir, config);
  ASSERT_EQ(copied.run.err, "");
  fs::rename(dir / "src/docs", dir / "src/Docs");
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  // A server of its own for the failing run, traced from its start; the
  // lasting one, with its helper programs off every test's pipes, after.
  const ToolRun failed = run_tool(
      {"/bin/sh", "-c",
       "wineserver -k; wineserver -w; cd " + quoted(dir.path().string()) + " && exec " + quoted(strace->string()) +
           " -f -qq -o /dev/null -e trace=rename,renameat,renameat2"
           " -e inject=rename,renameat,renameat2:error=EIO:when=2+ " +
           quoted(wine->string()) + " " + quoted(program_path().string()) + " jobs.txt"});
  const ToolRun restarted = run_tool(
      {"/bin/sh", "-c",
       "wineserver -w; wineserver -p </dev/null >/dev/null 2>&1; wine cmd /c exit </dev/null >/dev/null 2>&1"});
  EXPECT_EQ(restarted.status, 0) << restarted.output;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "dst")) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << failed.output;
  const std::string& halfway = names.front();
  ASSERT_TRUE(halfway.rfind(".kelvane.", 0) == 0 && halfway.size() == 29 && halfway.substr(25) == ".ren")
      << halfway << "\n" << failed.output;
  EXPECT_EQ(describe_tree(dir / "dst"), "d " + halfway + "\nd " + halfway + "/sub\nf " + halfway + "/a.txt=a\nf " +
                                            halfway + "/sub/b.txt=b\n");
  for (int round = 1; round <= 2; ++round) {
    JobRun run = run_jobs(dir, config);
    EXPECT_EQ(run.run.err, "") << round;
    EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 2, "dst", 2, "**/*", options) +
                                             job_footer(0, 0, 0, 0, 0))
        << round;
    EXPECT_EQ(describe_tree(dir / "dst"), "d Docs\nd Docs/sub\nf Docs/a.txt=a\nf Docs/sub/b.txt=b\n") << round;
  }
}

TEST(WindowsFiles, ReadOnlyFilesAreDeletedInTheModeThatIgnoresTheAttribute) {
  SKIP_UNLESS_WINDOWS();
  GTEST_SKIP() << "Wine lacks that deletion mode (FileDispositionInfoEx answers error 87), so only the fallback "
                  "that clears the attribute first runs there; it is what the read-only deletions above test";
}

TEST(WindowsFiles, AReadOnlyFileNamedLikeAnOldTemporaryIsAUsersFile) {
  SKIP_UNLESS_WINDOWS();
  // Copies name their temporaries otherwise now; a file of the old form
  // may be anyone's, and is listed and left alone like any other.
  TempDir dir;
  write_file(dir / "src/a.txt", "new");
  write_file(dir / "dst/a.txt", "old");
  write_file(dir / "dst/.a.txt.kelvane-tmp", "half");
  remove_write_permission(dir / "dst/.a.txt.kelvane-tmp");
  set_mtime_ns(dir / "src/a.txt", 1700000000000000100);
  set_mtime_ns(dir / "dst/a.txt", 1700000000000000000);
  JobRun run = run_jobs(dir, "src | dst | **/* | +update\n");
  EXPECT_EQ(run.run.err, "");
  EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 1, "dst", 2, "**/*", "+update") + "update\t" +
                                           joined("dst", "a.txt") + "\n" + job_footer(0, 0, 1, 0, 0));
  EXPECT_EQ(describe_tree(dir / "dst"), "f .a.txt.kelvane-tmp=half\nf a.txt=new\n");
}

TEST(WindowsFiles, FilesHeldOpenByAnotherProgramAreBusy) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  write_file(dir / "src/a.txt", "new");
  write_file(dir / "src/new.txt", "n");
  write_file(dir / "dst/a.txt", "old");
  write_file(dir / "dst/sub/x.txt", "x");
  set_mtime_ns(dir / "src/a.txt", 1700000000000000100);
  set_mtime_ns(dir / "dst/a.txt", 1700000000000000000);
  write_file(dir / "jobs.txt", "src | dst | **/* | +add | +update | +delete\n");
  RunOutput run = launch(dir, "kelvane jobs.txt",
                         {"--hold", "dst\\a.txt", "--hold", "src\\new.txt", "--hold", "dst\\sub\\x.txt"});
  const std::string busy = os_error_detail(32, "ResourceBusy");
  EXPECT_EQ(run.err, "update failed on " + joined("dst", "a.txt") + ": " + busy + "\n" + "add failed on " +
                         joined("dst", "new.txt") + ": " + busy + "\n" + "delete failed on " +
                         joined("dst", "sub/x.txt") + " : " + busy + "\n");
  EXPECT_EQ(without_cost(run.out),
            reading + job_header("src", 2, "dst", 2, "**/*", "+add | +update | +delete") + job_footer(0, 0, 0, 0, 3));
  // Nothing half done: no temporary left, the held files and their folder stay.
  EXPECT_EQ(describe_tree(dir / "dst"), "d sub\nf a.txt=old\nf sub/x.txt=x\n");

  RunOutput held_config = launch(dir, "kelvane jobs.txt", {"--hold", "jobs.txt"});
  EXPECT_EQ(held_config.out, "# Reading jobs from jobs.txt, failed: " + system_message(32) + " (os error 32)\n");
}

TEST(WindowsFiles, ALogAnotherProgramHoldsWithoutSharingLeavesTheRunToTheConsole) {
  SKIP_UNLESS_WINDOWS();
  // A log viewer, an indexer or a backup agent holding the log is no other
  // run of the configuration: the jobs run, with console output only.
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "jobs.txt", "src | dst | **/* | +add\n");
  write_file(dir / "jobs.log", "the last run's log\n");
  RunOutput run = launch(dir, "kelvane jobs.txt", {"--hold", "jobs.log"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(without_cost(run.out), reading + job_header("src", 1, "dst", 0, "**/*", "+add") + "add\t" +
                                       joined("dst", "a.txt") + "\n" + job_footer(1, 0, 0, 0, 0));
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "a");
  EXPECT_EQ(read_file(dir / "jobs.log"), "the last run's log\n");
}

TEST(WindowsFiles, ACopyThatAViewerHoldsSharingDeleteIsUpdated) {
  SKIP_UNLESS_WINDOWS();
  // A plain rename over a file that another program holds open is refused
  // even where it shares delete; the copy goes over it by a rename with
  // POSIX semantics, or where the system has none (Wine, older Windows) by
  // renaming the old one aside first: the copy through handles and the
  // system's copy (a file of 16 MiB or more) alike.
  struct Case { const char* name; std::string content; };
  const Case cases[] = {
      {"a small file", "new"},
      {"a file the system copies", std::string((16u << 20) + 1, 'n')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "src/a.txt", c.content);
    write_file(dir / "dst/a.txt", "old");
    set_mtime_ns(dir / "src/a.txt", 1700000000000000100);
    set_mtime_ns(dir / "dst/a.txt", 1700000000000000000);
    write_file(dir / "jobs.txt", "src | dst | **/* | +update\n");
    RunOutput run = launch(dir, "kelvane jobs.txt", {"--hold-shared", "dst\\a.txt"});
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(without_cost(run.out), reading + job_header("src", 1, "dst", 1, "**/*", "+update") + "update\t" +
                                         joined("dst", "a.txt") + "\n" + job_footer(0, 0, 1, 0, 0))
        << c.name;
    // The old one went once the viewer let go: nothing but the copy is left
    // (compared whole, shown only by its length).
    const std::string tree = describe_tree(dir / "dst");
    EXPECT_TRUE(tree == "f a.txt=" + c.content + "\n") << c.name << ": " << tree.size() << " bytes";
  }
}

TEST(WindowsFiles, ByteRangeLocksAreBusyToo) {
  SKIP_UNLESS_WINDOWS();
  GTEST_SKIP() << "Wine does not enforce another process's byte-range locks on reads or copies; "
                  "the number 33 is checked in the Windows platform tests";
}

TEST(WindowsErrors, FailuresShowTheSystemNumberKindAndText) {
  SKIP_UNLESS_WINDOWS();
  struct Case { const char* name; const char* config; std::vector<const char*> source_files; std::vector<const char*> target_files; std::string error; };
  const Case cases[] = {
      {"invalid name", "src | dst<1 | **/* | +add\n", {"src/a.txt"}, {},
       "create dir dst<1 failed: " + os_error_detail(123, "InvalidFilename")},
      {"file where a folder is needed", "src | dst | **/* | +add\n", {"src/x/y.txt"}, {"dst/x"},
       "create dir " + joined("dst", "x") + " failed: " + os_error_detail(183, "AlreadyExists")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* file : c.source_files) write_file(dir / file, "s");
    for (const char* file : c.target_files) write_file(dir / file, "t");
    JobRun run = run_jobs(dir, c.config);
    EXPECT_EQ(run.run.err, c.error + "\n") << c.name;
    EXPECT_NE(run.log.find("error\t" + c.error + "\n"), std::string::npos) << c.name << "\n" << run.log;
  }
}

TEST(WindowsConfiguration, ReadFailuresShowTheSystemText) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  fs::create_directories(dir / "folder.txt");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"folder.txt", "missing\\jobs.txt", "Q:\\jobs.txt"}});
  EXPECT_EQ(run.status, 0);
  const std::string out = run.out;
  // A folder is no file: access denied. A missing folder or drive is a
  // missing file, whose template cannot be written there either.
  EXPECT_TRUE(like(out, "# Reading jobs from folder.txt, failed: " + system_message(5) +
                            " (os error 5)\n"
                            "# Reading jobs from missing\\jobs.txt{*}\n"
                            "# Reading jobs from Q:\\jobs.txt{*}\n"))
      << out;
  EXPECT_EQ(out.find("missing\\jobs.txt, failed: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Q:\\jobs.txt, failed: "), std::string::npos) << out;
  EXPECT_FALSE(kelvane::testing::exists(dir / "missing"));
}

TEST(WindowsPaths, LongPathsAreScannedCopiedComparedAndDeleted) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  // node_modules nesting far past 260 characters, below the root and in full.
  // Wine does not enforce that limit as Windows does, so this runs the long
  // forms the program gives the system; the Windows platform tests check
  // those forms themselves.
  std::string deep;
  while (deep.size() < 300) deep += "node_modules/pkg-中文-0123456789/";
  const std::string file_a = deep + "index.js";
  // A name too long to take the temporary's additions (255 units at most).
  const std::string file_b = deep + std::string(240, 'n') + ".json";
  write_file(dir / ("src/" + file_a), "a");
  write_file(dir / ("src/" + file_b), "b");
  set_mtime_ns(dir / ("src/" + file_a), 1700000000000000000);
  const std::string config = "src/ | out/dst | **/* | +add | +update | +delete\n";
  const std::string options = "+add | +update | +delete";

  JobRun added = run_jobs(dir, config);
  EXPECT_EQ(without_cost(added.run.out), reading + job_header("src/", 2, "out/dst", 0, "**/*", options) + "add\t" +
                                             joined("out/dst", file_a) + "\nadd\t" + joined("out/dst", file_b) +
                                             "\n" + job_footer(2, 0, 0, 0, 0));
  EXPECT_EQ(added.run.err, "");
  EXPECT_EQ(read_file(dir / ("out/dst/" + file_a)), "a");
  EXPECT_EQ(read_file(dir / ("out/dst/" + file_b)), "b");
  EXPECT_EQ(mtime_ns(dir / ("out/dst/" + file_a)), 1700000000000000000);

  write_file(dir / ("src/" + file_a), "a2");
  set_mtime_ns(dir / ("src/" + file_a), 1700000000000000100);
  fs::remove(dir / ("src/" + file_b));
  JobRun updated = run_jobs(dir, config);
  EXPECT_EQ(without_cost(updated.run.out), reading + job_header("src/", 1, "out/dst", 2, "**/*", options) + "update\t" +
                                               joined("out/dst", file_a) + "\ndelete\t" +
                                               joined("out/dst", file_b) + "\n" + job_footer(0, 1, 1, 0, 0));
  EXPECT_EQ(read_file(dir / ("out/dst/" + file_a)), "a2");

  // (A file both keep: a source with none deletes nothing.)
  fs::remove(dir / ("src/" + file_a));
  for (const char* folder : {"src/", "out/dst/"}) {
    write_file(dir / (std::string(folder) + "keep.txt"), "k");
    set_mtime_ns(dir / (std::string(folder) + "keep.txt"), 1700000000000000000);
  }
  JobRun emptied = run_jobs(dir, config);
  EXPECT_EQ(without_cost(emptied.run.out), reading + job_header("src/", 1, "out/dst", 2, "**/*", options) + "delete\t" +
                                               joined("out/dst", file_a) + "\n" + job_footer(0, 1, 0, 0, 0));
  // Every emptied folder is pruned, up to the target root, written with "/".
  EXPECT_EQ(describe_tree(dir / "out"), "d dst\nf dst/keep.txt=k\n");
}

TEST(WindowsScan, FolderLinksAreNotEnteredAndARootLinkIsFollowed) {
  SKIP_UNLESS_WINDOWS();
  TempDir dir;
  write_file(dir / "real/a.txt", "a");
  write_file(dir / "real/sub/b.txt", "b");
  write_file(dir / "outside/secret.txt", "s");
  // Wine shows these Linux links as reparse points without a tag.
  fs::create_directory_symlink("../outside", dir / "real/link_to_dir");
  fs::create_directory_symlink("../../outside", dir / "real/sub/deeper_link");
  fs::create_directory_symlink("real", dir / "root_link");
  JobRun run = run_jobs(dir, "root_link | dst | **/* | +add\n");
  EXPECT_EQ(without_cost(run.run.out), reading + job_header("root_link", 2, "dst", 0, "**/*", "+add") + "add\t" +
                                           joined("dst", "a.txt") + "\nadd\t" + joined("dst", "sub/b.txt") + "\n" +
                                           job_footer(2, 0, 0, 0, 0));
}

TEST(WindowsScan, SymbolicLinksAndJunctionsMadeByWindows) {
  SKIP_UNLESS_WINDOWS();
  GTEST_SKIP() << "Wine cannot make them: CreateSymbolicLinkW is a stub that creates nothing, a junction "
                  "fails with error 50, and a Linux link to a file shows as a regular file";
}

TEST(WindowsTimes, LastWriteTimesAreComparedInWholeTicks) {
  SKIP_UNLESS_WINDOWS();
  struct Case { const char* strategy; std::int64_t source_ns; std::int64_t target_ns; const char* action; };
  constexpr std::int64_t t = 1700000000000000000;
  const Case cases[] = {
      {"+update", t + 100, t, "update"},      // one tick newer
      {"+update", t + 99, t, nullptr},        // the same tick
      {"+replace", t + 99, t, "replace"},     // the same tick is not newer
      {"+update", t, t + 100, nullptr},
      {"+replace", t, t + 100, "replace"},
      {"+update", -500000000, -1000000000, "update"},  // before 1970
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "src/f.txt", "new");
    write_file(dir / "dst/f.txt", "old");
    set_mtime_ns(dir / "src/f.txt", c.source_ns);
    set_mtime_ns(dir / "dst/f.txt", c.target_ns);
    JobRun run = run_jobs(dir, std::string("src | dst | **/* | ") + c.strategy + "\n");
    const std::string tag = std::string(c.strategy) + " " + std::to_string(c.source_ns) + " " + std::to_string(c.target_ns);
    const std::string action = c.action ? std::string(c.action) + "\t" + joined("dst", "f.txt") + "\n" : "";
    const bool is_update = c.action && std::string(c.action) == "update";
    EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 1, "dst", 1, "**/*", c.strategy) + action +
                                             job_footer(0, 0, is_update, c.action && !is_update, 0))
        << tag;
    EXPECT_EQ(read_file(dir / "dst/f.txt"), c.action ? "new" : "old") << tag;
    // The copy carries the time to the tick.
    if (c.action) {
      EXPECT_EQ(mtime_ns(dir / "dst/f.txt"), c.source_ns / 100 * 100) << tag;
    }
  }
}

TEST(WindowsClock, PlaceholdersUseTheLocalTimeOfTheTimeZone) {
  SKIP_UNLESS_WINDOWS();
  // Wine takes the zone from TZ. The C runtime's localtime misreads a TZ
  // like this one and would give UTC; the system's local time is 8 hours
  // ahead of UTC, without daylight saving.
  const char* saved = std::getenv("TZ");
  std::string saved_tz = saved ? saved : "";
  setenv("TZ", "Asia/Shanghai", 1);
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  const auto shanghai_hour = [] {
    std::time_t now = std::time(nullptr) + 8 * 3600;
    std::tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H", &parts);
    return std::string(text);
  };
  std::string before = shanghai_hour();
  JobRun run = run_jobs(dir, "src | out/%Y-%m-%d_%H | **/* | +add\n");
  std::string after = shanghai_hour();
  if (saved) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
  EXPECT_EQ(run.run.err, "");
  bool found = kelvane::testing::exists(dir / ("out/" + before + "/a.txt")) ||
               kelvane::testing::exists(dir / ("out/" + after + "/a.txt"));
  EXPECT_TRUE(found) << before << "\n" << describe_tree(dir / "out");
}

}  // namespace
}  // namespace kelvane::testing
