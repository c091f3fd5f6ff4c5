// Whole jobs over trees that users and other programs make: names no one
// would type, trees deeper than the kernel's path limit, a folder of a
// hundred thousand files, links that loop or point away, files that turn
// into folders and back. Every case checks the report, the target tree, the
// source left as it was, and that nothing was written beside the target.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <map>

#include "e2e/job_runs.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// Builds awkward source and target trees, works out the exact report the job should print, and
// compares it with the real one. Expected lines must be in the job's own path order, which
// sort_like_the_job reproduces through components. Snapshots taken before a run and compared
// afterwards show that the source, and folders outside the target, did not change. Most cases run
// the job again on the trees the last run left, so the steps within a case depend on their order.
// DeepChain handles files whose whole path the kernel would refuse.
const std::string reading = "# Reading jobs from jobs.txt\n";

// Splits at every slash and keeps empty parts: "x/inner.txt" gives "x" and "inner.txt", and an
// empty path gives one empty part. The result thus has at least one element, which callers of
// back() rely on.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    // Without a further slash the length passed is npos, which takes the rest of the string.
    out.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// The order in which a job takes its paths: component by component, each
// compared byte by byte.
void sort_like_the_job(std::vector<std::string>& paths) {
  // Comparing whole strings would give another order. With "a/b" and "a.txt", the dot sorts before
  // the slash and "a.txt" would come first; by components, "a" is a prefix of "a.txt", so "a/b"
  // comes first. Bytes compare as unsigned, which puts names with bytes such as 0xFF after plain
  // ASCII ones.
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return components(a) < components(b); });
}

