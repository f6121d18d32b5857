// HotSpot's attach listener on Linux: a UNIX socket `.java_pid<id>` in the
// JVM's /tmp, owned by its effective user, made when the JVM starts (-Xrs,
// or asked for) or when a SIGQUIT finds a trigger file `.attach_pid<id>` of
// that user in its current folder or its /tmp. `<id>` is the JVM's id in its
// own PID namespace. The listener takes a connection only from its own
// effective user and group (or root as its user namespace sees it), so the
// watchdog connects and writes the trigger as the JVM's user. The request is
// version 2's (below), or version 1's where the listener knows no other:
// "1", the command, three arguments, each ended by a zero byte; the answer
// is a decimal status line and then the command's output, up to the
// connection's end.
#include "linux/attach_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "linux/attach_credentials.h"
#include "linux/attach_parsers.h"
#include "linux/break.h"
#include "linux/monotonic_clock.h"
#include "linux/pidfd.h"
#include "linux/proc_pid.h"
#include "platform/digits.h"

namespace platform {
namespace {

// Version 2 (JDK 24 on) takes options after the command's name: the dump is
// asked whole ("streaming=0"), as version 1's listeners send it, not a line
// a write, which costs the reader several times the processor time and
// holds the JVM's safepoint while it reads. A listener that does not know
// version 2 answers kBadVersion, and is asked again with version 1.
constexpr std::string_view kRequestWhole{
    "2\0"
    "23\0"
    "threaddump streaming=0\0",
    28};
constexpr std::string_view kRequest{"1\0threaddump\0\0\0\0", 16};
constexpr std::int64_t kBadVersion = 101;
// The pauses between two looks for the socket grow from the first to the
// last (the listener comes about 20 ms after the trigger's signal).
constexpr std::uint32_t kFirstPauseMs = 20;
constexpr std::uint32_t kLongestPauseMs = 500;

std::uint64_t NowMs() { return MonotonicNanoseconds() / 1'000'000u; }

std::string ProcPath(std::uint32_t processId, const char* file) {
  return "/proc/" + std::to_string(processId) + "/" + file;
}

// A file of /proc/PID, read whole; empty when it cannot be read.
std::string_view ReadProcFile(ProcFileReader& files, std::uint32_t processId, const char* file,
                              ProcFileReader::Pieces pieces) {
  return files.ReadAt(AT_FDCWD, ProcPath(processId, file).c_str(), pieces);
}

// The held process: its pidfd where the system gives one, else its start
// time, read again before a signal.
class HeldProcess {
 public:
  HeldProcess(std::uint32_t processId, FileDescriptor pidfd, std::uint64_t startTime,
              ProcFileReader& files)
      : processId_(processId), pidfd_(std::move(pidfd)), startTime_(startTime), files_(files) {}

  std::uint32_t processId() const { return processId_; }
  int pidfd() const { return pidfd_.get(); }

  bool Ended() {
    if (pidfd_.IsOpen()) return PidfdEnded(pidfd_.get());
    PidStat stat;
    return !ParsePidStat(ReadProcFile(files_, processId_, "stat", ProcFileReader::Pieces::kOne),
                         stat) ||
           stat.startTime != startTime_ || stat.state == 'Z' || stat.state == 'X';
  }

  bool CatchesQuit() {
    const bool catches = SignalCaught(
        ReadProcFile(files_, processId_, "status", ProcFileReader::Pieces::kOne), SIGQUIT);
    return catches && !Ended();
  }

  // 0, or the errno of the failure (ESRCH: it has ended).
  int Quit() {
    if (pidfd_.IsOpen()) return PidfdSendSignal(pidfd_.get(), SIGQUIT) == 0 ? 0 : errno;
    if (Ended()) return ESRCH;
    return ::kill(static_cast<pid_t>(processId_), SIGQUIT) == 0 ? 0 : errno;
  }

