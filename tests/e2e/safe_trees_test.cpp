// Whole jobs in trees that reach each other and in a crowded process: the
// other root met through a bind mount, a deep tree under a low descriptor
// limit, a sibling run's live temporary, and two runs of one configuration
// at once. The runs are an ordinary user's where root would mask a fault.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <thread>

#include "e2e/job_runs.h"
#include "support/fuse_volume.h"
#include "support/skipped_rows.h"
#include "support/system_tool.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string reading = "# Reading jobs from jobs.txt\n";

// A folder shown at a second place for as long as this lives.
class BindMount {
 public:
  BindMount(const fs::path& folder, const fs::path& at) : at_(at) {
    mounted_ = ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) why_not_ = std::strerror(errno);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

std::string skip_reason(const BindMount& mount) { return "mounting is not allowed here (" + mount.why_not() + ")"; }

// A temporary of a copy that was killed: the form every copy's temporary
// has, owned by the user, held by no one.
const char* const dead_temporary = ".kelvane.0123456789abcdef.tmp";

TEST(OtherRoot, ASourceReachedThroughABindMountOfItsParentInTheTargetIsLeftOut) {
  if (expect_windows()) GTEST_SKIP() << "Wine runs as an ordinary user, who may not mount";
  // data/src is the source; data itself is mounted at t/m, so the target's
  // walk meets the source at t/m/src, which no path of the job names.
  TempDir dir;
  write_file(dir / "data/src/docs/thesis.txt", "years of work");
  write_file(dir / "data/src/docs" / dead_temporary, "a killed copy's, in the source");
  write_file(dir / "data/notes.txt", "beside the source");
  write_file(dir / "t/stale.txt", "stale");
  fs::create_directories(dir / "t/m");
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  BindMount mount(dir / "data", dir / "t/m");
  if (!mount.mounted()) GTEST_SKIP() << skip_reason(mount);
  const std::string source_before = snapshot(dir / "data/src");
  const std::string strategy = "+add | +delete | +update";
  for (int run_number = 0; run_number < 2; ++run_number) {
    JobRun run = run_jobs_with(dir, "data/src | t | **/* | " + strategy + "\n", {.timeout_seconds = 60, .user = user});
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.err, "");
    // The target's own files through the mount are the target's: the note
    // beside the source goes with the first run, as the stale file does.
    const std::string header =
        "################################################################################\n"
        "# from\t data/src, scanning, 1 files found\n"
        "# to\t t, scanning, " +
        std::string(run_number == 0 ? "2" : "1") +
        " files found\n"
        "# data/src lies inside the target: left out of the target's scan\n"
        "# filter: **/*\n# strategy: " +
        strategy + "\n" + banner() + "\n";
    const std::string actions =
        run_number == 0 ? "add\tt/docs/thesis.txt\ndelete\tt/m/notes.txt\ndelete\tt/stale.txt\n" : "";
    EXPECT_EQ(without_cost(run.run.out),
              reading + header + actions + job_footer(run_number == 0 ? 1 : 0, run_number == 0 ? 2 : 0, 0, 0, 0))
        << run_number;
  }
  EXPECT_EQ(snapshot(dir / "data/src"), source_before);
  EXPECT_EQ(read_file(dir / "t/docs/thesis.txt"), "years of work");
}

TEST(OtherRoot, ATargetReachedThroughABindMountOfItsParentInTheSourceIsLeftOut) {
  if (expect_windows()) GTEST_SKIP() << "Wine runs as an ordinary user, who may not mount";
  // out/t is the target; out is mounted at s/m, so the source's walk meets
  // the target at s/m/t and would copy it into itself, a level deeper on
  // every run.
  TempDir dir;
  write_file(dir / "s/a.txt", "a");
  write_file(dir / "out/t/old.txt", "the target's");
  write_file(dir / "out/t" / dead_temporary, "a killed copy's, in the target");
  fs::create_directories(dir / "s/m");
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  BindMount mount(dir / "out", dir / "s/m");
  if (!mount.mounted()) GTEST_SKIP() << skip_reason(mount);
  const std::string strategy = "+add | +delete";
  for (int run_number = 0; run_number < 3; ++run_number) {
    JobRun run = run_jobs_with(dir, "s | out/t | **/* | " + strategy + "\n", {.timeout_seconds = 60, .user = user});
    EXPECT_EQ(run.run.err, "") << run_number;
    const std::string header =
        "################################################################################\n"
        "# from\t s, scanning, 1 files found\n"
        "# to\t out/t, scanning, 1 files found\n"
        "# out/t lies inside the source: left out of the source's scan\n"
        "# filter: **/*\n# strategy: " +
        strategy + "\n" + banner() + "\n";
    const std::string actions = run_number == 0 ? "add\tout/t/a.txt\ndelete\tout/t/old.txt\n" : "";
    EXPECT_EQ(without_cost(run.run.out),
              reading + header + actions + job_footer(run_number == 0 ? 1 : 0, run_number == 0 ? 1 : 0, 0, 0, 0))
        << run_number;
  }
  // The killed copy's temporary went with the target's cleanup; nothing of
  // the target came back into it.
  EXPECT_EQ(describe_tree(dir / "out/t"), "f a.txt=a\n");
  EXPECT_EQ(describe_tree(dir / "s"), "d m\nd m/t\nf a.txt=a\nf m/t/a.txt=a\n");
}

// The header line that says which root a scan left out, put after the
// scan lines of a run that had nothing to leave out.
std::string with_left_out_line(const std::string& out, const std::string& line) {
  const std::size_t to = out.find("# to\t");
  if (to == std::string::npos) return out;
  const std::size_t after = out.find('\n', to) + 1;
  return out.substr(0, after) + line + "\n" + out.substr(after);
}

