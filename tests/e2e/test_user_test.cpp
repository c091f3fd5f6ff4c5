// The ordinary account cases run the program as: never root, really taken
// on by the child, and able to work in a folder handed over to it.
#include "support/test_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/program_run.h"
#include "support/system_tool.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

RunOutput run_shell_as(const TestUser& user, const fs::path& cwd, const std::string& script) {
  std::optional<fs::path> sh = find_tool("sh");
  if (!sh) throw std::runtime_error("no sh");
  return run_program_at(*sh, {.cwd = cwd, .arguments = {"-c", script}, .user = user});
}

TEST(TestUser, IsNeverRootAndTheChildTakesItOnWithNoOtherGroups) {
  if (expect_windows()) GTEST_SKIP() << "the runner is Wine, which runs no shell";
  TestUser user = unprivileged_user();
  if (::geteuid() == 0) {
    EXPECT_NE(user.uid, 0u);
  }
  TempDir temp;
  give_tree_to(temp.path(), user);
  // Only root drops the groups it had; anyone else stays who they are.
  RunOutput run = run_shell_as(user, temp.path(), ::geteuid() == 0 ? "id -u; id -g; id -G" : "id -u; id -g");
  std::string uid = std::to_string(user.uid), gid = std::to_string(user.gid);
  EXPECT_EQ(run.out, uid + "\n" + gid + "\n" + (::geteuid() == 0 ? gid + "\n" : ""));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(unprivileged_user().uid, user.uid) << "a second call names another account";
}

TEST(TestUser, AHandedOverTreeIsTheUsersAndTheUserMayChangeIt) {
  if (expect_windows()) GTEST_SKIP() << "the runner is Wine, which runs no shell";
  TestUser user = unprivileged_user();
  TempDir temp;
  write_file(temp / "src" / "a.txt", "a");
  write_file(temp / "src" / "deep" / "b.txt", "b");
  fs::create_symlink("a.txt", temp / "src" / "link");
  ::chmod((temp / "src" / "deep").c_str(), 0700);
  give_tree_to(temp.path(), user);
  for (const char* name : {"", "src", "src/a.txt", "src/deep", "src/deep/b.txt", "src/link"}) {
    struct stat st;
    ASSERT_EQ(::lstat((temp.path() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, user.uid) << name;
    EXPECT_EQ(st.st_gid, user.gid) << name;
  }
  RunOutput run = run_shell_as(
      user, temp.path(), "cat src/deep/b.txt && echo new > src/deep/new.txt && rm src/a.txt && mkdir dst && echo ok");
  EXPECT_EQ(run.out, "bok\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(TestUser, AFolderTheUserCannotEnterStaysShut) {
  // The user switch happens before the child enters its folder, so a folder
  // closed to the account fails the run as it would for that account.
  if (expect_windows()) GTEST_SKIP() << "the runner is Wine, which runs no shell";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  TestUser user = unprivileged_user();
  TempDir temp;
  ::chmod(temp.path().c_str(), 0700);
  RunOutput run = run_shell_as(user, temp.path(), "echo entered");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 126);
}

}  // namespace
}  // namespace kelvane::testing
