// A platform made of data, for the unit tests: every call is answered from
// its fields and the calls that matter are written to `events`, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

class FakePlatform : public Platform {
 public:
  // Application layer.
  std::string commandLine = "jvm-watchdog";
  bool initSucceeds = true;

  // Files: path to contents; a path that is absent cannot be opened, one of
  // `readOnlyFiles` can be opened for reading only, and opening a path of
  // `folders` for reading fails as a folder's does.
  std::map<std::string, std::string> files;
  std::set<std::string> readOnlyFiles;
  // The programs that cannot be run: path to the system's reason.
  std::map<std::string, std::string> cannotRun;
  // Reads that fail after this many bytes (negative: never).
  std::ptrdiff_t readErrorAfter = -1;
  std::map<std::string, std::string> environment;
  const char* launcherSuffix = "/bin/java";

  // Processes.
  bool launchSucceeds = true;
  // The target's standard output when it is a pipe: what comes, in turn,
  // each this many milliseconds after the one before; after them the pipe
  // ends when `targetOutputEnds`, else nothing more comes. Each read returns
  // at most `mostPerRead` bytes.
  std::deque<std::pair<std::uint32_t, std::string>> targetOutput;
  // Its standard error, likewise; the delays of both count down together,
  // and both pipes end when `targetOutputEnds` and their scripts are done.
  std::deque<std::pair<std::uint32_t, std::string>> targetErrors;
  bool targetOutputEnds = false;
  // Each break to the group that goes out appends the next of these to the
  // target's standard output, 10 ms on, as a JVM prints its dump.
  std::deque<std::string> targetOutputAfterBreak;
  // The tick count at each break to the group (kept apart from `events`).
  std::vector<std::uint32_t> breakTicks;
  // Whether the watchdog's standard output and error are one file.
  bool standardStreamsOneFile = false;
  // The host's name (Processes::HostName).
  std::string hostName = "fake-host";
  std::size_t mostPerRead = std::numeric_limits<std::size_t>::max();
  bool launchedWithOutput = false;
  std::string launchFailure;  // what a failed launch says why
  std::uint32_t nextProcessId = 4242;
  // What each break comes to, in turn (the last one again when they run out).
  std::deque<BreakResult> breakOutcomes{BreakOutcome::kSent};

  // The target's threads: the readings given in turn (the last one again
  // when they run out; a reading of nothing makes the read fail).
  std::deque<std::optional<std::vector<ThreadTimes>>> threadReadings;
  // The threads' names by id, and how many names were asked for.
  std::map<std::uint32_t, std::string> threadNames;
  std::size_t threadNameReads = 0;
  // The clock of the threads' start times: this, moved on with the tick
  // count (a millisecond is 10,000 of its 100 ns).
  std::uint64_t threadClockBase = 1'000'000'000u;

  // Time: the tick count advances by every Sleep; TickCount() also adds
  // `tickPerCall` after each read.
  std::uint32_t tick = 0;
  std::uint32_t tickPerCall = 0;
  std::uint64_t systemTime = 132'000'000'000'000'000u;
  // The local time; each reading moves it this many milliseconds on.
  LocalTime localTime{2026, 12, 15, 9, 26, 33, 412};
  int localTimeStepMs = 1;

  // Folders: their files by name. Making a folder, writing a file and
  // removing one fail, saying `folderFailure`, when asked. "." and "/" are
  // folders always; a path of `files` is a file. The folders in which this
  // user may make nothing: path to the system's reason.
  std::map<std::string, std::map<std::string, std::string>> folders;
  // When each file ("<folder>/<name>") was last written: `systemTime` when
  // it was written; 0 for a file a test put in `folders` without one.
  std::map<std::string, std::uint64_t> fileTimes;
  std::map<std::string, std::string> closedFolders;
  bool makeFolderFails = false;
  bool writeFails = false;
  bool removeFails = false;
  std::string folderFailure = "dumps: Permission denied";
  // Folders refused when held: path to the reason (others may write in it).
  std::map<std::string, std::string> refusedFolders;
  // Folders owned by another user: path to the warning their first holding
  // gives (and those given).
  std::map<std::string, std::string> othersFolders;
  std::set<std::string> warnedFolders;
  // What stands in a folder and is no regular file ("<folder>/<name>": a
  // link, a folder): listed as such, and never removed.
  std::set<std::string> notRegularFiles;
  // The files of other users ("<folder>/<name>"): listed as not its own.
  // One the watchdog writes (renamed over) is its own.
  std::set<std::string> othersFiles;
  // The random part of the temporary names the fake writes under.
  std::string temporaryRandom = "r4Nd0m";
  // Whether the system's text files end their lines in CR LF (as Windows').
  bool filesEndLinesInCrLf = false;
  // What separates a path's folders and its name.
  std::string pathSeparators = "/";