 private:
  std::uint32_t processId_;
  FileDescriptor pidfd_;
  std::uint64_t startTime_;
  ProcFileReader& files_;
};

// The JVM's supplementary groups, as the request takes them.
std::vector<gid_t> JvmGroups(const AttachIds& ids) {
  return {ids.groups.begin(), ids.groups.end()};
}

// A folder of the JVM's, held open (O_PATH) from the watchdog's side.
FileDescriptor OpenFolder(const std::string& path) {
  return FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A name in a held folder as a path the watchdog can give connect().
std::string InFolder(int folder, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

// What stands at a socket's path: whether it is the JVM's listener's.
enum class SocketLook { kNone, kRight, kWrong };

SocketLook LookAtSocket(int folder, const std::string& name, uid_t owner, std::string& why) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    why = errno == ENOENT ? "no socket " + name + " in its /tmp"
                          : name + " in its /tmp cannot be looked at (" + ErrorText(errno) + ")";
    return SocketLook::kNone;
  }
  if (!S_ISSOCK(info.st_mode)) {
    why = name + " in its /tmp is no socket";
    return SocketLook::kWrong;
  }
  if (info.st_uid != owner) {
    why = "the socket " + name + " in its /tmp belongs to user " + std::to_string(info.st_uid) +
          ", not to the JVM's user " + std::to_string(owner) +
          " (one planted by someone else, or of another JVM in a shared /tmp): it is not used";
    return SocketLook::kWrong;
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    why = "the socket " + name + " in its /tmp may be written by anyone: it is not used";
    return SocketLook::kWrong;
  }
  return SocketLook::kRight;
}

class LinuxDumpRequest : public DumpRequest {
 public:
  LinuxDumpRequest(HeldProcess process, AttachIds ids, FileDescriptor tmp, FileDescriptor cwd)
      : process_(std::move(process)),
        ids_(std::move(ids)),
        tmp_(std::move(tmp)),
        cwd_(std::move(cwd)),
        socketName_(".java_pid" + std::to_string(ids_.ownId.value_or(process_.processId()))),
        triggerName_(".attach_pid" + std::to_string(ids_.ownId.value_or(process_.processId()))),
        started_(NowMs()),
        nextLook_(started_) {}

  // A request that ends at its first Advance with `state` and `why`.
  LinuxDumpRequest(HeldProcess process, AttachState state, std::string why)
      : process_(std::move(process)), phase_(Phase::kSaid), said_(state), reason_(std::move(why)) {}

  ~LinuxDumpRequest() override { RemoveTrigger(); }
  LinuxDumpRequest(const LinuxDumpRequest&) = delete;
  LinuxDumpRequest& operator=(const LinuxDumpRequest&) = delete;

  std::uint32_t processId() const override { return process_.processId(); }
  bool signalled() const override { return signalled_; }

  AttachState Advance(std::uint32_t milliseconds, std::string& dump, std::string& why) override {
    const std::uint64_t end = NowMs() + milliseconds;
    for (;;) {
      switch (phase_) {
        case Phase::kSaid:
          return Finish(said_, reason_, why);
        case Phase::kDone:
          return said_;
        case Phase::kLooking:
          if (const std::optional<AttachState> state = Look(why)) return *state;
          break;
        case Phase::kReading:
          if (const std::optional<AttachState> state = Read(dump, why, end)) return *state;
          break;
      }
      const std::uint64_t now = NowMs();
      if (now >= end) return AttachState::kOnItsWay;
      const std::uint64_t until =
          phase_ == Phase::kLooking ? std::min(end, nextLook_) : std::min(end, readUntil_);
      Wait(until > now ? until - now : 0);
    }
  }

 private:
  enum class Phase { kSaid, kLooking, kReading, kDone };

  AttachState Finish(AttachState state, const std::string& reason, std::string& why) {
    RemoveTrigger();
    connection_ = FileDescriptor();
    phase_ = Phase::kDone;
    said_ = state;
    if (state != AttachState::kAnswered && state != AttachState::kCut) why = reason;
    return state;
  }

  // Waits `milliseconds` at most, less when the connection has something to
  // read or the process ends.
  void Wait(std::uint64_t milliseconds) {
    pollfd waits[2]{};
    nfds_t count = 0;
    if (phase_ == Phase::kReading) waits[count++] = {connection_.get(), POLLIN, 0};
    if (process_.pidfd() >= 0) waits[count++] = {process_.pidfd(), POLLIN, 0};
    static_cast<void>(::poll(waits, count, static_cast<int>(milliseconds)));
  }

