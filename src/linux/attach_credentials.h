// Acting as a JVM's user for the moment of a request (BREAK attach): HotSpot
// takes a trigger file and a connection only from its own effective user and
// group (or from root as its own user namespace sees it, which the host's
// root is not inside a user namespace). The watchdog is one thread, so it
// takes the JVM's effective ids itself and gives them back at once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// While it lives, the watchdog's effective user and group are those given,
// and where the user changes, its supplementary groups too (root's, as sudo
// leaves them, would let the JVM's user write where only root's group may);
// the watchdog's own are restored when it goes.
class ActingAs {
 public:
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  ~ActingAs();

  // Takes user `user` and group `group` as the effective ones and, where the
  // user is not the watchdog's own, `groups` (the JVM's) as the
  // supplementary ones. Null, with `why`, where the watchdog may not (it is
  // neither root nor that user, or the system refused).
  static std::unique_ptr<ActingAs> Take(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                                        std::string& why);

  // Whether the watchdog may take them at all (it is root, or runs as that
  // user and group already); `why` says why not.
  static bool Allowed(uid_t user, gid_t group, std::string& why);

 private:
  ActingAs(uid_t user, gid_t group, int dumpable)
      : user_(user), group_(group), dumpable_(dumpable) {}
  uid_t user_;    // the watchdog's own effective user
  gid_t group_;   // and group
  int dumpable_;  // whether it could be traced before (a change of user ends it)
  // The watchdog's own supplementary groups, where they were changed.
  std::optional<std::vector<gid_t>> groups_;
};

}  // namespace platform
