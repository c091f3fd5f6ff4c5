// Faults under a running job: the trees changing between the scan and the
// actions, in memory and on a real disk. After each, the failure is
// reported and counted, the job goes on with the next path, nothing else
// changes, and the next run repairs what it can. (Symbolic links in the
// target's folder chain and folder fields that hold NUL bytes, met by the
// disk's operations themselves: disk_file_ops_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_text.h"
#include "support/fake_file_ops.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "sync/disk_file_ops.h"
#include "sync/job_report.h"
#include "sync/sync_job.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeFileOps;
using testing::FakeOp;
using testing::RecordingConsole;
using testing::TempDir;

// Both streams are copied out as strings, because the console that recorded them goes away when
// run returns.
struct JobOutput {
  std::string out;
  std::string err;
};

// One whole job from source to target with the rule **/* and the given
// strategy options, through ops, with a clock that stands still.
JobOutput run(FileOps& ops, const std::string& source, const std::string& target,
              const std::vector<std::string>& strategy) {
  // The log gets a console and no file here, so the two streams are all a case can compare.
  RecordingConsole console;
  RunLog log(console);
  Job job{path_from_utf8(source), path_from_utf8(target), {"**/*"}, strategy};
  // The clock gives the same reading however often it is asked, so start and end are equal and the
  // counter line must say "cost 0ns", which block writes as fixed text.
  auto stop = run_job(std::move(job), log, ops, [] { return WallTime{100, 0}; });
  // A fault on one path is an error to count, not a reason to stop the process, so run_job has to
  // come back without a stop even in the cases that fail.
  EXPECT_FALSE(stop.has_value());
  return {console.out(), console.err()};
}

// The expected standard output of one run: the job's header, the action lines and the counter line
// with its closing "#". The counts come as int so the case tables can use plain numbers, and the
// cost is fixed by the clock in run.
std::string block(const std::string& source, int source_count, const std::string& target, int target_count,
                  const std::vector<std::string>& strategy, const std::string& actions, const std::string& stat) {
  return testing::job_header(source, static_cast<std::size_t>(source_count), target,
                             static_cast<std::size_t>(target_count), "**/*", join_options(strategy)) +
         actions + "# stat: " + stat + ", cost 0ns\n#\n";
}

// What one run of a case shows.
struct Expected {
  // Counted by the scan, so it still includes a file that vanishes afterwards: with src/a and
  // src/b it is 2 in the first run although src/a is gone before its copy, and 1 in the second.
  int source_count;
  int target_count;
  std::string actions;  // standard output between the header and the counter line
  std::string errors;   // standard error
  // Without the cost, which block appends.
  std::string stat;     // "add 1, delete 0, update 0, replace 0, error 1"
};