  // One look for the socket (when one is due), and the trigger where it is
  // not there yet. A state when the request has ended.
  std::optional<AttachState> Look(std::string& why) {
    if (process_.Ended()) return Finish(AttachState::kNoAnswer, "the process has ended", why);
    const std::uint64_t now = NowMs();
    if (now < nextLook_) return std::nullopt;
    if (Connect()) {
      RemoveTrigger();
      phase_ = Phase::kReading;
      readUntil_ = NowMs() + kNoAnswerMs;
      return std::nullopt;
    }
    if (mayNotAct_) return Finish(AttachState::kNotThisWay, reason_, why);
    // A listener that is up (it answered, or is busy) is not signalled: the
    // SIGQUIT would print a dump on the JVM's output.
    if (!signalled_ && !listenerUp_) {
      if (std::optional<AttachState> state = StartListener(); state)
        return Finish(*state, reason_, why);
    }
    if (now >= started_ + kNoAnswerMs)
      return Finish(AttachState::kNoAnswer,
                    "its attach socket did not come within " + std::to_string(kNoAnswerMs / 1000) +
                        " s (" + reason_ + ")",
                    why);
    nextLook_ = now + pause_;
    pause_ = std::min(pause_ * 2, kLongestPauseMs);
    return std::nullopt;
  }

  // Connects to the socket where it is the JVM's, as the JVM's user, and
  // sends the request; reason_ says why not.
  bool Connect() {
    if (LookAtSocket(tmp_.get(), socketName_, ids_.effectiveUser, reason_) != SocketLook::kRight)
      return false;
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.IsOpen()) {
      reason_ = "socket: " + ErrorText(errno);
      return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = InFolder(tmp_.get(), socketName_);
    if (path.size() >= sizeof address.sun_path) {
      reason_ = "the socket's path is too long to connect to: " + path;
      return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int error = 0;
    {
      const std::unique_ptr<ActingAs> acting =
          ActingAs::Take(ids_.effectiveUser, ids_.effectiveGroup, JvmGroups(ids_), reason_);
      if (!acting) {
        mayNotAct_ = true;
        return false;
      }
      if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) != 0)
        error = errno;
    }
    if (error == EAGAIN) listenerUp_ = true;
    if (error != 0) {
      reason_ = error == ECONNREFUSED
                    ? "the socket " + socketName_ +
                          " in its /tmp refused the connection (one left by a JVM that ended)"
                : error == EAGAIN ? (peerWrong_ ? reason_ : "the socket's listener is busy")
                                  : "connect: " + ErrorText(error);
      return false;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      reason_ = "getsockopt(SO_PEERCRED): " + ErrorText(errno);
      return false;
    }
    peerWrong_ = peer.pid != static_cast<pid_t>(process_.processId());
    if (peerWrong_) {
      reason_ = "the socket " + socketName_ + " in its /tmp is not process " +
                std::to_string(process_.processId()) + "'s but " +
                (peer.pid > 0 ? "process " + std::to_string(peer.pid) + "'s"
                              : std::string("a process's out of the watchdog's sight")) +
                " (a socket left by a JVM that ended, one of another JVM in a shared /tmp, or "
                "one planted): it is not used";
      return false;
    }
    const std::string_view request = versionOne_ ? kRequest : kRequestWhole;
    const ssize_t sent = ::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(request.size())) {
      reason_ = sent < 0 ? "send: " + ErrorText(errno) : std::string("the request was cut short");
      return false;
    }
    connection_ = std::move(connection);
    listenerUp_ = true;
    return true;
  }

  // Writes the trigger and sends SIGQUIT. A state when the request ends
  // here, reason_ saying why.
  std::optional<AttachState> StartListener() {
    if (!process_.CatchesQuit()) {
      reason_ = "process " + std::to_string(process_.processId()) +
                " does not catch SIGQUIT now, so its listener cannot be started (" + reason_ + ")";
      return AttachState::kNoAnswer;
    }
    if (std::optional<AttachState> state = WriteTrigger(); state) return state;
    const int error = process_.Quit();
    if (error != 0) {
      reason_ = error == ESRCH ? "the process has ended" : "SIGQUIT: " + ErrorText(error);
      return AttachState::kNoAnswer;
    }
    signalled_ = true;
    return std::nullopt;
  }