// Runs the job twice on dir, each run compared byte for byte with the same
// run on reference, where an empty folder (or a plain one with the same
// files) stands in the view's place; line, where given, is the one line the
// view adds after the scan lines.
void expect_runs_like_reference(const TempDir& reference, const TempDir& dir, const std::string& config,
                                const char* line, const std::string& label) {
  for (int run_number = 0; run_number < 2; ++run_number) {
    JobRun expected = run_jobs(reference, config);
    JobRun run = run_jobs_with(dir, config, {.timeout_seconds = 30});
    EXPECT_EQ(run.run.status, 0) << label << ", run " << run_number;
    EXPECT_EQ(run.run.err, "") << label << ", run " << run_number;
    const std::string out = without_cost(expected.run.out);
    EXPECT_EQ(without_cost(run.run.out), line ? with_left_out_line(out, line) : out)
        << label << ", run " << run_number;
  }
}

// The trees of the cases that compare a job on trees holding a view with
// the same job where an empty folder stands in the view's place: the
// source's two files and the target's four (two older, two the source
// lacks, one of each in a folder).
void make_view_trees(const fs::path& base, const std::string& source, const std::string& target,
                     const std::string& view_at) {
  write_file(base / source / "docs/thesis.txt", "years of work");
  write_file(base / source / "notes.txt", "notes");
  set_mtime_ns(base / source / "notes.txt", 1700000000000000000);
  write_file(base / target / "notes.txt", "old notes");
  set_mtime_ns(base / target / "notes.txt", 1600000000000000000);
  write_file(base / target / "stale.txt", "stale");
  // The target's docs keeps a file the source has too, so that no run
  // prunes the folder a bind mount shows.
  write_file(base / target / "docs/old.txt", "old");
  write_file(base / target / "docs/thesis.txt", "a draft");
  set_mtime_ns(base / target / "docs/thesis.txt", 1600000000000000000);
  fs::create_directories(base / view_at);
}

const char* const every_strategy[] = {"+add", "+delete", "+update", "+replace", "+add | +delete | +update | +replace"};

enum class Way { fuse_view, bind_mount };
struct ViewCase {
  const char* name;
  Way way;
  const char* source;
  const char* target;
  const char* shown;  // the folder the view or the bind mount shows
  const char* at;     // where it is mounted
  const char* line;   // the line the view adds after the scan lines
};

// Each case with every strategy: the job run twice on trees where the view
// is mounted and compared with the same job where an empty folder stands in
// its place; the source unchanged, the target as the reference's.
void expect_views_left_out(std::span<const ViewCase> cases) {
  testing::SkippedRows skipped;
  for (const ViewCase& c : cases) {
    for (const char* strategy : every_strategy) {
      const std::string label = std::string(c.name) + ", " + strategy;
      const std::string config = std::string(c.source) + " | " + c.target + " | **/* | " + strategy + "\n";
      TempDir reference, dir;
      make_view_trees(reference.path(), c.source, c.target, c.at);
      make_view_trees(dir.path(), c.source, c.target, c.at);
      const std::string source_before = snapshot(dir / c.source);
      {
        std::optional<FolderView> view;
        std::optional<BindMount> bound;
        if (c.way == Way::fuse_view) {
          view.emplace(dir / c.shown, dir / c.at);
          if (!view->failure().empty()) {
            skipped.skip(label, view->failure());
            continue;
          }
        } else {
          bound.emplace(dir / c.shown, dir / c.at);
          if (!bound->mounted()) {
            skipped.skip(label, skip_reason(*bound));
            continue;
          }
        }
        expect_runs_like_reference(reference, dir, config, c.line, label);
      }
      if (kelvane::testing::exists(dir / c.source)) {
        EXPECT_EQ(snapshot(dir / c.source), source_before) << label;
      } else {
        ADD_FAILURE() << label << ": the source is gone";
      }
      EXPECT_EQ(describe_tree(dir / c.target), describe_tree(reference / c.target)) << label;
    }
  }
}

TEST(OtherRoot, AFuseViewOfEitherRootOrItsParentInsideTheOtherIsLeftOutWithEveryStrategy) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // bindfs shows a folder under a device of its own, so no identity tells
  // the view from any other folder: only what it was mounted from does. A
  // kernel bind mount of a folder inside a root shows that folder's real
  // identities, but not the root's: only the mount table tells where it
  // lies. Each run is compared with the same job on the same trees where an
  // empty folder stands in the view's place.
  const ViewCase cases[] = {
      {"a view of the source in the target", Way::fuse_view, "s", "t", "s", "t/view",
       "# s lies inside the target: left out of the target's scan"},
      {"a view of the source's parent in the target", Way::fuse_view, "outer/s", "t", "outer", "t/view",
       "# outer/s lies inside the target: left out of the target's scan"},
      {"a view of the target in the source", Way::fuse_view, "s", "t", "t", "s/view",
       "# t lies inside the source: left out of the source's scan"},
      {"a view of the target's parent in the source", Way::fuse_view, "s", "outer/t", "outer", "s/view",
       "# outer/t lies inside the source: left out of the source's scan"},
      {"a view of a folder of the source in the target", Way::fuse_view, "s", "t", "s/docs", "t/view",
       "# s lies inside the target: left out of the target's scan"},
      {"a bind mount of a folder of the source in the target", Way::bind_mount, "s", "t", "s/docs", "t/view",
       "# s lies inside the target: left out of the target's scan"},
      {"a bind mount of a folder of the target in the source", Way::bind_mount, "s", "t", "t/docs", "s/view",
       "# t lies inside the source: left out of the source's scan"},
  };
  expect_views_left_out(cases);
}

