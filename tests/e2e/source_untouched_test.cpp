// The source tree is only ever read: every strategy, real and rehearsed,
// over a source tree with every kind of entry, leaves it the same byte for
// byte and time for time (change times included, which any write, rename,
// new permission or new time would move); a rehearsal leaves the target the
// same too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/job_runs.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t t0 = 1700000000123456789;

void put(const fs::path& path, const std::string& content, std::int64_t time, fs::perms mode = fs::perms(0644)) {
  write_file(path, content);
  fs::permissions(path, mode);
  set_mtime_ns(path, time);
}

// The source: files of every mode and of odd times, hidden and deep ones, a
// large one, folders empty and full, links, a pipe, a name that is not
// UTF-8, and names that are files here and folders in the target.
void make_source(const fs::path& src) {
  std::string large;
  for (int i = 0; large.size() < (1 << 20); ++i) large += std::to_string(i * 7919) + ",";
  put(src / "a.txt", "alpha", t0 + 100);
  put(src / "same.txt", "same", t0);
  put(src / "older.txt", "older in the source", t0 - 100);
  put(src / "read_only.txt", "read only", t0 + 100, fs::perms(0444));
  put(src / "run.sh", "#!/bin/sh\n", t0, fs::perms(0755));
  put(src / "private.txt", "mine", t0, fs::perms(0600));
  put(src / "sub/deep/x/y/z.txt", "deep", t0);
  put(src / ".hidden/h.txt", "hidden", t0);
  put(src / "large.bin", large, t0 + 1);
  put(src / "before_1970.txt", "old", -1);
  put(src / "far_future.txt", "future", 7258118400000000000);
  put(src / "bad\xFF.txt", "not UTF-8", t0);
  put(src / "x", "a file here, a folder there", t0 + 100);
  put(src / "y/inner.txt", "a folder here, a file there", t0 + 100);
  fs::create_directories(src / "empty");
  fs::create_symlink("a.txt", src / "link_to_file");
  fs::create_symlink("sub", src / "link_to_folder");
  fs::create_symlink("../outside", src / "link_outside");
  if (::mkfifo((src / "pipe").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  // Folders' own times last, after their entries were made.
  for (const char* folder : {"sub/deep/x/y", "sub/deep/x", "sub/deep", "sub", ".hidden", "y", "empty"})
    set_mtime_ns(src / folder, t0 - 5000);
}

// A target that makes every switch act: files older, newer and as old as
// the source's, files only the target has, a read-only one, and a folder
// and a file standing where the source has the other.
void make_target(const fs::path& dst) {
  put(dst / "a.txt", "old alpha", t0);
  put(dst / "same.txt", "same", t0);
  put(dst / "older.txt", "newer in the target", t0);
  put(dst / "read_only.txt", "locked", t0, fs::perms(0444));
  put(dst / "only_here.txt", "only in the target", t0);
  put(dst / "gone/deep/t.txt", "only in the target, deep", t0);
  put(dst / "x/inner", "in a folder named like a source file", t0);
  put(dst / "y", "a file named like a source folder", t0);
}

struct Switches {
  bool add, del, update, replace;
  std::string options() const {
    std::string out;
    for (auto [on, word] : {std::pair{add, "add"}, {del, "delete"}, {update, "update"}, {replace, "replace"}})
      out += std::string(" | ") + (on ? "+" : "-") + word;
    return out;
  }
};

std::vector<Switches> every_strategy() {
  std::vector<Switches> out;
  for (int bits = 0; bits < 16; ++bits) out.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
  return out;
}

TEST(SourceUntouched, EveryStrategyRealAndRehearsed) {
  if (expect_windows()) GTEST_SKIP() << "the source holds a pipe and links, which Wine does not show alike";
  enum class Mode { real, dry_run_switch, dry_run_option };
  const std::vector<Switches> strategies = every_strategy();
  for (Mode mode : {Mode::real, Mode::dry_run_switch, Mode::dry_run_option}) {
    const char* mode_name = mode == Mode::real ? "real" : mode == Mode::dry_run_switch ? "-dry-run" : "dry-run option";
    TempDir dir;
    make_source(dir / "tree/src");
    const std::string source_before = snapshot(dir / "tree");
    std::string config;
    std::vector<std::string> targets_before;
    for (std::size_t i = 0; i < strategies.size(); ++i) {
      const std::string target = "dst" + std::to_string(i);
      make_target(dir / target);
      targets_before.push_back(snapshot(dir / target));
      config += "tree/src | " + target + " | !**/.git/** | **/*" + strategies[i].options() +
                (mode == Mode::dry_run_option ? " | dry-run" : "") + "\n";
    }
    JobRun run = run_jobs(dir, config, mode == Mode::dry_run_switch ? std::vector<std::string>{"-dry-run"}
                                                                    : std::vector<std::string>{});
    EXPECT_EQ(run.run.status, 0) << mode_name;
    EXPECT_EQ(first_difference(snapshot(dir / "tree"), source_before), "") << mode_name;

    for (std::size_t i = 0; i < strategies.size(); ++i) {
      const Switches& s = strategies[i];
      const std::string tag = std::string(mode_name) + ", job " + std::to_string(i) + s.options();
      const std::string target = "dst" + std::to_string(i);
      // The job did what its switches say, so the source was read for every kind of action.
      const auto acted = [&](const char* action, const char* path) {
        return run.run.out.find(std::string(action) + "\t" + joined(target, path) + "\n") != std::string::npos;
      };
      EXPECT_EQ(acted("add", "sub/deep/x/y/z.txt"), s.add) << tag;
      EXPECT_EQ(acted("delete", "gone/deep/t.txt"), s.del) << tag;
      EXPECT_EQ(acted("update", "a.txt"), s.update) << tag;
      EXPECT_EQ(acted("replace", "older.txt"), s.replace) << tag;
      if (mode == Mode::real) {
        EXPECT_EQ(read_file(dir / target / "a.txt"), s.update ? "alpha" : "old alpha") << tag;
        EXPECT_EQ(kelvane::testing::exists(dir / target / "only_here.txt"), !s.del) << tag;
      } else {
        EXPECT_EQ(first_difference(snapshot(dir / target), targets_before[i]), "") << tag;
      }
    }
    if (mode != Mode::real) {
      EXPECT_EQ(run.run.err, "") << mode_name;
    }
  }
}

TEST(SourceUntouched, TargetFilesThatShareTheSourceFilesData) {
  // Hard links, as snapshot tools leave them: a target file that is the
  // source file under another name. Overwriting it in place would write the
  // source; the copy must put a new file in its place instead. (A shared
  // file's change time moves with any of its names, so this compares the
  // data, the mode and the modification time.)
  const auto source_state = [](const fs::path& src) {
    std::string out;
    for (const char* name : {"shared.txt", "alias_source.txt"}) {
      struct stat st;
      ::lstat((src / name).c_str(), &st);
      out += std::string(name) + " mode " + std::to_string(st.st_mode) + " mtime " + std::to_string(mtime_ns(src / name)) +
             " = " + read_file(src / name) + "\n";
    }
    return out;
  };
  for (bool dry_run : {false, true}) {
    TempDir dir;
    std::string large;
    for (int i = 0; large.size() < (1 << 20); ++i) large += std::to_string(i) + "\n";
    put(dir / "src/shared.txt", large, t0);
    put(dir / "src/alias_source.txt", "aliased", t0);
    fs::create_directories(dir / "dst");
    fs::create_hard_link(dir / "src/shared.txt", dir / "dst/shared.txt");
    fs::create_hard_link(dir / "src/alias_source.txt", dir / "dst/alias_only_here.txt");
    const std::string before = source_state(dir / "src");
    JobRun run = run_jobs(dir, "src | dst | **/* | +add | +delete | +update | +replace\n",
                          dry_run ? std::vector<std::string>{"-dry-run"} : std::vector<std::string>{});
    const std::string strategy = std::string("+add | +delete | +update | +replace") + (dry_run ? " | dry-run" : "");
    EXPECT_EQ(without_cost(run.run.out),
              "# Reading jobs from jobs.txt\n" + job_header("src", 2, "dst", 2, "**/*", strategy) + "delete\t" +
                  joined("dst", "alias_only_here.txt") + "\n" + "add\t" + joined("dst", "alias_source.txt") +
                  "\n" + "replace\t" + joined("dst", "shared.txt") + "\n" + job_footer(1, 1, 0, 1, 0))
        << (dry_run ? "dry run" : "real run");
    EXPECT_EQ(source_state(dir / "src"), before) << (dry_run ? "dry run" : "real run");
    EXPECT_TRUE(read_file(dir / "src/shared.txt") == large) << (dry_run ? "dry run" : "real run");
    EXPECT_TRUE(read_file(dir / "dst/shared.txt") == large) << (dry_run ? "dry run" : "real run");
  }
}

}  // namespace
}  // namespace kelvane::testing
