// An ordinary account to run the program as, so that permissions bite as
// they do for a user backing up their own files, and handing a test's
// folders over to it (Linux only).
#pragma once

#include <filesystem>

namespace kelvane::testing {

struct TestUser {
  unsigned uid = 0;
  unsigned gid = 0;
};

// Under root the system account "kelvane-test", made when missing (without a
// home and with no login shell); otherwise the current user. Safe to call
// from tests running side by side. Throws std::runtime_error when the
// account cannot be made.
TestUser unprivileged_user();

// Makes root and everything below it the user's (links themselves, not what
// they point to); nothing to do where the user is this process's own, whose
// tests made the tree. Throws std::runtime_error when a folder above root
// does not let others through, since the user could not reach root then.
void give_tree_to(const std::filesystem::path& root, const TestUser& user);

}  // namespace kelvane::testing