TEST(OwnRoot, AViewOfARootOrOfAFolderAboveOrInsideItIsLeftOutOfItsWalkWithEveryStrategy) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // A tree that shows its own root again below it lists each of its files
  // twice: the target's copies are deleted through the view as files the
  // source lacks, the source's are copied in twice, and a FUSE view of a
  // root inside that root answers every look below it by asking itself.
  // Each run is compared with the same job where an empty folder stands in
  // the view's place.
  const ViewCase cases[] = {
      {"a FUSE view of the target in it", Way::fuse_view, "s", "t", "t", "t/v",
       "# t/v is a view of the target: left out of the target's scan"},
      {"a FUSE view of the target's parent in the target", Way::fuse_view, "s", "outer/t", "outer", "outer/t/v",
       "# outer/t/v/t is a view of the target: left out of the target's scan"},
      {"a FUSE view of a folder of the target in it", Way::fuse_view, "s", "t", "t/docs", "t/v",
       "# t/v is a view of the target: left out of the target's scan"},
      {"a FUSE view of the source in it", Way::fuse_view, "s", "t", "s", "s/v",
       "# s/v is a view of the source: left out of the source's scan"},
      {"a FUSE view of the source's parent in the source", Way::fuse_view, "outer/s", "t", "outer", "outer/s/v",
       "# outer/s/v/s is a view of the source: left out of the source's scan"},
      {"a bind mount of the target in it", Way::bind_mount, "s", "t", "t", "t/v",
       "# t/v is a view of the target: left out of the target's scan"},
      {"a bind mount of the source's parent in the source", Way::bind_mount, "outer/s", "t", "outer", "outer/s/v",
       "# outer/s/v/s is a view of the source: left out of the source's scan"},
      {"a bind mount of a folder of the target in it", Way::bind_mount, "s", "t", "t/docs", "t/v",
       "# t/v is a view of the target: left out of the target's scan"},
      {"a bind mount of a folder of the source in it", Way::bind_mount, "s", "t", "s/docs", "s/v",
       "# s/v is a view of the source: left out of the source's scan"},
  };
  expect_views_left_out(cases);
}

TEST(OtherRoot, AMountWhoseSourceCannotBeToldIsLeftOutWhereItListsWhatARootHolds) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // A network or FUSE mount whose source names no folder here (an sshfs or
  // NFS mount of this very machine, "localhost:/srv/backup") may show
  // either root, which identity cannot tell: the target copied into itself
  // a level deeper on every run, the target's or the source's own files
  // deleted through it. Where its listing (names, types, the files' sizes
  // and times) is a root's, or that of a folder above a root with the
  // root's own below it, it is left out with a line that says so; a share
  // whose listing is no root's is backed up like any folder. A bindfs view
  // mounted from a folder that was renamed after mounting stands for such
  // a mount: the mount table then names nothing that exists.
  struct Case {
    const char* name;
    const char* source;
    const char* target;
    const char* shown;  // the folder the view shows, by its name after the renaming
    const char* at;
    const char* line;  // none for a share that is backed up
  };
  const Case cases[] = {
      {"the target in the source", "s", "t", "t", "s/m",
       "# s/m may be a view of the target (its listing is the target's): left out of the source's scan"},
      {"the target's parent in the source", "s", "outer/t", "outer", "s/m",
       "# s/m/t may be a view of the target (its listing is the target's): left out of the source's scan"},
      {"the source in it", "s", "t", "s", "s/m",
       "# s/m may be a view of the source (its listing is the source's): left out of the source's scan"},
      {"the source in the target", "s", "t", "s", "t/m",
       "# t/m may be a view of the source (its listing is the source's): left out of the target's scan"},
      {"the target in it", "s", "t", "t", "t/m",
       "# t/m may be a view of the target (its listing is the target's): left out of the target's scan"},
      {"a share of other files in the source", "s", "t", "nas", "s/m", nullptr},
  };
  // The path of a place below the shown folder while the folder has its
  // old name.
  auto before_renaming = [](const std::string& path, const std::string& shown) {
    return path.rfind(shown + "/", 0) == 0 ? "was-" + path : path;
  };
  testing::SkippedRows skipped;
  for (const Case& c : cases) {
    for (const char* strategy : every_strategy) {
      const std::string label = std::string(c.name) + ", " + strategy;
      const std::string config = std::string(c.source) + " | " + c.target + " | **/* | " + strategy + "\n";
      TempDir reference, dir;
      make_view_trees(reference.path(), c.source, c.target, c.at);
      make_view_trees(dir.path(), c.source, c.target, c.at);
      if (!c.line) {
        // The share's files, and in the reference the same files in a folder.
        write_file(dir / c.shown / "photo.jpg", "a photo");
        write_file(dir / c.shown / "albums/summer.jpg", "summer");
        write_file(reference / c.at / "photo.jpg", "a photo");
        write_file(reference / c.at / "albums/summer.jpg", "summer");
      }
      const std::string source_before = snapshot(dir / c.source);
      const std::string was = std::string("was-") + c.shown;
      fs::rename(dir / c.shown, dir / was);
      {
        FolderView view(dir / was, dir / before_renaming(c.at, c.shown));
        if (!view.failure().empty()) {
          skipped.skip(label, view.failure());
          continue;
        }
        fs::rename(dir / was, dir / c.shown);
        expect_runs_like_reference(reference, dir, config, c.line, label);
        // The view goes from where it was mounted.
        fs::rename(dir / c.shown, dir / was);
      }
      fs::rename(dir / was, dir / c.shown);
      EXPECT_EQ(snapshot(dir / c.source), source_before) << label;
      EXPECT_EQ(describe_tree(dir / c.target), describe_tree(reference / c.target)) << label;
    }
  }
}

TEST(OtherRoot, AnSshfsMountOfTheTargetOrOfAFolderAboveItInTheSourceIsLeftOut) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // The kind of mount the listing is compared for: sshfs of this machine,
  // through an ssh server on the loopback. sshfs keeps what it listed for
  // 20 seconds by default, so a run started within that time of one that
  // changed the target's top folder would see the old listing; the cases
  // run a moment apart and turn that cache off.
  struct Case { const char* name; const char* target; const char* shown; const char* line; };
  const Case cases[] = {
      {"the target", "t", "t",
       "# s/m may be a view of the target (its listing is the target's): left out of the source's scan"},
      {"the target's parent", "outer/t", "outer",
       "# s/m/t may be a view of the target (its listing is the target's): left out of the source's scan"},
      {"a share of other files", "t", "nas", nullptr},
  };
  const std::string strategy = "+add | +delete | +update | +replace";
  for (const Case& c : cases) {
    const std::string config = std::string("s | ") + c.target + " | **/* | " + strategy + "\n";
    TempDir reference, dir;
    make_view_trees(reference.path(), "s", c.target, "s/m");
    make_view_trees(dir.path(), "s", c.target, "s/m");
    if (!c.line) {
      write_file(dir / c.shown / "photo.jpg", "a photo");
      write_file(dir / c.shown / "albums/summer.jpg", "summer");
      write_file(reference / "s/m/photo.jpg", "a photo");
      write_file(reference / "s/m/albums/summer.jpg", "summer");
    }
    fs::create_directories(dir / c.shown);
    const std::string source_before = snapshot(dir / "s");
    {
      RemoteView view(dir / c.shown, dir / "s/m", "dir_cache=no");
      if (!view.failure().empty()) GTEST_SKIP() << view.failure();
      expect_runs_like_reference(reference, dir, config, c.line, c.name);
    }
    EXPECT_EQ(snapshot(dir / "s"), source_before) << c.name;
    EXPECT_EQ(describe_tree(dir / c.target), describe_tree(reference / c.target)) << c.name;
  }
}