// Every entry below root, sorted: "name/" for a folder, "name -> target" for
// a link, "name = content" for a file; links are not followed.
std::string tree_with_links(const fs::path& root) {
  std::vector<std::string> lines;
  // By default this iterator does not descend into linked folders, so a link such as "loop -> ."
  // cannot make it run on.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Must be asked first: is_directory looks through a link, and a link to a folder would be
    // listed as a folder.
    if (entry.is_symlink())
      lines.push_back(relative + " -> " + fs::read_symlink(entry.path()).string());
    else if (entry.is_directory())
      lines.push_back(relative + "/");
    else
      lines.push_back(relative + " = " + read_file(entry.path()));
  }
  // The iterator gives entries in no fixed order; sorting makes the text comparable.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(Hostile, NamesNoOneWouldTypeAreCopiedAndDeletedByteForByte) {
  if (expect_windows()) GTEST_SKIP() << "these names are not legal on Windows";
  // path is the name as raw bytes on disk, shown is how the report prints it.
  struct Name { std::string path; std::string shown; };
  // 85 characters of three bytes each make 255 bytes, the longest name usual Linux file systems
  // take. The limit counts bytes, not characters.
  const std::string chinese_255 = [] {
    std::string s;
    for (int i = 0; i < 85; ++i) s += "文";
    return s;
  }();
  // In shown, a newline and a carriage return become U+FFFD, while a tab stays. Bytes that are not
  // UTF-8 become marks by sequence: the cut-off E4 B8 is the start of a valid character and gives
  // one mark, C0 AF gives two, and ED A0 80 gives three. The names ending in FF.txt and FE.txt
  // look the same in the report but are two files. Other rows resemble options, patterns, comments
  // or config fields and must be taken literally.
  const std::vector<Name> names = {
      {"with space.txt", "with space.txt"},
      {" leading and trailing ", " leading and trailing "},
      {"new\nline.txt", "new\uFFFDline.txt"},
      {"tab\there.txt", "tab\there.txt"},
      {"carriage\rreturn", "carriage\uFFFDreturn"},
      {"back\\slash\\name", "back\\slash\\name"},
      {"-dry-run", "-dry-run"},
      {"-pause.txt", "-pause.txt"},
      {"--", "--"},
      {"bad\xFF.txt", "bad\uFFFD.txt"},
      {"bad\xFE.txt", "bad\uFFFD.txt"},
      {"cut\xE4\xB8", "cut\uFFFD"},
      {"中文/文件.txt", "中文/文件.txt"},
      {"emoji 😀/🎉 party.txt", "emoji 😀/🎉 party.txt"},
      {"\xC0\xAF folder/\xED\xA0\x80", "\uFFFD\uFFFD folder/\uFFFD\uFFFD\uFFFD"},
      {"*", "*"},
      {"[x]{a,b}?", "[x]{a,b}?"},
      {"%Y%m%d", "%Y%m%d"},
      {"#not a comment", "#not a comment"},
      {"a | b = c", "a | b = c"},
      {"...", "..."},
      {".hidden/.x", ".hidden/.x"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {chinese_255, chinese_255},
  };
  TempDir dir;
  std::vector<std::string> paths;
  std::map<std::string, std::string> shown;
  for (const Name& name : names) {
    // The raw name is part of the content, so two files whose shown names are equal still differ,
    // and a mix-up between them shows in the tree comparison.
    write_file(dir / "src" / name.path, "content of " + name.path);
    paths.push_back(name.path);
    // Keyed by the raw path, because shown names are not unique.
    shown[name.path] = name.shown;
  }
  sort_like_the_job(paths);
  const std::string source_before = snapshot(dir / "src");
  const std::string config = "src | dst | **/* | +add | +delete | +update\n";
  const std::string strategy = "+add | +delete | +update";

  JobRun first = run_jobs(dir, config);
  std::string adds;
  for (const std::string& path : paths) adds += "add\t" + joined("dst", shown[path]) + "\n";
  const std::string first_out =
      reading + job_header("src", names.size(), "dst", 0, "**/*", strategy) + adds + job_footer(static_cast<int>(names.size()), 0, 0, 0, 0);
  EXPECT_EQ(first.run.status, 0);
  EXPECT_EQ(first_difference(without_cost(first.run.out), first_out), "");
  EXPECT_EQ(first.run.err, "");
  // With no errors, the log and the console carry the same lines.
  EXPECT_EQ(without_cost(first.log), without_cost(first.run.out));
  EXPECT_EQ(describe_tree(dir / "dst"), describe_tree(dir / "src"));
  // Equal times are what lets the next run find nothing to update.
  for (const std::string& path : paths) EXPECT_EQ(mtime_ns(dir / "dst" / path), mtime_ns(dir / "src" / path)) << path;
  EXPECT_EQ(snapshot(dir / "src"), source_before);
  // The exact listing would show a stray file or folder made beside the target.
  EXPECT_EQ(names_in(dir.path()), "dst\njobs.log\njobs.txt\nsrc\n");

  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(without_cost(second.run.out),
            reading + job_header("src", names.size(), "dst", names.size(), "**/*", strategy) + job_footer(0, 0, 0, 0, 0));

  // The names that only the target has now are deleted, and the folders
  // they leave empty with them.
  const std::vector<std::string> gone = {"new\nline.txt", "bad\xFF.txt", "emoji 😀/🎉 party.txt",
                                         "\xC0\xAF folder/\xED\xA0\x80", "-dry-run"};
  // Deletes are reported in the job's order, not in the order the list is written.
  std::vector<std::string> gone_sorted = gone;
  sort_like_the_job(gone_sorted);
  std::string deletes;
  for (const std::string& path : gone_sorted) {
    // Removes the file but leaves its folder; the two folders emptied this way are removed after
    // the loop.
    fs::remove(dir / "src" / path);
    deletes += "delete\t" + joined("dst", shown[path]) + "\n";
  }
  // The job prunes these folders from the target, so they must leave the source too, or the tree
  // comparison at the end would differ. fs::remove takes a folder only when it is empty.
  fs::remove(dir / "src" / "emoji 😀");
  fs::remove(dir / "src" / "\xC0\xAF folder");
  const std::size_t left = names.size() - gone.size();
  JobRun third = run_jobs(dir, config);
  // 19 names are left in the source against 24 in the target. The 5 in the footer is written out
  // and must match the length of gone.
  EXPECT_EQ(without_cost(third.run.out), reading + job_header("src", left, "dst", names.size(), "**/*", strategy) +
                                             deletes + job_footer(0, 5, 0, 0, 0));
  EXPECT_EQ(third.run.err, "");
  EXPECT_EQ(describe_tree(dir / "dst"), describe_tree(dir / "src"));
}