  // Processor times: whether they can be opened, and the readings they give
  // in turn (the last one again when they run out; a reading of nothing
  // makes the read fail).
  bool systemTimesAvailable = true;
  std::deque<std::optional<CpuTimes>> readings;
  int systemTimesOpened = 0;
  int systemTimesClosed = 0;

  // The usage of the control group and of the target process: the readings
  // given in turn (the last one again; a reading of nothing fails); a source
  // cannot be opened when `...Available` is false.
  bool controlGroupAvailable = true;
  // The control group is the real root of its hierarchy.
  bool controlGroupIsWholeHierarchy = false;
  std::deque<std::optional<UsageReading>> controlGroupReadings;
  bool processUsageAvailable = true;
  std::deque<std::optional<UsageReading>> processReadings;
  // What ReadProcessLimits gives in turn (the last one again; nothing: it
  // fails) for a process not in `watchedStates`, and the ids it was asked
  // about, in order.
  std::deque<std::optional<ProcessLimits>> processLimits{ProcessLimits{}};
  std::vector<std::uint32_t> processLimitsAsked;
  // What every source says could not be read after a failed reading.
  std::string readingFailure = "/fake/counters: Input/output error";

  // As a namespace's first process: the exit statuses ReapChildren gives in
  // turn (the last one again).
  bool init = false;
  std::deque<std::optional<int>> reaped{std::nullopt};
  // The statuses EndedStatus gives in turn (the last one again), the target
  // left unreaped; the targets it was asked about (kept apart from `events`,
  // as it comes every cycle).
  std::deque<std::optional<int>> ended{std::nullopt};
  std::vector<std::uint32_t> endedAsked;
  // The target given to each ReapOrphans call, and the number of events
  // there were before it (kept apart from `events`, as it comes every cycle).
  std::vector<std::uint32_t> orphanReaps;
  std::vector<std::size_t> orphanReapsAfter;

  // The stop signals: they arrive as the platform would deliver them, caught
  // (the first is kept), held until the forwarding is armed, or passed on.
  // `stopSignalsAfter`: (event kind, signal) in turn; each signal arrives
  // right after the next event that starts with its kind ("catch-stop",
  // "print", "launch", "sleep", ...).
  std::deque<std::pair<std::string, int>> stopSignalsAfter;
  bool stopSignalsCaught = false;
  bool stopSignalsHeld = false;
  std::vector<int> heldStopSignals;
  std::optional<int> stopSignalReceived;
  std::optional<std::uint32_t> forwardingTo;
  // A stop signal arrives now.
  void SendStopSignal(int signal);
  // The console's stops (Windows' Ctrl+C and Ctrl+Break): each arrives right
  // after the next event that starts with its kind, as stopSignalsAfter's;
  // once the stops are held they go on and wait to be told
  // (StopNotPassedOn), else "console-stop:<n> not handled" (n: 0 Ctrl+C,
  // 1 Ctrl+Break).
  std::deque<std::pair<std::string, ConsoleStop>> consoleStopsAfter;
  std::deque<ConsoleStop> untoldConsoleStops;

  // A running process to watch (--pid): what Watch answers; each break sent
  // to it takes the next of `breakOutcomes` ("break-one:<process>"); whether it
  // catches the break now (in turn, the last again), and whether it has
  // ended (in turn, the last again: asked every cycle, so not an event).
  WatchRefusal watchRefusal = WatchRefusal::kNone;
  std::string watchWhy;
  std::deque<bool> watchedCatches{true};
  std::deque<bool> watchedEnded{false};
  // When it started, on the tick count (modulo 2^32: one started before the
  // count's 0 too); none: its age cannot be told.
  std::optional<std::uint32_t> watchedStartTick = 0;
  // Its standard output: a regular file holding `watchedOutput` when
  // `watchedOutputIsFile`, else what `watchedOutputWhere` says. Each break
  // that goes out appends the next of `watchedOutputAfterBreak` (if any) to
  // the file, as a JVM prints its dump.
  bool watchedOutputIsFile = false;
  // The watched process's command line (its words, each ended by a zero
  // byte).
  std::string watchedCommandLine = std::string("java\0-jar\0app.jar\0", 18);
  // Its /proc/PID/cgroup.
  std::string watchedControlGroups = "0::/user.slice\n";
  std::string watchedOutputWhere = "a pipe";
  std::string watchedOutput;
  std::deque<std::string> watchedOutputAfterBreak;
  // Later changes of that file, each made at the first Sleep that brings the
  // tick count to its `atMs`: the file is cut to `cutTo` bytes when given (as
  // logrotate's copytruncate does), then `bytes` are appended.
  struct OutputChange {
    std::uint32_t atMs = 0;
    std::optional<std::size_t> cutTo;
    std::string bytes;
  };
  std::deque<OutputChange> watchedOutputChanges;
  // The file's size cannot be told, or it cannot be read, while set.
  bool watchedOutputSizeFails = false;
  bool watchedOutputReadFails = false;
  // What was asked of the file (kept apart from `events`, as it may come
  // every cycle): the count of sizes, the offset and size of each read.
  int watchedOutputSizes = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> watchedOutputReads;