TEST(OtherRoot, DeletionsBelowAMountWhoseSourceCannotBeToldAreHeldBack) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // A mount in the target that shows a folder of the source while the
  // mount table names nothing there (as an NFS or sshfs mount of the
  // machine itself, "localhost:/home/me/docs", would) and whose listing is
  // no root's: its files are listed, but none is deleted through it.
  // bindfs names the folder it was mounted from, and goes on showing it
  // when it is renamed.
  TempDir dir;
  write_file(dir / "was-s/docs/thesis.txt", "years of work");
  write_file(dir / "t/stale.txt", "stale");
  {
    FolderView view(dir / "was-s/docs", dir / "t/view");
    if (!view.failure().empty()) GTEST_SKIP() << view.failure();
    fs::rename(dir / "was-s", dir / "s");
    const std::string source_before = snapshot(dir / "s");
    for (int run_number = 0; run_number < 2; ++run_number) {
      JobRun run = run_jobs(dir, "s | t | **/* | +add | +delete\n");
      EXPECT_EQ(run.run.status, 0) << run_number;
      EXPECT_EQ(run.run.err, "") << run_number;
      const std::string actions = run_number == 0 ? "add\tt/docs/thesis.txt\ndelete\tt/stale.txt\n" : "";
      EXPECT_EQ(without_cost(run.run.out),
                reading + job_header("s", 1, "t", 2, "**/*", "+add | +delete") + actions +
                    "# delete skipped below t/view: a network or FUSE mount that may show the source\n" +
                    job_footer(run_number == 0 ? 1 : 0, run_number == 0 ? 1 : 0, 0, 0, 0))
          << run_number;
    }
    EXPECT_EQ(snapshot(dir / "s"), source_before);
  }
}

TEST(OtherRoot, AMountPointThatIsTheOtherRootIsLeftOut) {
  if (expect_windows()) GTEST_SKIP() << "Wine runs as an ordinary user, who may not mount";
  // The source is mounted at t/m itself: the target's listing gives t/m the
  // number of the folder it covers, so only its being a mount point makes
  // the walk ask whether it is the source.
  TempDir dir;
  write_file(dir / "data/docs/thesis.txt", "years of work");
  write_file(dir / "t/stale.txt", "stale");
  fs::create_directories(dir / "t/m");
  BindMount mount(dir / "data", dir / "t/m");
  if (!mount.mounted()) GTEST_SKIP() << skip_reason(mount);
  const std::string source_before = snapshot(dir / "data");
  for (int run_number = 0; run_number < 2; ++run_number) {
    JobRun run = run_jobs(dir, "t/m | t | **/* | +add | +delete\n");
    EXPECT_EQ(run.run.err, "") << run_number;
    const std::string header =
        "################################################################################\n"
        "# from\t t/m, scanning, 1 files found\n"
        "# to\t t, scanning, 1 files found\n"
        "# t/m lies inside the target: left out of the target's scan\n"
        "# filter: **/*\n# strategy: +add | +delete\n" +
        banner() + "\n";
    const std::string actions = run_number == 0 ? "add\tt/docs/thesis.txt\ndelete\tt/stale.txt\n" : "";
    EXPECT_EQ(without_cost(run.run.out),
              reading + header + actions + job_footer(run_number == 0 ? 1 : 0, run_number == 0 ? 1 : 0, 0, 0, 0))
        << run_number;
  }
  EXPECT_EQ(snapshot(dir / "data"), source_before);
}

TEST(OtherRoot, TheRunsOwnFilesSeenThroughABindMountInTheTargetAreLeftAlone) {
  if (expect_windows()) GTEST_SKIP() << "Wine runs as an ordinary user, who may not mount";
  // The folder that holds the configuration is mounted at t/mnt: no climb
  // from the configuration's folder reaches the target, yet deleting
  // t/mnt/jobs.txt deletes the configuration being run.
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "conf/jobs.txt", "../src | ../t | **/* | +add | +delete\n");
  write_file(dir / "conf/notes.txt", "beside the configuration");
  fs::create_directories(dir / "t/mnt");
  BindMount mount(dir / "conf", dir / "t/mnt");
  if (!mount.mounted()) GTEST_SKIP() << skip_reason(mount);
  RunOutput run = run_program({.cwd = dir / "conf", .arguments = {"jobs.txt"}, .timeout_seconds = 60});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(without_cost(run.out), reading + job_header("../src", 1, "../t", 3, "**/*", "+add | +delete") +
                                       "add\t../t/a.txt\n"
                                       "# left alone: ../t/mnt/jobs.log, the log of this run\n"
                                       "# left alone: ../t/mnt/jobs.txt, the configuration file being run\n"
                                       "delete\t../t/mnt/notes.txt\n" +
                                       job_footer(1, 1, 0, 0, 0));
  EXPECT_EQ(read_file(dir / "conf/jobs.txt"), "../src | ../t | **/* | +add | +delete\n");
  EXPECT_EQ(read_file(dir / "conf/jobs.log"), run.out);
}

