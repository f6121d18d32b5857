// The break on POSIX systems: SIGQUIT, sent only to the processes of the
// target's group that catch it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linux/proc_read.h"
#include "platform/platform.h"

namespace platform {

// "error N, <the system's text>" for an errno value.
std::string ErrorText(int error);

// Sends SIGQUIT to the processes of a group that catch it. Kept for the
// watchdog's life: it remembers that the system refuses pidfds.
class QuitSender {
 public:
  // Where the members of the group are looked for.
  enum class Search {
    // Among the watchdog's children (the target and the orphans it adopted)
    // and everything below them, from the children files of /proc. Where
    // the kernel keeps none, orphans are not adopted, or the tree has so
    // many threads that the scan costs less, as kGroupIds.
    kTree,
    // Every process of /proc, by its process group id.
    kGroupIds,
    // Every process of /proc, by its stat file (for comparison).
    kStatFiles,
  };

  // The files of /proc are read with `files`.
  explicit QuitSender(ProcFileReader& files) : files_(files) {}

  // Sends SIGQUIT to every process of group `processGroup` that catches it
  // at this moment. Where the members cannot be told (no /proc), to the
  // group's head alone. kGone when no process of the group lives and its
  // head has ended; kFailed, with the call and the system's reason, when a
  // signal could not be sent for another reason than its receiver's end and
  // none went out.
  BreakResult Send(int processGroup, Search search = Search::kTree);

  // What became of a member asked for its dump another way (BREAK attach).
  enum class Asking {
    kAsked,     // a request went out: it is not sent the signal
    kNotAsked,  // it is no JVM: it is sent the signal if it catches it
    kSkipped,   // it cannot be asked now: nothing is sent
  };
  // As Send, but each member is first given to `ask` (its id and start
  // time); kSent when a request or a signal went out.
  BreakResult SendOrAsk(int processGroup,
                        const std::function<Asking(int pid, std::uint64_t startTime)>& ask);

  // What the user is to be told, once, about how breaks go out: the pidfd
  // call the system refused and what is used instead. Empty when there is
  // nothing new.
  std::string TakeNote();

 private:
  // What became of one process's signal.
  enum class Delivery { kSent, kNotCaught, kEnded, kFailed };

  // A live process of the group, as it was found.
  struct Member {
    int pid;
    std::uint64_t startTime;
  };

  BreakResult SendTo(int processGroup, Search search,
                     const std::function<Asking(int pid, std::uint64_t startTime)>* ask);
  bool FindInTree(int procFolder, int processGroup);
  void FindInProc(int processGroup, bool byStatFiles);

  Delivery QuitIfCatching(int procFolder, int pid, int processGroup, std::uint64_t startTime);
  Delivery KillIfStillThere(int procFolder, int pid, int processGroup, std::uint64_t startTime);
  Delivery Failed(const char* call, int error);
  void Refused(const char* call, int error);

  ProcFileReader& files_;
  // The pidfd calls are refused (seccomp profiles of older container
  // runtimes, gVisor, kernels before 5.3): kill() serves instead.
  bool killOnly_ = false;
  std::string note_;
  // The first failure of the break being sent.
  std::string failure_;
  // The members found for the break being sent, and the processes of the
  // target's tree; kept to be used again.
  std::vector<Member> members_;
  std::vector<int> tree_;
};

}  // namespace platform