  // The trigger in the JVM's current folder, or where that cannot be
  // written (HotSpot then looks in its /tmp), in its /tmp.
  std::optional<AttachState> WriteTrigger() {
    std::string cwdWhy = "its current folder cannot be reached";
    if (cwd_.IsOpen()) {
      const int error = WriteTriggerIn(cwd_.get());
      if (error == 0) return std::nullopt;
      cwdWhy = "in its current folder: " + ErrorText(error);
    }
    const int error = mayNotAct_ ? EPERM : WriteTriggerIn(tmp_.get());
    if (error == 0) return std::nullopt;
    if (mayNotAct_) {
      reason_ = actingWhy_;
      return AttachState::kNotThisWay;
    }
    reason_ = "the trigger " + triggerName_ + " that starts its listener cannot be written (" +
              cwdWhy + "; in its /tmp: " + ErrorText(error) + ")";
    return error == EACCES || error == EROFS || error == EPERM ? AttachState::kNotThisWay
                                                               : AttachState::kNoAnswer;
  }

  // 0 when a trigger of the JVM's user stands in `folder` (made here, or
  // found there), else the errno.
  int WriteTriggerIn(int folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = -1;
      int error = 0;
      {
        std::string why;
        const std::unique_ptr<ActingAs> acting =
            ActingAs::Take(ids_.effectiveUser, ids_.effectiveGroup, JvmGroups(ids_), why);
        if (!acting) {
          mayNotAct_ = true;
          actingWhy_ = why;
          return EPERM;
        }
        fd = ::openat(folder, triggerName_.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
          error = errno;
        } else if (!OwnedByTheJvmsGroup(fd)) {
          // A folder with the set-group-id bit (or a file system mounted
          // grpid) gives a new file the folder's group, and the JVM takes a
          // trigger only of its own user and group.
          error = errno;
          ::close(fd);
          fd = -1;
          static_cast<void>(::unlinkat(folder, triggerName_.c_str(), 0));
        }
      }
      if (fd >= 0) {
        const FileDescriptor file(fd);
        triggerFolder_ = folder;
        const std::string text = std::to_string(::getpid());
        static_cast<void>(::write(fd, text.data(), text.size()));
        return 0;
      }
      if (error != EEXIST) return error;
      // One made by another: one of the JVM's user serves and is left in
      // place, unless a watchdog that has gone left it behind.
      struct stat info {};
      if (::fstatat(folder, triggerName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(info.st_mode)) return EEXIST;
      if (!LeftByGoneWatchdog(folder)) {
        return info.st_uid == ids_.effectiveUser && info.st_gid == ids_.effectiveGroup ? 0 : EEXIST;
      }
      if (::unlinkat(folder, triggerName_.c_str(), 0) != 0) return errno;
    }
    return EEXIST;
  }