// A chain of folders deeper than any path the kernel takes whole, with a
// file halfway and one at the bottom. Built, read and removed relative to
// open folders.
class DeepChain {
 public:
  // A step is 20 characters, 21 with its slash. 300 levels make 6,300 bytes, and with "bottom.txt"
  // 6,310, well past the 4,096 of PATH_MAX.
  static constexpr int levels = 300;
  static constexpr const char* step = "level-of-a-deep-tree";

  // Ends in a slash, so a file name can be appended directly; level 0 gives an empty string, the
  // root itself.
  static std::string folder_at(int level) {
    std::string rel;
    for (int i = 0; i < level; ++i) rel += std::string(step) + "/";
    return rel;
  }
  static std::string middle() { return folder_at(levels / 2) + "middle.txt"; }
  static std::string bottom() { return folder_at(levels) + "bottom.txt"; }

  // Walks down with one open folder at a time, and each call names a single component, so no path
  // grows with the depth. Leaves the chain open to no one: the last folder is closed at the end.
  static void build(const fs::path& root) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels; ++level) {
      // At this point fd is the folder reached after 150 steps, the same one folder_at(150) names
      // in middle().
      if (level == levels / 2) put(fd, "middle.txt", "in the middle");
      ::mkdirat(fd, step, 0755);
      int next = ::openat(fd, step, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      // The result of mkdirat is not looked at; a folder that could not be made shows up here,
      // when it cannot be opened.
      if (next < 0) throw std::runtime_error("cannot build the deep chain");
      fd = next;
    }
    put(fd, "bottom.txt", "at the bottom");
    ::close(fd);
  }

  // The content of the file at rel below root, or "missing".
  static std::string read(const fs::path& root, const std::string& rel) {
    // A folder on the way that is absent and a file that is absent both come back as "missing", so
    // a test can compare the result without a separate check.
    int fd = open_parent(root, rel);
    if (fd < 0) return "missing";
    int file = ::openat(fd, components(rel).back().c_str(), O_RDONLY | O_CLOEXEC);
    ::close(fd);
    if (file < 0) return "missing";
    // One read of up to 256 bytes is enough for the two 13-byte contents used here; a longer file
    // would come back cut.
    char buffer[256];
    ssize_t n = ::read(file, buffer, sizeof buffer);
    ::close(file);
    return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
  }

  static void remove_file(const fs::path& root, const std::string& rel) {
    int fd = open_parent(root, rel);
    // Throws instead of reporting, as a file that stays would make the run that follows
    // meaningless.
    if (fd < 0 || ::unlinkat(fd, components(rel).back().c_str(), 0) != 0)
      throw std::runtime_error("cannot remove a file of the deep chain");
    ::close(fd);
  }

 private:
  static void put(int dir, const char* name, const std::string& content) {
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure too.
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
      throw std::runtime_error("cannot write a file of the deep chain");
    ::close(fd);
  }
  // Returns the open folder that holds the last component, which the caller must close, or a
  // negative value if the way there is broken.
  static int open_parent(const fs::path& root, const std::string& rel) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> parts = components(rel);
    for (std::size_t i = 0; i + 1 < parts.size() && fd >= 0; ++i) {
      // O_NOFOLLOW makes a link in place of a folder end the walk, so a file is not found by way
      // of a link. The parent is closed before the result is tested; after a failure fd is
      // negative, which stops the loop with nothing left open.
      int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    return fd;
  }
};

