// A backup onto a real network share: an sshfs mount of a folder that an
// sshd on the loopback address serves (Linux only; skipped where sshfs,
// sshd or FUSE are missing, or for an ordinary user). The program takes
// the share for remote and overlaps its copies there; what it says, on the
// console and in the log, is byte for byte what the same run onto a local
// folder of the same path says, and the share ends up holding what the
// local folder held.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <filesystem>
#include <thread>

#include "e2e/job_runs.h"
#include "support/e2e_text.h"
#include "support/fuse_volume.h"
#include "support/system_tool.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// The program built to send one operation at a time to a share:
// KELVANE_ONE_THREAD_PROGRAM, or kelvane_one_thread in the tests' folder
// beside the program the other cases run. None where it is not there.
std::optional<fs::path> one_thread_program() {
  const char* given = std::getenv("KELVANE_ONE_THREAD_PROGRAM");
  const fs::path path = given && *given ? fs::path(given) : program_path().parent_path() / "tests/kelvane_one_thread";
  if (!fs::exists(path)) return std::nullopt;
  return fs::absolute(path);
}

// How many threads the running process of that program, a child of this
// one, has; 0 where there is none.
std::size_t threads_of(const fs::path& program) {
  const fs::path wanted = fs::canonical(program);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code failed;
    if (fs::read_symlink(entry.path() / "exe", failed) != wanted || failed) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // pid (name) state ppid ...
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos || std::stol(stat.substr(after_name + 4)) != ::getpid()) continue;
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator(entry.path() / "task", failed)) (void)task, ++count;
    return count;
  }
  return 0;
}

// A port on the loopback address that was free a moment ago.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  ::close(s);
  return ntohs(address.sin_port);
}