  // --all: whether the system has the search, and what each of its scans
  // finds ("jvm-scan"; in turn, the last again).
  bool jvmSearchAvailable = true;
  std::deque<std::vector<std::uint32_t>> jvmScans{{}};
  // The start time each scan reads of a process it finds, by its id (in
  // turn with the scans, the last again); one not named here started at 1.
  std::deque<std::map<std::uint32_t, std::uint64_t>> jvmScanStarts{{}};
  // --all: a process watched by its id that differs from the one the fields
  // above describe, by its id: what Watch answers, whether it has ended (in
  // turn, the last again), when it started (none: not known), its command
  // line and control groups, and its processor time (the readings of
  // OpenProcessUsage for it, in turn, the last again).
  struct WatchedState {
    WatchRefusal refusal = WatchRefusal::kNone;
    std::string why;
    std::deque<bool> ended{false};
    std::optional<std::uint32_t> startTick = 0;
    std::string commandLine = std::string("java\0-jar\0app.jar\0", 18);
    std::string controlGroups = "0::/user.slice\n";
    std::deque<std::optional<UsageReading>> readings;
    // What ReadProcessLimits gives for it.
    ProcessLimits limits;
  };
  std::map<std::uint32_t, WatchedState> watchedStates;

  // BREAK attach. Whether the system has that way, and why not.
  bool attachAvailable = true;
  // Whether a JVM's attach listener is up (AttachListenerUp), in turn (the
  // last again), and how many times that was asked.
  std::deque<bool> attachListenerUp{false};
  std::size_t attachListenerLooks = 0;
  std::string attachWhyNot = "no attach here";
  // One step of a request: what an Advance call comes to, the bytes it
  // appends to the dump, its why, and the milliseconds it takes (at most
  // those it is given).
  struct AttachStep {
    AttachState state = AttachState::kOnItsWay;
    std::string bytes;
    std::string why;
    std::uint32_t takesMs = 0;
  };
  // A request as it will go: its steps, one an Advance (once they run out,
  // it stays on its way, taking all the time it is given), whether it
  // signalled the JVM, and the process it asks (0: the one asked).
  struct ScriptedRequest {
    std::deque<AttachStep> steps;
    bool signalled = false;
    std::uint32_t processId = 0;
  };
  // Each AskForDump, and each AskForDumps (for each of `requestsPerAsk`
  // requests), takes the next of `attachRequests` (an empty request when
  // they run out) when the ask's outcome, the next of `breakOutcomes`, is
  // kSent. A request that signalled appends the next of
  // `watchedOutputAfterBreak` to a watched process's output file, and
  // `targetOutputAfterSignal` (if any) to the started JVM's output, as a JVM
  // that takes no attach requests prints its dump.
  std::deque<ScriptedRequest> attachRequests;
  std::size_t requestsPerAsk = 1;
  std::deque<std::pair<std::uint32_t, std::string>> targetOutputAfterSignal;
  // What CheckAttach answers.
  bool checkAttachWorks = true;
  std::string checkAttachReport = "the socket /proc/1/root/tmp/.java_pid1 answers";
  // Requests made and not yet destroyed.
  int requestsAlive = 0;

  // What happened: "print:<text>", "pass:<bytes>", "error:<text>", "message:<text>", "warn:<text>",
  // "launch:<path>|<parameters>", "break:<group>", "sleep:<ms>",
  // "threads:<process>", "open-usage:<scope>" ("container" for the watchdog's
  // own group, "container <process>" for another process's, "process
  // <process>"), "catch-stop", "hold-stop", "release-stop", "forward:<group>", "signal:<n> to
  // <group>" (passed on), "signal:<n> not caught", "signal:<n> raised" (caught, then raised again
  // by the release), "reap:<process>", "read:<timeout>" (of the target's output and error),
  // "make-folder:<path>" (held, made where missing), "hold:<path>" (held as it
  // stands), "look:<path>", "write:<folder>/<temporary name> as <name>",
  // "list:<folder>", "remove:<folder>/<name>", "open-read:<path>",
  // "can-run:<path>",
  // "watch:<process>", "break-one:<process>", "catches:<process>",
  // "open-output:<process>", "ask:<group>" (AskForDumps), "ask-one:<process>"
  // (AskForDump), "advance:<process> <ms>" (a request's Advance),
  // "given-up:<process>" (a request destroyed on its way: its trigger
  // removed), "request-done:<process>" (a request destroyed after it ended),
  // "check-attach:<process>".
  std::vector<std::string> events;
  std::string output;  // everything printed or passed on on the standard output
  std::string errors;  // everything printed or passed on on the standard error stream