TEST(OtherRoot, TheRunsOwnFilesSeenThroughAFuseViewInTheTargetAreLeftAlone) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // A FUSE view (bindfs) of the folder that holds the configuration, or of
  // a folder above it, shows the run's files in the target under a device
  // of their own: neither their identity nor a climb from their folder
  // tells them there, only what the mount table says the view shows.
  struct Case { const char* name; const char* shown; const char* seen_as; };
  const Case cases[] = {
      {"a view of the configuration's folder", "conf", "../t/v/"},
      {"a view of a folder above it", "outer", "../../t/v/conf/"},
  };
  testing::SkippedRows skipped;
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path conf = dir / (std::string(c.shown) == "conf" ? "conf" : "outer/conf");
    const std::string up = std::string(c.shown) == "conf" ? "../" : "../../";
    const std::string config = up + "src | " + up + "t | **/* | +add | +delete\n";
    write_file(dir / "src/a.txt", "a");
    write_file(conf / "job.txt", config);
    write_file(conf / "notes.txt", "beside the configuration");
    FolderView view(dir / c.shown, dir / "t/v");
    if (!view.failure().empty()) {
      skipped.skip(c.name, view.failure());
      continue;
    }
    const std::string seen = std::string(c.seen_as);
    for (int run_number = 0; run_number < 2; ++run_number) {
      RunOutput run = run_program({.cwd = conf, .arguments = {"job.txt"}, .timeout_seconds = 60});
      EXPECT_EQ(run.status, 0) << c.name;
      EXPECT_EQ(run.err, "") << c.name;
      const std::string actions = run_number == 0 ? "add\t" + up + "t/a.txt\n" : "";
      const std::string deleted = run_number == 0 ? "delete\t" + seen + "notes.txt\n" : "";
      EXPECT_EQ(without_cost(run.out),
                "# Reading jobs from job.txt\n" + job_header(up + "src", 1, up + "t", 3, "**/*", "+add | +delete") +
                    actions + "# left alone: " + seen + "job.log, the log of this run\n" + "# left alone: " + seen +
                    "job.txt, the configuration file being run\n" + deleted +
                    job_footer(run_number == 0 ? 1 : 0, run_number == 0 ? 1 : 0, 0, 0, 0))
          << c.name << ", run " << run_number;
      EXPECT_EQ(read_file(conf / "job.txt"), config) << c.name;
      EXPECT_EQ(read_file(conf / "job.log"), run.out) << c.name;
    }
  }
}

TEST(OtherRoot, TheRunsOwnFilesSeenThroughAMountWhoseSourceCannotBeToldAreLeftAlone) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build mount nothing";
  // A network mount of the configuration's folder in the target (the
  // renamed bindfs view stands for one) shows the run's files under
  // identities of their own: below it nothing is deleted, and a file of the
  // source's at their paths, newer or older, does not overwrite them, as
  // the entries there have their names, sizes and times.
  TempDir dir;
  const std::string config = "../src | ../t | **/* | +add | +update | +replace | +delete\n";
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/v/job.txt", "the source's own job.txt");
  write_file(dir / "src/v/job.log", "the source's own job.log");
  write_file(dir / "was-conf/job.txt", config);
  write_file(dir / "was-conf/notes.txt", "beside the configuration");
  set_mtime_ns(dir / "was-conf/job.txt", 1600000000000000000);
  FolderView view(dir / "was-conf", dir / "t/v");
  if (!view.failure().empty()) GTEST_SKIP() << view.failure();
  fs::rename(dir / "was-conf", dir / "conf");
  for (int run_number = 0; run_number < 2; ++run_number) {
    RunOutput run = run_program({.cwd = dir / "conf", .arguments = {"job.txt"}, .timeout_seconds = 60});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(without_cost(run.out),
              "# Reading jobs from job.txt\n" +
                  job_header("../src", 3, "../t", run_number == 0 ? 3 : 4, "**/*", "+add | +update | +replace | +delete") +
                  (run_number == 0 ? "add\t../t/a.txt\n" : "replace\t../t/a.txt\n") +
                  "# left alone: ../t/v/job.log, the log of this run\n"
                  "# left alone: ../t/v/job.txt, the configuration file being run\n"
                  "# delete skipped below ../t/v: a network or FUSE mount that may show the source\n" +
                  job_footer(run_number == 0 ? 1 : 0, 0, 0, run_number == 0 ? 0 : 1, 0))
        << run_number;
    EXPECT_EQ(read_file(dir / "conf/job.txt"), config);
    EXPECT_EQ(read_file(dir / "conf/job.log"), run.out);
    EXPECT_EQ(read_file(dir / "conf/notes.txt"), "beside the configuration");
  }
  fs::rename(dir / "conf", dir / "was-conf");
}

// ---------------------------------------------------------------------------

TEST(DescriptorBudget, AHundredDeepTreeCopiesCompletelyUnderALimitOf32) {
  // Each level holds a file, so every copy needs both trees' chains down to
  // its depth at once. (Under Wine the limit binds the program, while the
  // handles live in the Wine server: the case shows only that the Windows
  // build copies the whole tree under it too.)
  TempDir dir;
  fs::path folder = dir / "src";
  for (int level = 0; level < 100; ++level) {
    folder /= "level-" + std::to_string(level);
    write_file(folder / "f.txt", "file at " + std::to_string(level));
  }
  RunOptions limited{.timeout_seconds = 120, .open_files_limit = 32};
  if (!expect_windows()) {
    limited.user = unprivileged_user();
    give_tree_to(dir.path(), *limited.user);
  }
  struct Step { const char* strategy; int add, del, replace; };
  const Step steps[] = {
      {"+add", 100, 0, 0},
      {"+add | +delete | +update | +replace", 0, 0, 100},
  };
  for (const Step& step : steps) {
    JobRun run = run_jobs_with(dir, std::string("src | t | **/* | ") + step.strategy + "\n", limited);
    EXPECT_EQ(run.run.status, 0) << step.strategy;
    EXPECT_EQ(run.run.err, "") << step.strategy;
    EXPECT_NE(without_cost(run.run.out).find(job_footer(step.add, step.del, 0, step.replace, 0)), std::string::npos)
        << step.strategy << "\n"
        << run.run.out;
    EXPECT_EQ(describe_tree(dir / "t"), describe_tree(dir / "src")) << step.strategy;
  }
  // And back out again: every file deleted, every folder pruned (but for a
  // file both keep: a source with none deletes nothing).
  remove_tree(dir / "src/level-0");
  testing::write_file(dir / "src/keep", "kept");
  testing::write_file(dir / "t/keep", "kept");
  JobRun emptied = run_jobs_with(dir, "src | t | **/* | +delete\n", limited);
  EXPECT_EQ(emptied.run.err, "");
  EXPECT_NE(without_cost(emptied.run.out).find(job_footer(0, 100, 0, 0, 0)), std::string::npos) << emptied.run.out;
  EXPECT_EQ(names_in(dir / "t"), "keep\n");
}