// Each case runs the same job twice on one fake disk. The first run meets the change and shows
// what is reported and that the other paths are still handled; the second starts from whatever the
// first left and shows what is repaired. Only then is the target's tree compared.
TEST(TreeChangesUnderARunningJob, InMemory) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::int64_t>> files;
    std::vector<std::string> strategy;
    FakeOp op;  // the change comes just before this call on this path
    const char* path;
    std::function<void(FakeFileOps&)> change;
    Expected first;
    Expected second;  // the next run, with nothing changing under it
    std::string tree;  // of dst after the second run
  };
  // The second run follows from the times a copy carries over. With src/b @2 and dst/b @1 the
  // first run updates dst/b, which then is @2 itself; the second finds equal times and, having
  // +replace, lists it as a replace. In the same case dst/a has lost its source by then, so
  // +delete takes it. Where a file blocks dst/sub, the second run deletes dst/sub before it comes
  // to dst/sub/a, so the place is free for the folder.
  const Case cases[] = {
      {"a source file vanishes before its copy",
       {{"src/a", 1}, {"src/b", 1}}, {"+add"}, FakeOp::copy_file, "src/a",
       [](FakeFileOps& f) { f.remove("src/a"); },
       {2, 0, "add\tdst/b\n", "add failed on dst/a: Kind(NotFound)\n", "add 1, delete 0, update 0, replace 0, error 1"},
       {1, 1, "", "", "add 0, delete 0, update 0, replace 0, error 0"},
       "d dst\nf dst/b @1 from src/b\n"},
      {"a source file turns into a folder before its copy",
       {{"src/a", 1}, {"src/b", 1}}, {"+add"}, FakeOp::copy_file, "src/a",
       [](FakeFileOps& f) {
         // The file has to go first, since src/a becomes a folder through the path of the file
         // added below it.
         f.remove("src/a");
         f.add_file("src/a/inner", 2, "inner");
       },
       {2, 0, "add\tdst/b\n", "add failed on dst/a: Kind(IsADirectory)\n",
        "add 1, delete 0, update 0, replace 0, error 1"},
       {2, 1, "add\tdst/a/inner\n", "", "add 1, delete 0, update 0, replace 0, error 0"},
       "d dst\nd dst/a\nf dst/a/inner @2 inner\nf dst/b @1 from src/b\n"},
      {"a source file vanishes before its time is read",
       {{"src/a", 2}, {"dst/a", 1}, {"src/b", 2}, {"dst/b", 1}}, {"+delete", "+update", "+replace"},
       FakeOp::modified_time, "src/a", [](FakeFileOps& f) { f.remove("src/a"); },
       {2, 2, "update\tdst/b\n", "replace failed on dst/a: Kind(NotFound)\n",
        "add 0, delete 0, update 1, replace 0, error 1"},
       {1, 2, "delete\tdst/a\nreplace\tdst/b\n", "", "add 0, delete 1, update 0, replace 1, error 0"},
       "d dst\nf dst/b @2 from src/b\n"},
      {"a source file changes after its times were read",
       {{"src/a", 2}, {"dst/a", 1}, {"src/b", 2}, {"dst/b", 1}}, {"+update"}, FakeOp::copy_file, "src/a",
       [](FakeFileOps& f) { f.add_file("src/a", 5, "changed"); },
       {2, 2, "update\tdst/a\nupdate\tdst/b\n", "", "add 0, delete 0, update 2, replace 0, error 0"},
       {2, 2, "", "", "add 0, delete 0, update 0, replace 0, error 0"},
       "d dst\nf dst/a @5 changed\nf dst/b @2 from src/b\n"},
      {"a target file vanishes before its deletion",
       {{"src/keep", 1}, {"dst/keep", 1}, {"dst/old/x", 1}, {"dst/z", 1}}, {"+delete"}, FakeOp::remove_file,
       "dst/old/x", [](FakeFileOps& f) { f.remove("dst/old/x"); },
       {1, 3, "delete\tdst/z\n", "delete failed on dst/old/x : Kind(NotFound)\n",
        "add 0, delete 1, update 0, replace 0, error 1"},
       {1, 1, "", "", "add 0, delete 0, update 0, replace 0, error 0"},
       "d dst\nf dst/keep @1 from dst/keep\n"},
      {"a file appears where the target needs a folder",
       {{"src/sub/a", 1}, {"src/z", 1}}, {"+add", "+delete"}, FakeOp::make_folders, "dst/sub",
       [](FakeFileOps& f) { f.add_file("dst/sub", 1, "intruder"); },
       {2, 0, "add\tdst/z\n", "create dir dst/sub failed: Kind(NotADirectory)\n",
        "add 1, delete 0, update 0, replace 0, error 1"},
       {2, 2, "delete\tdst/sub\nadd\tdst/sub/a\n", "", "add 1, delete 1, update 0, replace 0, error 0"},
       "d dst\nd dst/sub\nf dst/sub/a @1 from src/sub/a\nf dst/z @1 from src/z\n"},
      {"a file appears in the source after its scan",
       {{"src/a", 1}}, {"+add"}, FakeOp::list_files, "dst", [](FakeFileOps& f) { f.add_file("src/late", 3, "late"); },
       {1, 0, "add\tdst/a\n", "", "add 1, delete 0, update 0, replace 0, error 0"},
       {2, 1, "add\tdst/late\n", "", "add 1, delete 0, update 0, replace 0, error 0"},
       "d dst\nf dst/a @1 from src/a\nf dst/late @3 late\n"},
  };
  // A new disk for each case, but one disk for both of its runs: the second run is meant to find
  // the first one's results.
  for (const Case& c : cases) {
    FakeFileOps disk;
    disk.add_folder("src");
    disk.add_folder("dst");
    // The content names the path the file started at, so the tree tells a copied file ("from
    // src/b") from one left untouched ("from dst/keep").
    for (const auto& [path, time] : c.files) disk.add_file(path, time, std::string("from ") + path);
    disk.before(c.op, c.path, c.change);
    int round = 0;
    // Pointers to the two expectations, in the order of the runs; round goes into the failure
    // message to tell them apart.
    for (const Expected* e : {&c.first, &c.second}) {
      ++round;
      JobOutput output = run(disk, "src", "dst", c.strategy);
      EXPECT_EQ(output.out, block("src", e->source_count, "dst", e->target_count, c.strategy, e->actions, e->stat))
          << c.name << ", run " << round;
      EXPECT_EQ(output.err, e->errors) << c.name << ", run " << round;
    }
    std::string tree;
    // Walks the tree's text line by line, each line taken with its newline, and keeps the target's
    // part. A line starts with a letter for its kind, so the comparison begins at index 1: "f
    // dst/b @1 ..." has " dst/" there. The target folder's own line has no slash after the name
    // and is matched whole. The disk doesn't change during the loop, so positions in one tree()
    // text hold in the next.
    for (std::size_t at = 0, end; (end = disk.tree().find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = disk.tree().substr(at, end + 1 - at);
      if (line.compare(1, 5, " dst/") == 0 || line == "d dst\n") tree += line;
    }
    EXPECT_EQ(tree, c.tree) << c.name;
  }
}

