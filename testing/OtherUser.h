#pragma once
// The attacker side of root tests: another local user who owns a folder the
// code under test works in and changes it between two steps.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

namespace lumora::testing {

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The "nobody" account; false when the machine has none.
bool nobodyUser(OtherUser& out);

// Runs `body` in a forked child that has become `user` (no supplementary
// groups) and returns what it returned. `folder` is opened before the child
// drops root, so that the body reaches it by descriptor also when the
// test's temporary root is closed to others; everything the body does there
// is checked with the other user's rights.
bool asOtherUser(const OtherUser& user, const std::string& folder,
                 const std::function<bool(int folder)>& body);

// The usual move: the entry `name` of the folder is renamed aside and a
// link to `target` put in its place.
bool swapForLink(int folder, const std::string& name, const std::string& target);

// Every entry below `root` (and `root`) with its kind, mode, owner and, for
// files, bytes: what an attack must leave as it was.
std::map<std::string, std::string> folderSnapshot(const std::string& root);

}  // namespace lumora::testing