// The paths the error lines of a run name: a file that failed, a folder
// that could not be made, or a folder that was not read.
std::vector<std::string> named_in_errors(const std::string& err) {
  std::vector<std::string> named;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(pos, end - pos);
    pos = end + 1;
    std::size_t from = std::string::npos, to = std::string::npos;
    if (line.rfind("create dir ", 0) == 0) {
      from = 11;
      to = line.find(" failed: ");
    } else if (std::size_t on = line.find(" on "); on != std::string::npos && line.find(" failed on ") == on - 7) {
      from = on + 4;
      to = line.find(": ", from);
      if (to != std::string::npos && to > from && line[to - 1] == ' ') --to;  // "delete failed on P : ..."
    } else if (std::size_t read = line.find("read: "); read != std::string::npos) {
      from = read + 6;
      to = line.find(": ", from);
    }
    if (from != std::string::npos && to != std::string::npos && to > from) named.push_back(line.substr(from, to - from));
  }
  return named;
}

bool names_path(const std::vector<std::string>& named, const std::string& path) {
  for (const std::string& p : named)
    if (path == p || path.rfind(p + "/", 0) == 0) return true;
  return false;
}

TEST(DescriptorBudget, UnderEveryLowLimitEachFileIsCopiedOrAFailureNamesIt) {
  if (expect_windows()) GTEST_SKIP() << "the Windows build's handles live in the Wine server, out of the limit's reach";
  // The sanitizers' runtime checks memory through a pipe of its own, and a
  // run that uses every descriptor the limit allows leaves it none (it then
  // reports a sound virtual call as a fault): the plain build runs this.
  if (std::getenv("ASAN_OPTIONS")) GTEST_SKIP() << "a sanitized build needs descriptors of its own";
  // A deep and a wide tree, copied once; then a same-size edit of the
  // deepest (or last) file and a new file beside it, run under each limit.
  // Nothing may go unnoticed: a file that did not arrive is named by a
  // failure line, or lies in a folder that a line says was not read.
  struct Shape { const char* name; int deep; int wide; };
  const Shape shapes[] = {{"40 folders deep", 40, 1}, {"50 folders wide", 1, 50}};
  for (const Shape& shape : shapes) {
    for (int limit = 6; limit <= 16; ++limit) {
      const std::string label = std::string(shape.name) + ", ulimit -n " + std::to_string(limit);
      TempDir dir;
      std::vector<std::string> files;
      for (int column = 0; column < shape.wide; ++column) {
        std::string folder = "w" + std::to_string(column);
        for (int level = 0; level < shape.deep; ++level) {
          folder += "/d" + std::to_string(level);
          files.push_back(folder + "/f.txt");
        }
      }
      for (const std::string& file : files) write_file(dir / "src" / file, "before");
      JobRun first = run_jobs(dir, "src | t | **/* | +add\n");
      ASSERT_EQ(first.run.err, "") << label;
      const std::string edited = files.back();
      const std::string added = edited.substr(0, edited.size() - 5) + "new.txt";
      write_file(dir / "src" / edited, "edited");
      set_mtime_ns(dir / "src" / edited, 1900000000000000000);
      write_file(dir / "src" / added, "new");
      files.push_back(added);
      JobRun run = run_jobs_with(dir, "src | t | **/* | +add | +update | +delete\n",
                                 {.timeout_seconds = 60, .open_files_limit = static_cast<std::uint64_t>(limit)});
      EXPECT_EQ(run.run.status, 0) << label;
      // Too few even to read the configuration: the reading line says so,
      // and no job ran.
      if (run.run.out.rfind("# Reading jobs from jobs.txt, failed: ", 0) == 0) continue;
      const std::vector<std::string> named = named_in_errors(run.run.err);
      for (const std::string& file : files) {
        const fs::path copy = dir / "t" / file;
        const bool arrived = kelvane::testing::exists(copy) && read_file(copy) == read_file(dir / "src" / file);
        EXPECT_TRUE(arrived || names_path(named, "t/" + file) || names_path(named, "src/" + file))
            << label << ": " << file << " neither arrived nor was named\n"
            << run.run.out << run.run.err;
      }
      // A replacement needs no more descriptors at once than a new copy.
      if (kelvane::testing::exists(dir / "t" / added)) {
        EXPECT_EQ(read_file(dir / "t" / edited), "edited") << label << "\n" << run.run.err;
      }
      // Nothing the source still holds was deleted.
      for (const std::string& file : files) {
        if (file == added) continue;
        EXPECT_TRUE(kelvane::testing::exists(dir / "t" / file)) << label << ": " << file;
      }
    }
  }
}

// ---------------------------------------------------------------------------