// The disk, with changes made at chosen moments, as another program might
// make them while a job runs.
class ChangingDisk final : public FileOps {
 public:
  // The path is kept as text and compared as text in fire, so it must be spelled just as join_path
  // spells the root and the relative path of the awaited call.
  void before(FakeOp op, const fs::path& path, std::function<void()> change) {
    hooks_.push_back({op, path.string(), std::move(change)});
  }

  // As in the other calls with a hook, the change is made first and the real disk is asked
  // afterwards, so the call already meets the changed tree.
  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                      PathView pass_over = {}) override {
    fire(FakeOp::list_files, root);
    return disk_.list_files(root, filter, leave_out, pass_over);
  }
  Result<FileTime> modified_time(const Path& root, PathView relative) override {
    fire(FakeOp::modified_time, join_path(root, relative));
    return disk_.modified_time(root, relative);
  }
  // Passed straight on without firing, like time_grain, contains and remove_leftovers: no change
  // can be timed by these calls.
  Result<FileStamp> file_stamp(const Path& root, PathView relative) override {
    return disk_.file_stamp(root, relative);
  }
  TimeGrain time_grain(const Path& root) override { return disk_.time_grain(root); }
  bool contains(const Path& root, const Path& path) override { return disk_.contains(root, path); }
  Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) override {
    fire(FakeOp::make_folders, join_path(target_root, folder));
    return disk_.make_folders(source_root, target_root, folder);
  }
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative,
                         CopyMode mode) override {
    // A copy touches two paths, so it fires for both, the source's first. A case can therefore
    // name either side: "src/a" to take the source away, "dst/a" to put a folder in the target's
    // place.
    fire(FakeOp::copy_file, join_path(source_root, relative));
    fire(FakeOp::copy_file, join_path(target_root, relative));
    return disk_.copy_file(source_root, target_root, relative, mode);
  }
  Result<void> remove_file(const Path& root, PathView relative) override {
    fire(FakeOp::remove_file, join_path(root, relative));
    return disk_.remove_file(root, relative);
  }
  Result<SetAside> set_aside(const Path& root, PathView relative, PathView aside, bool keep) override {
    fire(FakeOp::set_aside, join_path(root, relative));
    return disk_.set_aside(root, relative, aside, keep);
  }
  void remove_leftovers(const Path& root) override { disk_.remove_leftovers(root); }

 private:
  // A hook is spent once its change is empty; it stays in the list and is passed over from then
  // on.
  struct Hook {
    FakeOp op;
    std::string path;
    std::function<void()> change;
  };
  void fire(FakeOp op, const Path& path) {
    for (Hook& hook : hooks_) {
      if (hook.op != op || hook.path != path || !hook.change) continue;
      // The change is moved out and the hook emptied before the call, so it happens once even
      // though the same disk serves both runs. Otherwise the intruder at dst/sub would be written
      // again when the second run makes that folder. The explicit nullptr is needed because a
      // moved-from std::function isn't guaranteed to be empty.
      auto change = std::move(hook.change);
      hook.change = nullptr;
      change();
    }
  }
  DiskFileOps disk_;
  std::vector<Hook> hooks_;
};