  // Whether the file is of the JVM's group, given to it where it is not
  // (which its user may do, acting as it): errno says why not.
  bool OwnedByTheJvmsGroup(int fd) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (info.st_gid == ids_.effectiveGroup) return true;
    return ::fchown(fd, static_cast<uid_t>(-1), ids_.effectiveGroup) == 0;
  }

  // Whether the trigger in `folder` holds the id of a process that has ended
  // (a watchdog's that did not remove it), or this watchdog's.
  bool LeftByGoneWatchdog(int folder) {
    const FileDescriptor file(
        ::openat(folder, triggerName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) return false;
    char text[16];
    const ssize_t count = ::read(file.get(), text, sizeof text);
    if (count <= 0) return false;
    const std::string_view content(text, static_cast<std::size_t>(count));
    const DecimalDigits digits = ReadDecimalDigits(content, Overflow::kFail, 4'194'304);
    if (digits.length == 0 || digits.length != content.size() || digits.value == 0) return false;
    const auto pid = static_cast<pid_t>(digits.value);
    return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
  }

  void RemoveTrigger() {
    if (triggerFolder_ < 0) return;
    static_cast<void>(::unlinkat(triggerFolder_, triggerName_.c_str(), 0));
    triggerFolder_ = -1;
  }

  // Reads what has come of the answer, until nothing more has come or the
  // time `end` has passed. A state when it has ended.
  std::optional<AttachState> Read(std::string& dump, std::string& why, std::uint64_t end) {
    char buffer[65536];
    for (bool first = true;; first = false) {
      // A JVM that writes as fast as it is read would otherwise hold the
      // samples up.
      if (!first && NowMs() >= end) return std::nullopt;
      const ssize_t count = ::read(connection_.get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) break;
      if (count < 0) return Finish(AttachState::kNoAnswer, "read: " + ErrorText(errno), why);
      if (count == 0) return Ended(dump, why);
      if (const std::optional<AttachState> state =
              Take(std::string_view(buffer, static_cast<std::size_t>(count)), dump, why))
        return state;
      // Asked again with version 1.
      if (phase_ != Phase::kReading) return std::nullopt;
    }
    if (NowMs() >= readUntil_)
      return Finish(AttachState::kNoAnswer,
                    "its answer did not end within " + std::to_string(kNoAnswerMs / 1000) + " s",
                    why);
    return std::nullopt;
  }

  // Takes bytes of the answer: the status line first, then the dump.
  std::optional<AttachState> Take(std::string_view bytes, std::string& dump, std::string& why) {
    if (!status_) {
      head_.append(bytes);
      const AnswerStatus status = ReadAnswerStatus(head_);
      if (status.shape == AnswerStatus::Shape::kIncomplete) return std::nullopt;
      if (status.shape == AnswerStatus::Shape::kMalformed)
        return Finish(AttachState::kNoAnswer,
                      "its answer did not begin with a status line: " + head_, why);
      if (status.status == kBadVersion && !versionOne_) {
        versionOne_ = true;
        connection_ = FileDescriptor();
        head_.clear();
        phase_ = Phase::kLooking;
        nextLook_ = 0;
        return std::nullopt;
      }
      status_ = status.status;
      bytes = std::string_view(head_).substr(status.length);
      if (*status_ != 0) {
        words_.assign(bytes.substr(0, 4096));
        return std::nullopt;
      }
    } else if (*status_ != 0) {
      if (words_.size() < 4096) words_.append(bytes.substr(0, 4096 - words_.size()));
      return std::nullopt;
    }
    const std::size_t room = kMostDumpBytes - std::min(kMostDumpBytes, taken_);
    dump.append(bytes.substr(0, room));
    taken_ += std::min(room, bytes.size());
    if (status_ && head_.size() > 0) head_.clear();
    // The bound is reached: the rest is not read, and what came is the
    // dump, cut.
    if (taken_ >= kMostDumpBytes) return Finish(AttachState::kCut, std::string(), why);
    return std::nullopt;
  }

  // The connection's end.
  AttachState Ended(std::string& /*dump*/, std::string& why) {
    if (!status_)
      return Finish(AttachState::kNoAnswer,
                    "the JVM closed the connection before it answered (it refused the request)",
                    why);
    if (*status_ != 0) {
      // The JVM's words as they came, without their last line's end; the
      // warning makes them printable and cuts them.
      std::string_view words = words_;
      while (!words.empty() && (words.back() == '\n' || words.back() == '\r'))
        words.remove_suffix(1);
      return Finish(AttachState::kNoAnswer,
                    "the JVM answered status " + std::to_string(*status_) +
                        (words.empty() ? std::string() : ": " + std::string(words)),
                    why);
    }
    return Finish(AttachState::kAnswered, std::string(), why);
  }

  HeldProcess process_;
  AttachIds ids_;
  FileDescriptor tmp_;
  FileDescriptor cwd_;
  std::string socketName_;
  std::string triggerName_;
  Phase phase_ = Phase::kLooking;
  AttachState said_ = AttachState::kOnItsWay;
  std::string reason_;  // why the socket could not be used yet
  std::uint64_t started_ = 0;
  std::uint64_t nextLook_ = 0;
  std::uint32_t pause_ = kFirstPauseMs;
  std::uint64_t readUntil_ = 0;
  bool signalled_ = false;
  bool listenerUp_ = false;  // the JVM's listener took a connection, or was busy
  bool versionOne_ = false;  // the listener knows version 1 only
  bool peerWrong_ = false;   // the socket's listener was another process
  bool mayNotAct_ = false;   // the system refused the JVM's user or group
  std::string actingWhy_;    // and said so
  int triggerFolder_ = -1;   // where the trigger made here stands (tmp_ or cwd_)
  FileDescriptor connection_;
  std::string head_;                    // the answer until its status line has come
  std::optional<std::int64_t> status_;  // the status, once its line has come
  std::string words_;                   // what follows a non-zero status
  std::size_t taken_ = 0;               // the dump's bytes taken
};