// An sshd serving this machine's folders on the loopback address, ended
// with the object.
class LoopbackSshd {
 public:
  LoopbackSshd(const fs::path& sshd, const fs::path& dir, int port) {
    write_file(dir / "sshd_config", "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " +
                                        (dir / "host").string() + "\nPidFile none\nAuthorizedKeysFile " +
                                        (dir / "id.pub").string() +
                                        "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nUseDNS no\n"
                                        "Subsystem sftp internal-sftp\n");
    fs::create_directories("/run/sshd");  // its privilege-separation folder
    const std::string config = (dir / "sshd_config").string(), log = (dir / "sshd.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int in = ::open("/dev/null", O_RDONLY), out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::close_range(3, ~0u, 0);
      ::execl(sshd.c_str(), sshd.c_str(), "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LoopbackSshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

 private:
  pid_t pid_ = -1;
};

// Each file below root by its path, size, whole-second time and content
// (a share keeps whole seconds and stamps its own change times).
std::string listing(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (!entry.is_regular_file()) {
      lines.push_back("d " + path);
      continue;
    }
    struct stat st;
    if (::stat(entry.path().c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    lines.push_back("f " + path + " @" + std::to_string(st.st_mtim.tv_sec) + " " + read_file(entry.path()));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void lay_source(const fs::path& src) {
  for (int f = 0; f < 8; ++f)
    for (int i = 0; i < 12; ++i) {
      const fs::path file = src / ("d" + std::to_string(f)) / ("f" + std::to_string(i) + ".txt");
      write_file(file, "new " + file.filename().string() + std::string(static_cast<std::size_t>(i * 3), 'x'));
      set_mtime_ns(file, 1600000000000000000);
    }
}

// What the target holds before the run: copies to update, to leave, to
// delete, and a folder where the source has a file.
void lay_target(const fs::path& t) {
  fs::create_directories(t);
  write_file(t / "d1/f0.txt", "old");
  set_mtime_ns(t / "d1/f0.txt", 1500000000000000000);
  write_file(t / "d1/f1.txt", "kept");
  set_mtime_ns(t / "d1/f1.txt", 1700000000000000000);
  write_file(t / "d2/gone.txt", "gone");
  write_file(t / "d3/f5.txt/inner", "a folder at a file's name");
}

// An sshd on the loopback address and sshfs mounts of its folders; skips
// the test where the tools or FUSE are missing.
class RemoteShare : public ::testing::Test {
 protected:
  void SetUp() override {
    if (expect_windows()) GTEST_SKIP() << "sshfs is a Linux mount";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for sshd and FUSE";
    sshfs_ = find_tool("sshfs");
    fusermount_ = find_tool("fusermount3");
    const auto sshd = find_tool("sshd"), ssh = find_tool("ssh"), keygen = find_tool("ssh-keygen");
    if (!sshfs_ || !sshd || !ssh || !keygen || !fusermount_)
      GTEST_SKIP() << "needs sshfs, openssh-server and openssh-client (apt-get install sshfs openssh-server)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::getenv("KELVANE_TEST_NO_FUSE"))
      GTEST_SKIP() << "no usable /dev/fuse here";
    const int port = free_port();
    ASSERT_GT(port, 0);
    const fs::path keys = dir_ / "ssh";
    fs::create_directories(keys);
    for (const char* key : {"host", "id"})
      ASSERT_EQ(run_tool({keygen->string(), "-q", "-t", "ed25519", "-N", "", "-f", (keys / key).string()}).status, 0);
    server_ = std::make_unique<LoopbackSshd>(*sshd, keys, port);
    ssh_command_ = ssh->string() + " -F /dev/null -i " + (keys / "id").string() + " -p " + std::to_string(port) +
                   " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
  }
  void TearDown() override { unmount(); }

  // Mounts the folder served at point, empty before (a fresh mount: no
  // cache of an earlier one, as for a new run of a backup job).
  void mount(const fs::path& served, const fs::path& point) {
    unmount();
    fs::create_directories(point);
    ToolRun mounted;
    for (int attempt = 0; attempt < 50; ++attempt) {
      mounted = run_tool({sshfs_->string(), "root@127.0.0.1:" + served.string(), point.string(), "-o",
                          "ssh_command=" + ssh_command_});
      if (mounted.status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // sshd not listening yet
    }
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    mounted_ = point;
    ASSERT_EQ(mounted_type(point), "fuse.sshfs");
  }
  void unmount() {
    if (mounted_.empty()) return;
    (void)run_tool({fusermount_->string(), "-u", mounted_.string()});
    mounted_.clear();
  }

  TempDir dir_;

 private:
  std::optional<fs::path> sshfs_, fusermount_;
  std::unique_ptr<LoopbackSshd> server_;
  std::string ssh_command_;
  fs::path mounted_;
};

TEST_F(RemoteShare, ARunOntoSshfsSaysByteForByteWhatTheLocalRunSays) {
  const TempDir& dir = dir_;
  lay_source(dir / "src");
  const std::string config = "src | t | **/* | +add | +delete | +update\n";

  // The same run onto a local folder at the same path.
  lay_target(dir / "t");
  const JobRun local = run_jobs(dir, config);
  ASSERT_EQ(local.run.status, 0) << local.run.err;
  // And the next run, which finds the folders as the first left them.
  const JobRun local_again = run_jobs(dir, config);
  const std::string local_tree = listing(dir / "t");
  ASSERT_NE(local.run.err.find("add failed on "), std::string::npos) << local.run.err;
  fs::remove_all(dir / "t");
  fs::remove(dir / "jobs.log");

  // The share, served from another folder and mounted at that path.
  lay_target(dir / "served");
  mount(dir / "served", dir / "t");
  const JobRun remote = run_jobs(dir, config);
  EXPECT_EQ(remote.run.status, 0);
  EXPECT_EQ(without_cost(remote.run.out), without_cost(local.run.out));
  EXPECT_EQ(remote.run.err, local.run.err);
  EXPECT_EQ(without_cost(remote.log), without_cost(local.log));
  mount(dir / "served", dir / "t");
  const JobRun remote_again = run_jobs(dir, config);
  EXPECT_EQ(without_cost(remote_again.run.out), without_cost(local_again.run.out));
  EXPECT_EQ(remote_again.run.err, local_again.run.err);
  EXPECT_EQ(listing(dir / "served"), local_tree);
}

// Where the share keeps coarser times than the source (sshfs: whole
// seconds), what is copied again depends on what the volume has shown of
// its steps at each comparison, the times its folders took from the run's
// own copies included: the overlapped run judges from the same, and so
// decides and says the same as one thread, run after run.
TEST_F(RemoteShare, OverlappedRunsSayWhatRunsOfOneThreadSay) {
  const TempDir& dir = dir_;
  const std::optional<fs::path> one_thread = one_thread_program();
  if (!one_thread) GTEST_SKIP() << "no build of the program that works one operation at a time (kelvane_one_thread)";
  const std::string config = "src | t | **/* | +add | +delete | +update\n";
  // Each round on a fresh mount: the first copy, a run with nothing new, a
  // run after a few edits. With hold, the first round is held once it has
  // written that much, and threads tells how many the program ran then.
  std::size_t threads = 0;
  auto rounds = [&](const fs::path& program, std::optional<std::size_t> hold = std::nullopt, int count = 3) {
    fs::remove_all(dir / "served");
    lay_target(dir / "served");
    fs::remove_all(dir / "src");
    lay_source(dir / "src");
    // Source times with nanoseconds, which the share cannot keep.
    std::int64_t ns = 1600000000123456789;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "src"))
      if (entry.is_regular_file()) set_mtime_ns(entry.path(), ns += 1000000007);
    std::vector<std::string> said;
    for (int round = 0; round < count; ++round) {
      if (round == 2)
        for (const char* edited : {"d2/f3.txt", "d5/f0.txt", "d7/f11.txt"}) {
          write_file(dir / "src" / edited, std::string("edited ") + edited);
          set_mtime_ns(dir / "src" / edited, 1700000000987654321);
        }
      mount(dir / "served", dir / "t");
      write_file(dir / "jobs.txt", config);
      RunOptions options{.cwd = dir.path(), .arguments = {"jobs.txt"}, .timeout_seconds = 300};
      if (round == 0 && hold) {
        options.hold_after_bytes = *hold;
        options.at_hold = [&] { threads = threads_of(program); };
      }
      const RunOutput run = run_program_at(program, options);
      said.push_back(without_cost(run.out) + run.err);
    }
    unmount();
    said.push_back(listing(dir / "served"));
    return said;
  };
  const std::vector<std::string> alone = rounds(*one_thread);
  // Held once the first copy has said so, while the others are under way.
  const std::size_t first_add = alone[0].find("\nadd\t");
  ASSERT_NE(first_add, std::string::npos) << alone[0];
  const std::size_t hold = alone[0].find('\n', first_add + 1) + 1;
  const std::vector<std::string> overlapped = rounds(program_path(), hold);
  EXPECT_GT(threads, 1u) << "the program overlaps nothing on the share";
  ASSERT_EQ(alone.size(), overlapped.size());
  for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(overlapped[i], alone[i]) << "round " << i;
  // The build it is compared with keeps to one thread.
  threads = 0;
  const std::vector<std::string> alone_again = rounds(*one_thread, hold, 1);
  EXPECT_EQ(threads, 1u);
  EXPECT_EQ(alone_again[0], alone[0]);
}

// On a share the walk reads each file's times as it lists the file's
// folder, and the comparison takes them as they were read then, in the
// build that works one operation at a time as in the one that overlaps: a
// file the share shows newer only since its folder was listed is judged
// by its listed time (the next run judges by what it shows then).
TEST_F(RemoteShare, TheComparisonTakesTheTimesReadWithTheListing) {
  const TempDir& dir = dir_;
  const std::optional<fs::path> one_thread = one_thread_program();
  if (!one_thread) GTEST_SKIP() << "no build of the program that works one operation at a time (kelvane_one_thread)";
  const std::string strategy = "+add | +delete | +update";
  for (const fs::path& program : {program_path(), *one_thread}) {
    const std::string tag = program.filename().string();
    fs::remove_all(dir / "served");
    fs::remove_all(dir / "src");
    for (const char* name : {"top.txt", "d/f.txt", "d/g.txt"}) {
      write_file(dir / "src" / name, std::string("new ") + name);
      set_mtime_ns(dir / "src" / name, 2000000000000000000);
      write_file(dir / "served" / name, std::string("old ") + name);
      set_mtime_ns(dir / "served" / name, 1000000000000000000);
    }
    mount(dir / "served", dir / "t");
    const std::string reading = "# Reading jobs from jobs.txt\n";
    const std::string header = job_header("src", 3, "t", 3, "**/*", strategy);
    const JobRun run = run_jobs_with(
        dir, "src | t | **/* | " + strategy + "\n",
        {.hold_after_bytes = reading.size() + header.size() - banner().size() - 1, .at_hold = [&] {
           // After both scans, before any action: written through the share,
           // as another program would.
           for (const char* name : {"top.txt", "d/f.txt"}) set_mtime_ns(dir / "t" / name, 3000000000000000000);
         }});
    unmount();
    EXPECT_EQ(run.run.status, 0) << tag << run.run.err;
    for (const char* name : {"top.txt", "d/f.txt", "d/g.txt"}) {
      EXPECT_NE(run.run.out.find(std::string("update\tt/") + name + "\n"), std::string::npos)
          << tag << ": " << name << "\n" << run.run.out;
      EXPECT_EQ(read_file(dir / "served" / name), std::string("new ") + name) << tag;
    }
  }
}

// The run's own copies show the share's steps (its folders' stamps of
// them) to every later comparison, also those made before the share's
// times were first looked at: a file the share holds in whole seconds is
// not copied again for its source's nanoseconds once copies showed them,
// by the build that overlaps as by the one that does not.
TEST_F(RemoteShare, CopiesBeforeTheFirstComparisonShowTheSharesSteps) {
  const TempDir& dir = dir_;
  const std::optional<fs::path> one_thread = one_thread_program();
  if (!one_thread) GTEST_SKIP() << "no build of the program that works one operation at a time (kelvane_one_thread)";
  std::vector<std::string> said;
  for (const fs::path& program : {*one_thread, program_path()}) {
    fs::remove_all(dir / "served");
    fs::remove_all(dir / "src");
    for (int i = 0; i < 5; ++i) {
      write_file(dir / "src/a" / ("x" + std::to_string(i)), "new");
      set_mtime_ns(dir / "src/a" / ("x" + std::to_string(i)), 1600000000123456789);
    }
    write_file(dir / "src/b/f", "kept");
    set_mtime_ns(dir / "src/b/f", 1600000000123456789);
    // The share's copy of it, in the share's whole seconds.
    write_file(dir / "served/b/f", "kept");
    set_mtime_ns(dir / "served/b/f", 1600000000000000000);
    mount(dir / "served", dir / "t");
    write_file(dir / "jobs.txt", "src | t | **/* | +add | +update\n");
    const RunOutput run =
        run_program_at(program, {.cwd = dir.path(), .arguments = {"jobs.txt"}, .timeout_seconds = 300});
    unmount();
    EXPECT_EQ(run.status, 0) << program.filename() << run.err;
    EXPECT_EQ(run.out.find("update\t"), std::string::npos) << program.filename() << "\n" << run.out;
    said.push_back(without_cost(run.out) + run.err);
  }
  EXPECT_EQ(said[1], said[0]);
}

// sshfs carries whole seconds at finest (SFTP version 3): a share's copy of
// a source whose times have nanoseconds is current before the run has
// copied anything there, so a run with nothing new copies nothing, and its
// rehearsal, which copies nothing either, says so too.
TEST_F(RemoteShare, NothingNewIsCopiedAgainForItsNanoseconds) {
  const TempDir& dir = dir_;
  lay_source(dir / "src");
  std::int64_t ns = 1600000000123456789;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "src")) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = dir / "served" / fs::relative(entry.path(), dir / "src");
    write_file(copy, read_file(entry.path()));
    set_mtime_ns(entry.path(), ns += 1000000007);
    set_mtime_ns(copy, ns / 1000000000 * 1000000000);  // what the share kept of it
  }
  const std::string config = "src | t | **/* | +add | +delete | +update\n";
  mount(dir / "served", dir / "t");
  const JobRun rehearsal = run_jobs(dir, config, {"-dry-run"});
  mount(dir / "served", dir / "t");
  const JobRun run = run_jobs(dir, config);
  unmount();
  EXPECT_EQ(rehearsal.run.status, 0) << rehearsal.run.err;
  EXPECT_EQ(run.run.status, 0) << run.run.err;
  EXPECT_EQ(actions_of(rehearsal), "");
  EXPECT_EQ(actions_of(run), "");
}

}  // namespace
}  // namespace kelvane::testing