TEST(Hostile, TreeDeeperThanThePathLimit) {
  if (expect_windows()) GTEST_SKIP() << "Wine reaches files through whole Linux paths, which the kernel refuses here";
  TempDir dir;
  DeepChain::build(dir / "src");
  // Checks the premise of the case: should the chain be made shorter, this fails rather than
  // letting the test pass on ordinary paths.
  ASSERT_GT((dir / "src" / DeepChain::bottom()).string().size(), std::size_t{PATH_MAX} + 1000);
  const std::string source_before = snapshot(dir / "src");
  const std::string config = "src | dst | **/* | +add | +delete | +update | +replace\n";
  // Holds the path without the verb, so that the add, replace and delete reports below can share
  // it.
  const std::string strategy = "+add | +delete | +update | +replace";
  // At the level of the middle file, the next folder's name sorts before "middle.txt".
  const std::string actions = "\t" + joined("dst", DeepChain::bottom()) + "\n";
  const std::string second_action = "\t" + joined("dst", DeepChain::middle()) + "\n";

  JobRun first = run_jobs(dir, config);
  EXPECT_EQ(first.run.status, 0);
  EXPECT_EQ(first_difference(without_cost(first.run.out), reading + job_header("src", 2, "dst", 0, "**/*", strategy) +
                                                              "add" + actions + "add" + second_action +
                                                              job_footer(2, 0, 0, 0, 0)),
            "");
  EXPECT_EQ(first.run.err, "");
  // Read through DeepChain, since opening the file by its whole path would fail as too long.
  EXPECT_EQ(DeepChain::read(dir / "dst", DeepChain::bottom()), "at the bottom");
  EXPECT_EQ(DeepChain::read(dir / "dst", DeepChain::middle()), "in the middle");

  // Equal times: replace copies both again, which reaches them at full depth.
  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(first_difference(without_cost(second.run.out), reading + job_header("src", 2, "dst", 2, "**/*", strategy) +
                                                               "replace" + actions + "replace" + second_action +
                                                               job_footer(0, 0, 0, 2, 0)),
            "");
  EXPECT_EQ(snapshot(dir / "src"), source_before);

  // Deleting both files prunes all three hundred folders, but not the target
  // itself (nor a file both trees keep: a source with none deletes nothing).
  DeepChain::remove_file(dir / "src", DeepChain::bottom());
  DeepChain::remove_file(dir / "src", DeepChain::middle());
  write_file(dir / "src/keep", "kept");
  write_file(dir / "dst/keep", "kept");
  JobRun third = run_jobs(dir, "src | dst | **/* | +delete\n");
  // The target holds three files, the two deep ones and keep; the source holds keep alone, which
  // makes two deletes.
  EXPECT_EQ(first_difference(without_cost(third.run.out), reading + job_header("src", 1, "dst", 3, "**/*", "+delete") +
                                                              "delete" + actions + "delete" + second_action +
                                                              job_footer(0, 2, 0, 0, 0)),
            "");
  EXPECT_EQ(third.run.err, "");
  EXPECT_TRUE(fs::is_directory(dir / "dst"));
  // With keep the only name left, the chain is gone from its topmost folder down.
  EXPECT_EQ(names_in(dir / "dst"), "keep\n");
  EXPECT_EQ(names_in(dir.path()), "dst\njobs.log\njobs.txt\nsrc\n");
}