TEST(Temporaries, ARunListingTheTargetLeavesAnotherRunsTemporaryBeforeItsRename) {
  if (expect_windows()) GTEST_SKIP() << "holds the run in a system call of the Linux build";
  const std::optional<fs::path> strace = find_tool("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed, which holds the first run before its rename";
  // The first run replaces t/a; strace holds it for two seconds at the
  // rename that gives the finished temporary the target's name. Meanwhile a
  // second configuration's run lists the same target and cleans up what
  // killed copies left there.
  TempDir dir;
  write_file(dir / "src/a", "the new a");
  write_file(dir / "t/a", "the old a");
  set_mtime_ns(dir / "t/a", 1000000000);
  write_file(dir / "other/b", "b");
  write_file(dir / "jobs.txt", "src | t | **/* | +update\n");
  write_file(dir / "other.txt", "other | t | **/* | +add\n");
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  // A sanitized build's leak check cannot run under a tracer.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const std::string without_leak_check =
      "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
  RunOutput first;
  std::thread held([&] {
    first = run_program_at(*strace, {.cwd = dir.path(),
                                     .arguments = {"-f", "-qq", "-o", "/dev/null", "-E", without_leak_check, "-e",
                                                   "trace=rename,renameat,renameat2", "-e",
                                                   "inject=rename,renameat,renameat2:delay_enter=2000000",
                                                   program_path().string(), "jobs.txt"},
                                     .timeout_seconds = 60,
                                     .user = user});
  });
  // Until the temporary is there under its own name.
  bool seen = false;
  for (int i = 0; i < 1000 && !seen; ++i) {
    for (const auto& entry : fs::directory_iterator(dir / "t"))
      seen = seen || entry.path().filename().string().rfind(".kelvane.", 0) == 0;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RunOutput second = run_program({.cwd = dir.path(), .arguments = {"other.txt"}, .timeout_seconds = 60, .user = user});
  held.join();
  ASSERT_TRUE(seen) << first.out << first.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(without_cost(first.out),
            reading + job_header("src", 1, "t", 1, "**/*", "+update") + "update\tt/a\n" + job_footer(0, 0, 1, 0, 0));
  EXPECT_EQ(describe_tree(dir / "t"), "f a=the new a\nf b=b\n");
}

TEST(Temporaries, ALinkAtTheTargetsNameIsReplacedWhereTemporariesHaveNames) {
  if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build use no FUSE volumes";
  // ntfs-3g has no unnamed files, so the copy writes a named temporary, and
  // its exclusive publish finds the link and falls back to replacing it.
  auto made = FuseVolume::make(VolumeKind::ntfs, 16);
  if (auto* reason = std::get_if<std::string>(&made)) GTEST_SKIP() << *reason;
  const std::unique_ptr<FuseVolume> volume = std::move(std::get<std::unique_ptr<FuseVolume>>(made));
  TempDir dir;
  write_file(dir / "src/a", "the source's");
  write_file(dir / "elsewhere", "not to be written through");
  fs::create_directories(*volume / "t");
  fs::create_symlink(dir / "elsewhere", *volume / "t/a");
  const std::string target = (*volume / "t").string();
  JobRun run = run_jobs(dir, "src | " + target + " | **/* | +add\n");
  EXPECT_EQ(run.run.err, "");
  EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 1, target, 0, "**/*", "+add") + "add\t" +
                                           target + "/a\n" + job_footer(1, 0, 0, 0, 0));
  EXPECT_EQ(read_file(*volume / "t/a"), "the source's");
  EXPECT_FALSE(fs::is_symlink(*volume / "t/a"));
  EXPECT_EQ(read_file(dir / "elsewhere"), "not to be written through");
}

// ---------------------------------------------------------------------------

std::string held_message() { return "kelvane: jobs.txt is being run by another process: not run this time\n"; }

// What a run that another run of its configuration kept from working ends
// with: neither a success nor any status kelvane gives otherwise.
constexpr int skipped_status = 75;

std::size_t count_lines_starting(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, start.size(), start) == 0) ++count;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return count;
}

TEST(OneRunAtATime, TwoRunsOfOneConfigurationStartedTogether) {
  // As a scheduler starts a run while the last one still works: one run
  // does the work and writes the log, the other stops at once and touches
  // neither.
  TempDir dir;
  for (int folder = 0; folder < 100; ++folder)
    for (int file = 0; file < 200; ++file)
      write_file(dir / "src" / ("folder-" + std::to_string(folder)) / ("file-" + std::to_string(file)), "x");
  write_file(dir / "jobs.txt", "src | t | **/* | +add | +delete | +update\n");
  if (!expect_windows()) give_tree_to(dir.path(), unprivileged_user());
  RunOptions options{.cwd = dir.path(), .arguments = {"jobs.txt"}, .timeout_seconds = 300};
  if (!expect_windows()) options.user = unprivileged_user();
  RunOutput runs[2];
  std::thread other([&] { runs[1] = run_program(options); });
  runs[0] = run_program(options);
  other.join();
  const std::string log = read_file(dir / "jobs.log");
  ASSERT_TRUE(runs[0].err == held_message() || runs[1].err == held_message())
      << "neither run stopped: " << runs[0].err << runs[1].err;
  const RunOutput& worker = runs[0].err == held_message() ? runs[1] : runs[0];
  const RunOutput& stopped = runs[0].err == held_message() ? runs[0] : runs[1];
  EXPECT_EQ(stopped.status, skipped_status);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(worker.status, 0);
  EXPECT_EQ(worker.err, "");
  // The log is the working run's, whole, and its action lines agree with
  // its counter line.
  EXPECT_EQ(log, worker.out);
  EXPECT_EQ(count_lines_starting(log, reading), 1u);
  EXPECT_EQ(count_lines_starting(log, "# stat: "), 1u);
  EXPECT_EQ(count_lines_starting(log, "add\t"), 20000u);
  EXPECT_NE(log.find("# stat: add 20000, delete 0, update 0, replace 0, error 0, cost "), std::string::npos);
  std::size_t copied = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "t")) copied += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(copied, 20000u);
}