// What the request needs to know of the JVM, or why it cannot be asked.
struct JvmFacts {
  AttachIds ids;
  FileDescriptor tmp;
  FileDescriptor cwd;
  std::optional<AttachState> refusal;  // kNotThisWay or kNoAnswer, with `why`
  std::string why;
};

JvmFacts LearnJvm(std::uint32_t processId, ProcFileReader& files) {
  JvmFacts facts;
  if (!ReadAttachIds(ReadProcFile(files, processId, "status", ProcFileReader::Pieces::kOne),
                     facts.ids)) {
    facts.refusal = AttachState::kNoAnswer;
    facts.why = ProcPath(processId, "status") + " names no user and group";
    return facts;
  }
  // The command line first: the reader's buffer holds one file at a time.
  const std::string commandLine(
      ReadProcFile(files, processId, "cmdline", ProcFileReader::Pieces::kMany));
  if (AttachDisabled(commandLine,
                     ReadProcFile(files, processId, "environ", ProcFileReader::Pieces::kMany))) {
    facts.refusal = AttachState::kNotThisWay;
    facts.why = "process " + std::to_string(processId) +
                " takes no attach requests: its command line or environment "
                "(JAVA_TOOL_OPTIONS, JDK_JAVA_OPTIONS, _JAVA_OPTIONS) names "
                "-XX:+DisableAttachMechanism";
    return facts;
  }
  if (!ActingAs::Allowed(facts.ids.effectiveUser, facts.ids.effectiveGroup, facts.why)) {
    facts.refusal = AttachState::kNotThisWay;
    return facts;
  }
  // Its /tmp as its root holds it: a symbolic link there would be followed
  // from the watchdog's root, not the JVM's, so one is refused.
  const FileDescriptor root = OpenFolder(ProcPath(processId, "root"));
  if (root.IsOpen())
    facts.tmp =
        FileDescriptor(::openat(root.get(), "tmp", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!facts.tmp.IsOpen()) {
    facts.refusal = AttachState::kNotThisWay;
    facts.why =
        "its /tmp (" + ProcPath(processId, "root/tmp") + ") cannot be reached: " + ErrorText(errno);
    return facts;
  }
  facts.cwd = OpenFolder(ProcPath(processId, "cwd"));
  return facts;
}

}  // namespace

std::optional<bool> MapsJvmLibrary(std::uint32_t processId) {
  const FileDescriptor maps = OpenForReading(ProcPath(processId, "maps").c_str());
  if (!maps.IsOpen()) return std::nullopt;
  // Read in pieces, each after the last few bytes of the one before, so that
  // a name across two pieces is found.
  constexpr std::size_t kKept = 16;
  char buffer[16384];
  std::size_t kept = 0;
  for (;;) {
    const ssize_t count = ::read(maps.get(), buffer + kept, sizeof buffer - kept);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return false;
    const std::string_view text(buffer, kept + static_cast<std::size_t>(count));
    if (NamesJvmLibrary(text)) return true;
    kept = std::min(text.size(), kKept);
    std::memmove(buffer, text.data() + text.size() - kept, kept);
  }
}