TEST(Hostile, FoldersOfAHundredThousandFiles) {
  if (expect_windows()) GTEST_SKIP() << "under Wine the two scans of 200,000 files take over a minute";
  // The source folder holds a hundred thousand files; the target folder as
  // many, mostly hard links to them (cheap to make, and equal in time), but
  // missing every thousandth and holding a hundred files of its own. Both
  // listings run to many reads of the folder, and the comparison must pair
  // every path.
  constexpr int count = 100000;
  TempDir dir;
  fs::create_directories(dir / "src/many");
  fs::create_directories(dir / "dst/many");
  // Filled while the files are made. The numbers have leading zeros, so counting up is also the
  // job's path order and no sorting is needed.
  std::string actions;
  {
    int source = ::open((dir / "src/many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int target = ::open((dir / "dst/many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    char name[32];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "f%06d", i);
      int fd = ::openat(source, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << name;
      // The name is 7 bytes, "f" and six digits, and serves as the content too; f042000 is checked
      // against it after the first run.
      ASSERT_EQ(::write(fd, name, 7), 7);
      ::close(fd);
      // True for 0, 1000, up to 99000: 100 files that the target lacks and the job must add.
      if (i % 1000 == 0) {
        actions += "add\t" + joined("dst", std::string("many/") + name) + "\n";
        continue;
      }
      // A hard link is the same file under a second name, so size, content and time are equal and
      // the job has nothing to update.
      ASSERT_EQ(::linkat(source, name, target, name, 0), 0) << name;
      // True for 500, 1500, up to 99500: 100 files of the target's own, to be deleted. The target
      // so has 99,900 links and 100 extras, again 100,000, and equal counts in the header do not
      // mean equal trees. "f000500.old" sorts after f000500 and before f000501, so the list stays
      // in order.
      if (i % 1000 == 500) {
        // Overwrites name, which is possible here because the link above has already been made.
        std::snprintf(name, sizeof name, "f%06d.old", i);
        fd = ::openat(target, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
        actions += "delete\t" + joined("dst", std::string("many/") + name) + "\n";
      }
    }
    ::close(source);
    ::close(target);
  }
  const std::string config = "src | dst | **/* | +add | +delete | +update\n";
  const std::string strategy = "+add | +delete | +update";

  JobRun first = run_jobs(dir, config);
  EXPECT_EQ(first.run.status, 0);
  EXPECT_EQ(first_difference(without_cost(first.run.out), reading +
                                                              job_header("src", count, "dst", count, "**/*", strategy) +
                                                              actions + job_footer(100, 100, 0, 0, 0)),
            "");
  EXPECT_EQ(first.run.err, "");
  // 42,000 is a multiple of 1000, so this file was copied by the job and is not one of the hard
  // links.
  EXPECT_EQ(read_file(dir / "dst/many/f042000"), "f042000");

  JobRun second = run_jobs(dir, config);
  EXPECT_EQ(without_cost(second.run.out),
            reading + job_header("src", count, "dst", count, "**/*", strategy) + job_footer(0, 0, 0, 0, 0));
  std::size_t entries_left = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "dst/many")) ++entries_left;
  EXPECT_EQ(entries_left, static_cast<std::size_t>(count));  // and no temporaries beside them
}