// The text of an error that came from the system, for example: Os { code: 2, kind: NotFound,
// message: "No such file or directory" }.
std::string os_error(int code, const char* kind, const char* message) {
  return "Os { code: " + std::to_string(code) + ", kind: " + kind + ", message: \"" + message + "\" }";
}

// The same two-run scheme as in memory, with the errors now coming from the system itself and
// therefore carrying its codes and messages.
TEST(TreeChangesUnderARunningJob, OnDisk) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // each holds its own path
    std::vector<std::string> strategy;
    FakeOp op;
    const char* path;  // below the temporary folder
    // A plain function pointer, so the change can't capture anything; the temporary folder is made
    // per case and handed in as the argument.
    void (*change)(const fs::path& temp);
    Expected first;  // paths in the texts are below the temporary folder, written "@/"
    Expected second;
    std::string tree;  // describe_tree of dst at the end
  };
  // Removing dst/old/x takes the file alone and leaves dst/old behind, so the final tree without
  // "d old" also shows that the emptied folder is cleared away by the job.
  const Case cases[] = {
      {"a source file vanishes before its copy", {"src/a", "src/b"}, {"+add"}, FakeOp::copy_file, "src/a",
       [](const fs::path& t) { fs::remove(t / "src/a"); },
       {2, 0, "add\t@/dst/b\n", "add failed on @/dst/a: " + os_error(2, "NotFound", "No such file or directory") + "\n",
        "add 1, delete 0, update 0, replace 0, error 1"},
       {1, 1, "", "", "add 0, delete 0, update 0, replace 0, error 0"}, "f b=src/b\n"},
      {"a source file turns into a folder before its copy", {"src/a", "src/b"}, {"+add"}, FakeOp::copy_file, "src/a",
       [](const fs::path& t) {
         fs::remove(t / "src/a");
         testing::write_file(t / "src/a/inner", "inner");
       },
       {2, 0, "add\t@/dst/b\n", "add failed on @/dst/a: " + os_error(21, "IsADirectory", "Is a directory") + "\n",
        "add 1, delete 0, update 0, replace 0, error 1"},
       {2, 1, "add\t@/dst/a/inner\n", "", "add 1, delete 0, update 0, replace 0, error 0"},
       "d a\nf a/inner=inner\nf b=src/b\n"},
      {"a target file turns into a folder before its update", {"src/a", "dst/a", "src/b", "dst/b"}, {"+update"},
       FakeOp::copy_file, "dst/a",
       [](const fs::path& t) {
         // The folder that replaces dst/a holds a file the job knows nothing about, and its "kept"
         // must survive both runs. The second run does nothing: dst/a is no longer a file to
         // update, and the strategy has no +add.
         fs::remove(t / "dst/a");
         testing::write_file(t / "dst/a/mine", "kept");
       },
       {2, 2, "update\t@/dst/b\n", "update failed on @/dst/a: " + os_error(21, "IsADirectory", "Is a directory") + "\n",
        "add 0, delete 0, update 1, replace 0, error 1"},
       {2, 2, "", "", "add 0, delete 0, update 0, replace 0, error 0"}, "d a\nf a/mine=kept\nf b=src/b\n"},
      {"a target file vanishes before its deletion", {"src/keep", "dst/keep", "dst/old/x", "dst/z"}, {"+delete"},
       FakeOp::remove_file, "dst/old/x", [](const fs::path& t) { fs::remove(t / "dst/old/x"); },
       {1, 3, "delete\t@/dst/z\n",
        "delete failed on @/dst/old/x : " + os_error(2, "NotFound", "No such file or directory") + "\n",
        "add 0, delete 1, update 0, replace 0, error 1"},
       {1, 1, "", "", "add 0, delete 0, update 0, replace 0, error 0"}, "f keep=old dst/keep\n"},
      {"a file appears where the target needs a folder", {"src/sub/a", "src/z"}, {"+add", "+delete"},
       FakeOp::make_folders, "dst/sub", [](const fs::path& t) { testing::write_file(t / "dst/sub", "intruder"); },
       {2, 0, "add\t@/dst/z\n", "create dir @/dst/sub failed: " + os_error(20, "NotADirectory", "Not a directory") + "\n",
        "add 1, delete 0, update 0, replace 0, error 1"},
       {2, 2, "delete\t@/dst/sub\nadd\t@/dst/sub/a\n", "", "add 1, delete 1, update 0, replace 0, error 0"},
       "d sub\nf sub/a=src/sub/a\nf z=src/z\n"},
  };
  // Puts the temporary folder in place of each "@" and leaves the slash: "@/dst/b" becomes the
  // folder's path followed by "/dst/b". The search starts over after every replacement and ends
  // when no "@/" is left, so temp must not bring one in.
  const auto placed = [](std::string text, const std::string& temp) {
    for (std::size_t at; (at = text.find("@/")) != std::string::npos;) text.replace(at, 1, temp);
    return text;
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::create_directories(temp / "src");
    fs::create_directories(temp / "dst");
    for (const std::string& file : c.files) {
      // Target files get "old " before their path, so "keep=old dst/keep" in the final tree means
      // untouched and "b=src/b" means copied from the source.
      testing::write_file(temp / file, file.rfind("src/", 0) == 0 ? file : "old " + file);
      // Sources newer than targets, so that update acts.
      testing::set_mtime_ns(temp / file, file.rfind("src/", 0) == 0 ? 2000000000000000000 : 1000000000000000000);
    }
    ChangingDisk disk;
    // The hook holds references to temp and c, which both outlive the disk: temp is declared
    // before it, and both runs end within this pass of the loop.
    disk.before(c.op, temp / c.path, [&] { c.change(temp.path()); });
    const std::string t = temp.path().string();
    int round = 0;
    for (const Expected* e : {&c.first, &c.second}) {
      ++round;
      JobOutput output = run(disk, t + "/src", t + "/dst", c.strategy);
      EXPECT_EQ(output.out, block(t + "/src", e->source_count, t + "/dst", e->target_count, c.strategy,
                                  placed(e->actions, t), e->stat))
          << c.name << ", run " << round;
      EXPECT_EQ(output.err, placed(e->errors, t)) << c.name << ", run " << round;
    }
    // Paths here are relative to dst, so the expected trees carry neither "@/" nor "dst/".
    EXPECT_EQ(testing::describe_tree(temp / "dst"), c.tree) << c.name;
  }
}

}  // namespace
}  // namespace kelvane
