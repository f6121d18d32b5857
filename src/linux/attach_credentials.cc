#include "linux/attach_credentials.h"

#include <grp.h>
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

namespace {

// The supplementary groups now; none where they cannot be read.
std::optional<std::vector<gid_t>> OwnGroups() {
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return std::nullopt;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int read = ::getgroups(count, groups.data());
  if (read < 0) return std::nullopt;
  groups.resize(static_cast<std::size_t>(read));
  return groups;
}

}  // namespace

std::unique_ptr<ActingAs> ActingAs::Take(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                                         std::string& why) {
  if (!Allowed(user, group, why)) return nullptr;
  const uid_t ownUser = ::geteuid();
  const gid_t ownGroup = ::getegid();
  const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  std::unique_ptr<ActingAs> acting(new ActingAs(ownUser, ownGroup, dumpable));
  // The groups first, while the watchdog is still root (setgroups needs
  // CAP_SETGID: only where the user changes, which needs root already).
  if (user != ownUser) {
    acting->groups_ = OwnGroups();
    if (!acting->groups_) {
      why =
          "BREAK attach needs root or the JVM's user: the watchdog's own groups cannot be read (" +
          ErrorText(errno) + ")";
      return nullptr;
    }
    if (::setgroups(groups.size(), groups.data()) != 0) {
      why = "BREAK attach needs root or the JVM's user: setgroups (the JVM's " +
            std::to_string(groups.size()) + " groups) was refused (" + ErrorText(errno) + ")";
      acting->groups_.reset();
      return nullptr;
    }
  }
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
  if (groups_) static_cast<void>(::setgroups(groups_->size(), groups_->data()));
  // A change of the effective user makes a process untraceable; it was not.
  if (dumpable_ > 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != dumpable_)
    static_cast<void>(::prctl(PR_SET_DUMPABLE, dumpable_, 0, 0, 0));
}

}  // namespace platform