TEST(Hostile, LinksThatLoopOrLeadOutsideAreNeitherFollowedNorWrittenThrough) {
  if (expect_windows()) GTEST_SKIP() << "Wine shows Linux links to files as regular files";
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/sub/b.txt", "b");
  write_file(dir / "src/evil/x.txt", "would land outside");
  write_file(dir / "src/trap.txt", "a file in place of a link");
  write_file(dir / "outside/secret.txt", "secret");
  write_file(dir / "outside/other/y.txt", "y");
  // Each pair is the link and what it points to, read from the folder the link is in. They cover a
  // folder inside itself, a parent, a link to itself, two links in a circle, a folder and a file
  // outside, the root, and a target that does not exist.
  const std::pair<const char*, const char*> source_links[] = {
      {"src/loop", "."},           {"src/sub/up", ".."},          {"src/self", "self"},
      {"src/ping", "pong"},        {"src/pong", "ping"},          {"src/out_dir", "../outside"},
      {"src/out_file", "../outside/secret.txt"}, {"src/abs", "/"}, {"src/dangling", "nowhere"},
  };
  for (const auto& [link, target] : source_links) fs::create_symlink(target, dir / link);
  fs::create_directories(dir / "dst/sub");
  // The source has a real folder evil and a real file trap.txt, so these two links stand exactly
  // where the job wants to write.
  fs::create_symlink("../outside", dir / "dst/evil");
  fs::create_symlink("../outside/secret.txt", dir / "dst/trap.txt");
  fs::create_symlink(".", dir / "dst/loop");
  // Seen from dst/sub this is the folder that holds src, dst and outside; a job that followed it
  // would meet its own source.
  fs::create_symlink("../..", dir / "dst/sub/up");
  const std::string source_before = snapshot(dir / "src");
  const std::string outside_before = snapshot(dir / "outside");
  const std::string config = "src | dst | **/* | +add | +delete | +update | +replace\n";
  const std::string strategy = "+add | +delete | +update | +replace";

  // The folder evil of the target is a link: the file below it would be
  // written outside the target, so the folder counts as one that cannot be
  // made. The link trap.txt is replaced by the file, its own target left alone.
  const std::string refused = "create dir " + joined("dst", "evil") +
                              " failed: Error { kind: NotADirectory, message: \"a folder on the way is a symbolic "
                              "link\" }\n";
  JobRun first = run_jobs(dir, config);
  EXPECT_EQ(first.run.status, 0);
  // Four source files and no target files: links are counted on neither side. Three are added, and
  // evil/x.txt is the one error.
  EXPECT_EQ(without_cost(first.run.out), reading + job_header("src", 4, "dst", 0, "**/*", strategy) + "add\t" +
                                             joined("dst", "a.txt") + "\n" + "add\t" + joined("dst", "sub/b.txt") +
                                             "\n" + "add\t" + joined("dst", "trap.txt") + "\n" +
                                             job_footer(3, 0, 0, 0, 1));
  EXPECT_EQ(first.run.err, refused);
  // Shows that x.txt did not land in outside and that secret.txt was not overwritten through the
  // trap.txt link.
  EXPECT_EQ(snapshot(dir / "outside"), outside_before);
  EXPECT_EQ(snapshot(dir / "src"), source_before);
  // Links in the target outlast the delete strategy, and none of the source's links, such as self
  // or ping, was copied. trap.txt is now a regular file.
  EXPECT_EQ(tree_with_links(dir / "dst"),
            "a.txt = a\n"
            "evil -> ../outside\n"
            "loop -> .\n"
            "sub/\n"
            "sub/b.txt = b\n"
            "sub/up -> ../..\n"
            "trap.txt = a file in place of a link\n");

  // Nothing changes from run to run: the same refusal, the links kept.
  JobRun second = run_jobs(dir, config);
  // The target now counts three files, as trap.txt is no longer a link. Their times equal the
  // source's, so replace takes all three.
  EXPECT_EQ(without_cost(second.run.out), reading + job_header("src", 4, "dst", 3, "**/*", strategy) + "replace\t" +
                                              joined("dst", "a.txt") + "\n" + "replace\t" +
                                              joined("dst", "sub/b.txt") + "\n" + "replace\t" +
                                              joined("dst", "trap.txt") + "\n" + job_footer(0, 0, 0, 3, 1));
  EXPECT_EQ(second.run.err, refused);
  EXPECT_EQ(snapshot(dir / "outside"), outside_before);
  EXPECT_EQ(snapshot(dir / "src"), source_before);
}

TEST(Hostile, NulInAFolderFieldReachesNoOtherFolder) {
  using namespace std::string_literals;
  // Cut at its NUL, "out\0side" would be the folder out, and "src\0x" the
  // folder src: the first job would fill out, the second would empty it.
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "out/keep.txt", "keep");
  const std::string before = snapshot(dir / "out");
  const std::string nul_error = R"(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" })";
  // The s suffix builds the string with its full length; a plain literal turned into a string
  // would end at the first NUL, and the test would not contain the case it is about.
  JobRun run = run_jobs(dir, "src | out\0side | **/* | +add | +delete\nsrc\0x | out | **/* | +add | +delete\n"s);
  EXPECT_EQ(run.run.status, 0);
  // The first job finds one source file and fails to make its target. The second reads no source
  // files while out has one; taken at face value, that would delete keep.txt.
  EXPECT_EQ(without_cost(run.run.out), reading +
                                           job_header("src", 1, "out\0side"s, 0, "**/*", "+add | +delete") +
                                           job_footer(0, 0, 0, 0, 1) +
                                           job_header("src\0x"s, 0, "out", 1, "**/*", "+add | +delete") +
                                           job_footer(0, 0, 0, 0, 1));
  // The second message is what protects out: a source that could not be read is not treated as
  // empty, so the delete step is skipped and counted as an error.
  EXPECT_EQ(run.run.err, "create dir out\0side failed: "s + nul_error + "\n" +
                             "delete skipped, source not fully read: src\0x: "s + nul_error + "\n");
  EXPECT_EQ(snapshot(dir / "out"), before);
  // No folder named out with anything after it has appeared, and out itself is the one that was
  // there before.
  EXPECT_EQ(names_in(dir.path()), "jobs.log\njobs.txt\nout\nsrc\n");
}

