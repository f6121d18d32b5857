#include "linux/attach_credentials.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "linux/break.h"

namespace platform {

bool ActingAs::Allowed(uid_t user, gid_t group, std::string& why) {
  const uid_t own = ::geteuid();
  if (own == 0 || (own == user && ::getegid() == group)) return true;
  why = "BREAK attach needs root or the JVM's user: the watchdog runs as user " +
        std::to_string(own) + " group " + std::to_string(::getegid()) + ", the JVM as user " +
        std::to_string(user) + " group " + std::to_string(group);
  return false;
}

std::unique_ptr<ActingAs> ActingAs::Take(uid_t user, gid_t group, std::string& why) {
  if (!Allowed(user, group, why)) return nullptr;
  const uid_t ownUser = ::geteuid();
  const gid_t ownGroup = ::getegid();
  const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  std::unique_ptr<ActingAs> acting(new ActingAs(ownUser, ownGroup, dumpable));
  // The group first, while the watchdog is still root.
  if (group != ownGroup && ::setegid(group) != 0) {
    why = "BREAK attach needs root or the JVM's user: setegid(" + std::to_string(group) +
          ") was refused (" + ErrorText(errno) + ")";
    return nullptr;
  }
  if (user != ownUser && ::seteuid(user) != 0) {
    why = "BREAK attach needs root or the JVM's user: seteuid(" + std::to_string(user) +
          ") was refused (" + ErrorText(errno) + ")";
    return nullptr;  // its destructor gives the group back
  }
  return acting;
}

ActingAs::~ActingAs() {
  // The user first: as root again, the group may be given back.
  if (::geteuid() != user_) static_cast<void>(::seteuid(user_));
  if (::getegid() != group_) static_cast<void>(::setegid(group_));
  // A change of the effective user makes a process untraceable; it was not.
  if (dumpable_ > 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != dumpable_)
    static_cast<void>(::prctl(PR_SET_DUMPABLE, dumpable_, 0, 0, 0));
}

}  // namespace platform
