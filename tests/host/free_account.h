// A user and group id that no account on this machine has, for files and processes of "another user".
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <stdexcept>

namespace quorvel::testing {

struct FreeAccount {
  uid_t uid;
  gid_t gid;
};

// The first id from 4,000,000 that is neither a user's nor a group's: no account is made or
// changed for it, and nothing the machine runs can hold its files.
inline FreeAccount freeAccount() {
  for (uid_t id = 4000000; id < 4100000; ++id)
    if (::getpwuid(id) == nullptr && ::getgrgid(static_cast<gid_t>(id)) == nullptr) return {id, static_cast<gid_t>(id)};
  throw std::runtime_error("no free user id from 4000000 on");
}

}  // namespace quorvel::testing