TEST(Hostile, FileTurnsIntoAFolderAndBackBetweenRuns) {
  // One run of the job. The rows share the same source and target, so each begins with what the
  // row before it left, and they cannot be reordered or run alone.
  struct Step {
    const char* name;
    // A plain function pointer; the lambdas below capture nothing and convert to it.
    void (*change_source)(const fs::path& src);
    const char* strategy;
    std::size_t target_count;  // files in the target when the run begins
    std::string actions;  // the lines between the header and the counter line
    std::string errors;
    std::string footer;
    std::string target;  // describe_tree of the target after the run
  };
  const std::string x = joined("dst", "x");
  const std::string inner = joined("dst", "x/inner.txt");
  // The first three rows turn x from a file into a folder, which works only once delete is on and
  // the old file goes first. The last two go back. In the fourth row the copy of x fails on the
  // folder still there, while inner.txt is deleted and its emptied folder goes with it, so the run
  // ends with an empty target. The fifth row then finds 0 target files and adds x.
  const Step steps[] = {
      {"a file x", [](const fs::path& src) { write_file(src / "x", "file"); }, "+add | +delete | +update", 0,
       "add\t" + x + "\n", "", job_footer(1, 0, 0, 0, 0), "f x=file\n"},
      {"x becomes a folder, delete off: the old file stays whole",
       [](const fs::path& src) {
         // The file must go first, as x cannot be a file and a folder at once.
         fs::remove(src / "x");
         write_file(src / "x/inner.txt", "inner");
       },
       "+add | +update", 1, "",
       "create dir " + x + " failed: " + os_error(20, "NotADirectory", "Not a directory", 183, "AlreadyExists") + "\n",
       job_footer(0, 0, 0, 0, 1), "f x=file\n"},
      {"delete on: the file goes first, so the folder can be made", [](const fs::path&) {},
       "+add | +delete | +update", 1, "delete\t" + x + "\nadd\t" + inner + "\n", "", job_footer(1, 1, 0, 0, 0),
       "d x\nf x/inner.txt=inner\n"},
      {"x becomes a file again: the folder stands in the way of the copy",
       [](const fs::path& src) {
         fs::remove_all(src / "x");
         write_file(src / "x", "file again");
       },
       "+add | +delete | +update", 1, "delete\t" + inner + "\n",
       "add failed on " + x + ": " + os_error(21, "IsADirectory", "Is a directory", 5, "PermissionDenied") + "\n",
       job_footer(0, 1, 0, 0, 1), ""},
      {"the next run repairs it", [](const fs::path&) {}, "+add | +delete | +update", 0, "add\t" + x + "\n", "",
       job_footer(1, 0, 0, 0, 0), "f x=file again\n"},
  };
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "dst");
  for (const Step& step : steps) {
    // The change comes before the snapshot, so the later comparison shows what the job did to the
    // source and not what the step did.
    step.change_source(dir / "src");
    const std::string source_before = snapshot(dir / "src");
    JobRun run = run_jobs(dir, std::string("src | dst | **/* | ") + step.strategy + "\n");
    EXPECT_EQ(without_cost(run.run.out), reading + job_header("src", 1, "dst", step.target_count, "**/*", step.strategy) +
                                             step.actions + step.footer)
        << step.name;
    EXPECT_TRUE(like(run.run.err, step.errors)) << step.name << ": " << run.run.err;
    EXPECT_EQ(describe_tree(dir / "dst"), step.target) << step.name;
    EXPECT_EQ(snapshot(dir / "src"), source_before) << step.name;
    EXPECT_EQ(names_in(dir.path()), "dst\njobs.log\njobs.txt\nsrc\n") << step.name;
  }
}

}  // namespace
}  // namespace kelvane::testing