BreakOutcome AskLinuxJvm(std::uint32_t processId, FileDescriptor pidfd, std::uint64_t startTime,
                         ProcFileReader& files, std::unique_ptr<DumpRequest>& request) {
  HeldProcess process(processId, std::move(pidfd), startTime, files);
  // The process found is the one held, not one that took its id since.
  PidStat stat;
  if (process.Ended() ||
      (startTime != 0 &&
       (!ParsePidStat(ReadProcFile(files, processId, "stat", ProcFileReader::Pieces::kOne), stat) ||
        stat.startTime != startTime)))
    return BreakOutcome::kGone;
  JvmFacts facts = LearnJvm(processId, files);
  // What was read describes the held process only if it had not ended by
  // then.
  if (process.Ended()) return BreakOutcome::kGone;
  if (facts.refusal) {
    request = std::make_unique<LinuxDumpRequest>(std::move(process), *facts.refusal,
                                                 std::move(facts.why));
    return BreakOutcome::kSent;
  }
  struct stat info {};
  const std::string socketName = ".java_pid" + std::to_string(facts.ids.ownId.value_or(processId));
  const bool socketThere =
      ::fstatat(facts.tmp.get(), socketName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!socketThere && !process.CatchesQuit())
    return process.Ended() ? BreakOutcome::kGone : BreakOutcome::kNoReceiver;
  request = std::make_unique<LinuxDumpRequest>(std::move(process), facts.ids, std::move(facts.tmp),
                                               std::move(facts.cwd));
  return BreakOutcome::kSent;
}

bool CheckLinuxAttach(std::uint32_t processId, int pidfd, ProcFileReader& files,
                      std::string& report) {
  const JvmFacts facts = LearnJvm(processId, files);
  const std::uint32_t ownId = facts.ids.ownId.value_or(processId);
  if (facts.refusal) {
    report = facts.why;
    return false;
  }
  report = "the watchdog may act as the JVM's user " + std::to_string(facts.ids.effectiveUser) +
           " and group " + std::to_string(facts.ids.effectiveGroup) + "\n";
  std::string why;
  const std::string socketName = ".java_pid" + std::to_string(ownId);
  switch (LookAtSocket(facts.tmp.get(), socketName, facts.ids.effectiveUser, why)) {
    case SocketLook::kRight:
      report += "its attach socket is there: " + ProcPath(processId, "root/tmp/") + socketName;
      return pidfd < 0 || !PidfdEnded(pidfd);
    case SocketLook::kWrong:
      report += why;
      return false;
    case SocketLook::kNone:
      break;
  }
  // The listener is to be started: the trigger's folder must take a file of
  // the JVM's user.
  bool writable = false;
  {
    const std::unique_ptr<ActingAs> acting = ActingAs::Take(
        facts.ids.effectiveUser, facts.ids.effectiveGroup, JvmGroups(facts.ids), why);
    if (!acting) {
      report += why;
      return false;
    }
    for (const FileDescriptor* folder : {&facts.cwd, &facts.tmp}) {
      if (writable || !folder->IsOpen()) continue;
      writable =
          ::faccessat(AT_FDCWD, InFolder(folder->get(), "").c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
  }
  if (!writable) {
    report +=
        "its attach socket is not there, and the trigger that starts its listener can be "
        "written neither in its current folder nor in its /tmp";
    return false;
  }
  report +=
      "its attach socket is not there yet; its listener is started with a trigger file "
      "and SIGQUIT at the first break";
  return pidfd < 0 || !PidfdEnded(pidfd);
}

bool AttachListenerUp(std::uint32_t processId, ProcFileReader& files) {
  AttachIds ids;
  if (!ReadAttachIds(ReadProcFile(files, processId, "status", ProcFileReader::Pieces::kOne), ids))
    return false;
  const FileDescriptor root = OpenFolder(ProcPath(processId, "root"));
  if (!root.IsOpen()) return false;
  const FileDescriptor tmp(
      ::openat(root.get(), "tmp", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!tmp.IsOpen()) return false;
  std::string why;
  return LookAtSocket(tmp.get(), ".java_pid" + std::to_string(ids.ownId.value_or(processId)),
                      ids.effectiveUser, why) == SocketLook::kRight;
}

}  // namespace platform