  // Events of one kind, with their prefix taken off.
  std::vector<std::string> EventsOf(const std::string& kind) const;

  std::string CommandLine() override { return commandLine; }
  ModuleHandle OwnModule() override { return &commandLine; }
  bool InitApplication(ModuleHandle module, ModuleHandle previous, std::string_view line,
                       int showCommand) override;
  void ShowMessage(std::string_view text) override;
  void Warn(std::string_view text) override;
  void Print(std::string_view text) override;
  void PassOn(std::string_view bytes) override;
  void PassOnError(std::string_view bytes) override;
  void PrintError(std::string_view text) override;
  std::unique_ptr<FileForUpdate> OpenForUpdate(const char* path) override;
  std::unique_ptr<FileForUpdate> OpenForReading(const std::string& path,
                                                std::string& whyNot) override;
  bool CanRun(const std::string& path, std::string& whyNot) override;
  std::optional<std::string> GetEnv(const char* name) override;
  const char* JavaLauncherSuffix() override { return launcherSuffix; }
  bool LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                          ProcessInformation& process, std::string& whyNot) override;
  std::unique_ptr<OutputPipe> LaunchProcessGroupWithOutput(const std::string& commandPath,
                                                           const std::string& parameters,
                                                           ProcessInformation& process,
                                                           std::string& whyNot) override;
  BreakResult SendBreak(const ProcessInformation& target) override;
  bool ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) override;
  std::string ThreadName(std::uint32_t processId, std::uint32_t threadId) override;
  bool AttachAvailable(std::string& whyNot) override;
  bool AttachListenerUp(std::uint32_t processId) override;
  BreakResult AskForDumps(const ProcessInformation& target,
                          std::vector<std::unique_ptr<DumpRequest>>& requests) override;
  std::uint64_t ThreadStartClock() override;
  bool StandardStreamsAreOneFile() override { return standardStreamsOneFile; }
  std::string HostName() override { return hostName; }
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t TickCount() override;
  std::uint64_t SystemTime() override { return systemTime; }
  LocalTime LocalNow() override;
  std::unique_ptr<SystemTimesSource> OpenSystemTimes() override;
  std::unique_ptr<UsageSource> OpenControlGroupUsage(std::uint32_t processId,
                                                     std::string& whyNot) override;
  std::unique_ptr<UsageSource> OpenProcessUsage(const ProcessInformation& process) override;
  bool ReadProcessLimits(const ProcessInformation& process, ProcessLimits& limits) override;
  bool IsInit() override { return init; }
  void CatchStopSignals() override;
  void KeepStopSignals() override;
  void ReleaseStopSignals() override;
  void HoldStopSignals() override;
  std::optional<int> StopSignalReceived() override;
  void ForwardStopSignals(std::uint32_t processGroupId) override;
  std::optional<ConsoleStop> StopNotPassedOn() override;
  std::optional<int> EndedStatus(std::uint32_t processId) override;
  std::optional<int> ReapChildren(std::uint32_t processId) override;
  void ReapOrphans(std::uint32_t processId) override;
  std::shared_ptr<HeldFolder> HoldFolder(const std::string& path, bool make, std::string& warning,
                                         std::string& whyNot) override;
  PathState LookAtFolder(const std::string& path, std::string& above, std::string& whyNot) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override;
  std::string OwnLines(std::string_view lines) override;
  std::string_view PathSeparators() override { return pathSeparators; }
  std::unique_ptr<WatchedProcess> Watch(std::uint32_t processId, WatchRefusal& refusal,
                                        std::string& why) override;
  std::unique_ptr<JvmSearch> SearchJvms() override;

  // What InitApplication recorded.
  ModuleHandle initModule = nullptr;
  ModuleHandle initPrevious = nullptr;
  std::string initCommandLine;
  int initShowCommand = -1;

 private:
  friend class FakeWatchedProcess;
  friend class FakeDumpRequest;
  friend class FakeHeldFolder;
  // The next scripted request, asking `processId`.
  std::unique_ptr<DumpRequest> NextRequest(std::uint32_t processId);
  // Writes down an event, and lets a stop signal arrive after it.
  void Record(std::string event);
};

}  // namespace platform