TEST(OneRunAtATime, TwoFirstRunsStartedTogetherWriteTheTemplateOnce) {
  if (expect_windows()) GTEST_SKIP() << "holds the runs in a system call of the Linux build";
  const std::optional<fs::path> strace = find_tool("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed, which holds both runs until each found the file missing";
  // A missing configuration gives no file to hold, so two runs started a
  // moment apart both find it missing. strace holds each for a second in
  // every open of that path, so that both have looked before either makes
  // it: one writes the template and says so; the other finds the file made
  // and reads it whole, as the next run would; neither writes over the
  // other's file, and no temporary stays.
  TempDir dir;
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const std::string without_leak_check =
      "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
  auto held_run = [&] {
    return run_program_at(*strace, {.cwd = dir.path(),
                                    .arguments = {"-f", "-qq", "-o", "/dev/null", "-E", without_leak_check, "-P",
                                                  "jobs.txt", "-e", "trace=open,openat", "-e",
                                                  "inject=open,openat:delay_exit=1000000", program_path().string(),
                                                  "jobs.txt"},
                                    .timeout_seconds = 60});
  };
  RunOutput runs[2];
  std::thread other([&] { runs[1] = held_run(); });
  runs[0] = held_run();
  other.join();
  const std::string made = "# Reading jobs from jobs.txt, is empty, please config it first.\n";
  const int writers = (runs[0].out == made ? 1 : 0) + (runs[1].out == made ? 1 : 0);
  EXPECT_EQ(writers, 1) << runs[0].out << "\n" << runs[1].out;
  const RunOutput& reader = runs[0].out == made ? runs[1] : runs[0];
  EXPECT_EQ(reader.out.substr(0, reading.size() + 2), reading + "##") << reader.out;
  EXPECT_EQ(runs[0].status, 0);
  EXPECT_EQ(runs[1].status, 0);
  EXPECT_EQ(read_file(dir / "jobs.txt").size(), 4395u);
  std::string names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names += entry.path().filename().string() + "\n";
  EXPECT_TRUE(names == "jobs.txt\njobs.log\n" || names == "jobs.log\njobs.txt\n") << names;
}

TEST(OneRunAtATime, ASecondRunWhileTheFirstWorksLeavesTheLogAndTheTargetsAlone) {
  if (expect_windows()) GTEST_SKIP() << "the hold needs the native build";
  TempDir dir;
  write_file(dir / "src/a", "a");
  write_file(dir / "src/b", "b");
  write_file(dir / "t/old", "old");
  const TestUser user = unprivileged_user();
  give_tree_to(dir.path(), user);
  const std::string strategy = "+add | +delete";
  // Held after both scans, before any action.
  const std::string header = job_header("src", 2, "t", 1, "**/*", strategy);
  const std::size_t hold = reading.size() + header.size() - banner().size() - 1;
  RunOutput second;
  std::string log_at_hold, log_after_second, target_at_hold, target_after_second;
  JobRun first = run_jobs_with(
      dir, "src | t | **/* | " + strategy + "\n",
      {.timeout_seconds = 60,
       .hold_after_bytes = hold,
       .at_hold =
           [&] {
             log_at_hold = read_file(dir / "jobs.log");
             target_at_hold = snapshot(dir / "t");
             second = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}, .timeout_seconds = 60, .user = user});
             log_after_second = read_file(dir / "jobs.log");
             target_after_second = snapshot(dir / "t");
           },
       .user = user});
  EXPECT_EQ(second.status, skipped_status);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, held_message());
  EXPECT_EQ(log_after_second, log_at_hold);
  EXPECT_EQ(target_after_second, target_at_hold);
  EXPECT_EQ(first.run.err, "");
  EXPECT_EQ(without_cost(first.run.out),
            reading + header + "add\tt/a\nadd\tt/b\ndelete\tt/old\n" + job_footer(2, 1, 0, 0, 0));
  EXPECT_EQ(first.log, first.run.out);
  // Once the first has ended, the next run of the configuration runs.
  JobRun next = run_jobs_with(dir, "src | t | **/* | " + strategy + "\n", {.timeout_seconds = 60, .user = user});
  EXPECT_EQ(next.run.err, "");
  EXPECT_EQ(next.log, next.run.out);
}

TEST(OneRunAtATime, ConfigurationsWhoseLogsAreOneFileRunAtOnce) {
  if (expect_windows()) GTEST_SKIP() << "the hold needs the native build";
  // Two configurations, each with its own source and target, whose logs are
  // links to one file or to /dev/null. The first is held after its scans
  // while the second runs whole: one configuration is not the other, whatever
  // their logs lead to.
  struct Case { const char* name; const char* log_target; };
  const Case cases[] = {{"logs linked to one file", "shared.log"}, {"logs linked to /dev/null", "/dev/null"}};
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "src/a", "a");
    write_file(dir / "other/b", "b");
    write_file(dir / "other.txt", "other | t2 | **/* | +add\n");
    fs::create_symlink(c.log_target, dir / "jobs.log");
    fs::create_symlink(c.log_target, dir / "other.log");
    const TestUser user = unprivileged_user();
    give_tree_to(dir.path(), user);
    const std::string header = job_header("src", 1, "t", 0, "**/*", "+add");
    const std::size_t hold = reading.size() + header.size() - banner().size() - 1;
    RunOutput second;
    JobRun first = run_jobs_with(
        dir, "src | t | **/* | +add\n",
        {.timeout_seconds = 60,
         .hold_after_bytes = hold,
         .at_hold =
             [&] {
               second = run_program({.cwd = dir.path(), .arguments = {"other.txt"}, .timeout_seconds = 60, .user = user});
             },
         .user = user});
    EXPECT_EQ(second.status, 0) << c.name;
    EXPECT_EQ(second.err, "") << c.name;
    EXPECT_EQ(without_cost(second.out), "# Reading jobs from other.txt\n" + job_header("other", 1, "t2", 0, "**/*", "+add") +
                                            "add\tt2/b\n" + job_footer(1, 0, 0, 0, 0))
        << c.name;
    EXPECT_EQ(first.run.status, 0) << c.name;
    EXPECT_EQ(first.run.err, "") << c.name;
    EXPECT_EQ(without_cost(first.run.out), reading + header + "add\tt/a\n" + job_footer(1, 0, 0, 0, 0)) << c.name;
    EXPECT_EQ(describe_tree(dir / "t2"), "f b=b\n") << c.name;
    EXPECT_EQ(describe_tree(dir / "t"), "f a=a\n") << c.name;
  }
}

}  // namespace
}  // namespace kelvane::testing
