/*
 * Picks the account that permission tests run the program as, and hands their folders over to it.
 * Under root, unprivileged_user looks the account up and, when it is missing, adds it with useradd
 * under a file lock; without root it answers with the current ids. give_tree_to first checks that
 * the user can pass the folders above the tree and only then changes owners, so a refusal there
 * leaves the tree as it was.
 */
#include "support/test_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/system_tool.h"

namespace kelvane::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* account_name = "kelvane-test";

bool look_up(TestUser& user) {
  struct passwd* entry = ::getpwnam(account_name);
  if (!entry) return false;
  user = {entry->pw_uid, entry->pw_gid};
  return true;
}

// Tests running side by side would otherwise race to add the account, and
// useradd refuses while another holds the password file.
class AccountLock {
 public:
  // The lock goes with the descriptor, so a test that dies while holding it does not block the
  // others. The file stays for the next run.
  AccountLock()
      : fd_(::open((fs::temp_directory_path() / "kelvane-test-account.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC,
                   0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the test account's lock file");
  }
  ~AccountLock() { ::close(fd_); }
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;

 private:
  int fd_;
};

}  // namespace

TestUser unprivileged_user() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  TestUser user;
  if (look_up(user)) return user;
  AccountLock lock;
  // Another test may have added the account while this one waited for the lock.
  if (look_up(user)) return user;
  std::optional<fs::path> useradd = find_tool("useradd");
  if (!useradd) throw std::runtime_error("no useradd to make the account " + std::string(account_name));
  ToolRun run =
      run_tool({useradd->string(), "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", account_name});
  // Whether the account now exists decides, not useradd's exit status, which only goes into the
  // message.
  if (!look_up(user))
    throw std::runtime_error("useradd " + std::string(account_name) + " failed (" + std::to_string(run.status) +
                             "): " + run.output);
  return user;
}

void give_tree_to(const fs::path& root, const TestUser& user) {
  // An ordinary user's tests made the tree themselves: it is theirs, and a
  // folder in it that they may not list (on purpose) needs no handing over.
  if (user.uid == ::geteuid() && user.gid == ::getegid()) return;
  fs::path absolute = fs::absolute(root);
  for (fs::path folder = absolute.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
      throw std::system_error(errno, std::generic_category(), "stat " + folder.string());
    // As in the kernel, one class of bits counts: an owner without x is refused even where others
    // have it. A folder of root's with mode 0700 stops the test user, one with 0711 lets it
    // through.
    bool passes = st.st_uid == user.uid   ? (st.st_mode & S_IXUSR) != 0
                  : st.st_gid == user.gid ? (st.st_mode & S_IXGRP) != 0
                                          : (st.st_mode & S_IXOTH) != 0;
    if (!passes)
      throw std::runtime_error(folder.string() + " does not let others through, so the test user cannot reach " +
                               absolute.string());
    if (folder == folder.root_path()) break;
  }
  auto hand_over = [&](const fs::path& path) {
    if (::lchown(path.c_str(), user.uid, user.gid) != 0)
      throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
  };
  hand_over(absolute);
  std::error_code ec;
  // Links to folders are not entered, so what they point to keeps its owner. A failed step sets ec
  // and ends the loop; the check after it throws.
  for (auto it = fs::recursive_directory_iterator(absolute, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    hand_over(it->path());
  if (ec) throw std::system_error(ec, "listing " + absolute.string());
}

}  // namespace kelvane::testing
