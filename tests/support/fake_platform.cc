/*
 * Plays the operating system for the tests out of queues, maps and switches held in FakePlatform:
 * no process is started, no real time is slept and no file on disk is opened. A test fills those
 * fields, runs its code, then reads the log in `events`, the clock `tick` and the collected
 * output. Many calls go through Record, which logs them and lets scripted stops arrive right after
 * a chosen event, so the log is also the script's time line. The objects handed out mostly refer
 * back to the platform or one of its queues, so the platform must outlive them, and two objects of
 * one kind draw on the same script.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The next of the answers given in turn; the last one is given again.
template <typename T>
T TakeNext(std::deque<T>& answers) {
  // Answers 1, 2, 3 come out as 1, 2, 3, 3, 3: the last one stays in the queue, so a single answer
  // serves any number of calls. The queue must not be empty, as front() is undefined then; several
  // callers test for that first and report a failure instead.
  T next = answers.front();
  if (answers.size() > 1) answers.pop_front();
  return next;
}

// A file in memory that can break off with a read error. `errorAfter` is how many bytes can be
// read before the error, and a negative value means no error. It holds its own copy of the
// contents, so a later change to the platform's files does not reach one already open.
class FakeFile : public FileForUpdate {
 public:
  FakeFile(std::string contents, std::ptrdiff_t errorAfter)
      : contents_(std::move(contents)), errorAfter_(errorAfter) {}
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    // The error comes only once the position has reached the limit: with a limit of 5, longer
    // contents and reads of 4 bytes, the calls return 4, 1 and then -1 from there on. Contents
    // that are shorter than the limit end with 0 and never fail.
    if (errorAfter_ >= 0 && position_ >= static_cast<std::size_t>(errorAfter_)) return -1;
    std::size_t count = std::min(size, contents_.size() - position_);
    // Cuts the read short at the limit, so that the bytes before the error are still delivered.
    // The subtraction cannot wrap, because a position at or past the limit has already returned
    // above.
    if (errorAfter_ >= 0)
      count = std::min(count, static_cast<std::size_t>(errorAfter_) - position_);
    std::memcpy(buffer, contents_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  std::string ReadFailure() const override { return "Input/output error"; }

 private:
  std::string contents_;
  std::ptrdiff_t errorAfter_;
  std::size_t position_ = 0;
};

// Counts its own end in systemTimesClosed, to be held against systemTimesOpened. Copying is ruled
// out because a copy would add a close that has no opening.
class FakeSystemTimes : public SystemTimesSource {
 public:
  explicit FakeSystemTimes(FakePlatform& platform) : platform_(platform) {}
  ~FakeSystemTimes() override { ++platform_.systemTimesClosed; }
  FakeSystemTimes(const FakeSystemTimes&) = delete;
  FakeSystemTimes& operator=(const FakeSystemTimes&) = delete;

  bool Read(CpuTimes& times) override {
    auto& readings = platform_.readings;
    // An empty script and an entry of nullopt both give a failed reading and leave `times` as it
    // was. A nullopt between two readings makes one call fail; as the last entry it makes all
    // later calls fail.
    if (readings.empty()) return false;
    const std::optional<CpuTimes> next = TakeNext(readings);
    if (!next) return false;
    times = *next;
    return true;
  }
  std::string Failure() const override { return platform_.readingFailure; }

 private:
  FakePlatform& platform_;
};

// Serves the control group's usage as well as a process's. It refers to the queue instead of
// copying it, so a source opened anew goes on where the one before stopped, and readings added
// after the opening are still seen.
class FakeUsage : public UsageSource {
 public:
  FakeUsage(std::deque<std::optional<UsageReading>>& readings, const std::string& failure,
            bool wholeHierarchy = false)
      : readings_(readings), failure_(failure), wholeHierarchy_(wholeHierarchy) {}
  bool IsWholeHierarchy() const override { return wholeHierarchy_; }
  bool Read(UsageReading& reading) override {
    if (readings_.empty()) return false;
    const std::optional<UsageReading> next = TakeNext(readings_);
    if (!next) return false;
    reading = *next;
    return true;
  }
  std::string Failure() const override { return failure_; }

 private:
  std::deque<std::optional<UsageReading>>& readings_;
  const std::string& failure_;
  bool wholeHierarchy_;
};

// The target's standard output and error: the platform's scripts, read as
// time passes on its clock.
class FakeOutputPipe : public OutputPipe {
 public:
  explicit FakeOutputPipe(FakePlatform& platform) : platform_(platform) {}
  std::ptrdiff_t Read(ReadRoom output, ReadRoom error, std::uint32_t timeoutMs,
                      OutputStream& from) override {
    // Put in the log directly and not through Record, so a read never sets off a scripted stop.
    platform_.events.push_back("read:" + std::to_string(timeoutMs));
    auto& outputs = platform_.targetOutput;
    auto& errors = platform_.targetErrors;
    // With both scripts used up the pipe is either at its end (-1) or just silent: then the whole
    // timeout passes on the clock and 0 tells that nothing came.
    if (outputs.empty() && errors.empty()) {
      if (platform_.targetOutputEnds) return -1;
      platform_.tick += timeoutMs;
      return 0;
    }
    // The stream whose next bytes come first (the standard output on a tie).
    const bool fromError =
        outputs.empty() || (!errors.empty() && errors.front().first < outputs.front().first);
    auto& script = fromError ? errors : outputs;
    // The first of each entry is the wait still left before its bytes, counted from when the entry
    // reaches the front. Both fronts are shortened by the time that passes, so the two streams run
    // side by side: with output due in 30 ms, errors in 50 and a timeout of 100, the clock moves
    // by 30 and the errors are then 20 away.
    const std::uint32_t delay = std::min(script.front().first, timeoutMs);
    for (auto* each : {&outputs, &errors})
      if (!each->empty()) each->front().first -= std::min(each->front().first, delay);
    platform_.tick += delay;
    // The timeout ran out before the bytes were due. With 30 ms to wait and a timeout of 10, 20 ms
    // are left for the next read.
    if (script.front().first > 0) return 0;
    std::string& bytes = script.front().second;
    const ReadRoom room = fromError ? error : output;
    // What does not fit the caller's room or exceeds mostPerRead stays at the front with no wait
    // left, so the next read can have it at once. This is how a test splits a piece of output over
    // several reads.
    const std::size_t count = std::min({room.size, bytes.size(), platform_.mostPerRead});
    std::copy_n(bytes.begin(), count, room.data);
    bytes.erase(0, count);
    if (bytes.empty()) script.pop_front();
    from = fromError ? OutputStream::kError : OutputStream::kOutput;
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  FakePlatform& platform_;
};

}  // namespace

std::unique_ptr<OutputPipe> FakePlatform::LaunchProcessGroupWithOutput(
    const std::string& commandPath, const std::string& parameters, ProcessInformation& process,
    std::string& whyNot) {
  // A refused launch gives no pipe and leaves launchedWithOutput alone; `whyNot` has then been
  // filled in by LaunchProcessGroup.
  if (!LaunchProcessGroup(commandPath, parameters, process, whyNot)) return nullptr;
  launchedWithOutput = true;
  return std::make_unique<FakeOutputPipe>(*this);
}

LocalTime FakePlatform::LocalNow() {
  // Hands out the time before the step is added, so the first call gives localTime just as the
  // test set it.
  const LocalTime now = localTime;
  localTime.millisecond += localTimeStepMs;
  return now;
}

// A folder that lives in the platform's maps. `folders` holds the bytes by folder and name, while
// fileTimes, notRegularFiles and othersFiles are keyed by the whole path, folder and name joined
// by a slash; a change to one form of key has to be made in the other maps too.
class FakeHeldFolder : public HeldFolder {
 public:
  FakeHeldFolder(FakePlatform& platform, std::string path)
      : platform_(platform), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  bool WriteFileWhole(const std::string& name, std::string_view bytes,
                      std::string& whyNot) override {
    // Logged before the failure is looked at, so a write that fails is seen too. The event names
    // the temporary file and the final one, but only the final name enters the folder.
    platform_.Record("write:" + path_ + "/" + TemporaryFileName(name, platform_.temporaryRandom) +
                     " as " + name);
    if (platform_.writeFails) {
      whyNot = platform_.folderFailure;
      return false;
    }
    platform_.folders[path_][name] = bytes;
    // The written file replaces whatever had the name: it takes the platform's present time and
    // counts from now on as a regular file of one's own, even if the old one did not.
    platform_.fileTimes[path_ + "/" + name] = platform_.systemTime;
    platform_.notRegularFiles.erase(path_ + "/" + name);
    platform_.othersFiles.erase(path_ + "/" + name);
    return true;
  }

  bool ListFiles(std::vector<FolderFile>& files, std::string& whyNot) override {
    platform_.Record("list:" + path_);
    const auto found = platform_.folders.find(path_);
    // Holding the folder made its entry, so this happens only when the entry has been taken out
    // since.
    if (found == platform_.folders.end()) {
      whyNot = path_ + ": No such file or directory";
      return false;
    }
    files.clear();
    for (const auto& [name, bytes] : found->second) {
      const std::string path = path_ + "/" + name;
      // A test names only the exceptions: a file with no entry in the other maps is regular, one's
      // own and has the time 0.
      const auto time = platform_.fileTimes.find(path);
      files.push_back({.name = name,
                       .regular = !platform_.notRegularFiles.contains(path),
                       .bytes = bytes.size(),
                       .modified = time != platform_.fileTimes.end() ? time->second : 0,
                       .own = !platform_.othersFiles.contains(path)});
    }
    return true;
  }

  bool RemoveFile(const std::string& name, std::string& whyNot) override {
    platform_.Record("remove:" + path_ + "/" + name);
    if (platform_.removeFails) {
      whyNot = platform_.folderFailure;
      return false;
    }
    if (platform_.notRegularFiles.contains(path_ + "/" + name)) {
      whyNot = path_ + "/" + name + ": not a regular file, left as it is";
      return false;
    }
    // A name that is not in the folder is removed with success as well. Its time stays in
    // fileTimes until the next write of that name replaces it.
    platform_.folders[path_].erase(name);
    return true;
  }

 private:
  FakePlatform& platform_;
  std::string path_;
};

// The checks run in a fixed order and the first that fails gives `whyNot`: an empty path, a failed
// making, a refused folder, then a file of that name. The call is logged ahead of them, so refused
// tries can be counted too.
std::shared_ptr<HeldFolder> FakePlatform::HoldFolder(const std::string& path, bool make,
                                                     std::string& warning, std::string& whyNot) {
  Record((make ? "make-folder:" : "hold:") + path);
  if (path.empty()) {
    whyNot = "no folder is named";
    return nullptr;
  }
  if (make && makeFolderFails) {
    whyNot = folderFailure;
    return nullptr;
  }
  if (const auto refused = refusedFolders.find(path); refused != refusedFolders.end()) {
    whyNot = path + ": " + refused->second;
    return nullptr;
  }
  if (files.contains(path)) {
    whyNot = path + ": Not a directory";
    return nullptr;
  }
  // As a platform's: at the first holding only.
  if (const auto others = othersFolders.find(path);
      others != othersFolders.end() && warnedFolders.insert(path).second)
    warning = others->second;
  // Makes an empty entry where there is none, whether or not `make` was asked for, and leaves the
  // files of a present one alone. Without it a new folder could not be listed until something was
  // written.
  folders[path];
  return std::make_shared<FakeHeldFolder>(*this, path);
}

// Lets a caller climb from a path to its parents: `above` is set whatever the answer, and is empty
// at "." and "/", where the climb ends. Every state but kFolder comes with a reason in `whyNot`.
PathState FakePlatform::LookAtFolder(const std::string& path, std::string& above,
                                     std::string& whyNot) {
  Record("look:" + path);
  const std::size_t slash = path.rfind('/');
  if (path == "." || path == "/") {
    above.clear();
  } else {
    // "logs" gives ".", "/logs" gives "/" and "/var/logs" gives "/var". The case of a slash at 0
    // is needed because the part before it would be empty.
    above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  // "." and "/" exist without being listed in `folders`, but a test can still close them through
  // closedFolders.
  if (path == "." || path == "/" || folders.contains(path)) {
    const auto closed = closedFolders.find(path);
    if (closed == closedFolders.end()) return PathState::kFolder;
    whyNot = path + ": " + closed->second;
    return PathState::kClosedFolder;
  }
  if (files.contains(path)) {
    whyNot = path + ": Not a directory";
    return PathState::kNotFolder;
  }
  whyNot = path + ": No such file or directory";
  return PathState::kMissing;
}

bool FakePlatform::ListFolder(const std::string& folder, std::vector<std::string>& names,
                              std::string& whyNot) {
  Record("list:" + folder);
  const auto found = folders.find(folder);
  if (found == folders.end()) {
    whyNot = folder + ": No such file or directory";
    return false;
  }
  names.clear();
  for (const auto& entry : found->second) names.push_back(entry.first);
  return true;
}

// With filesEndLinesInCrLf set, "a\nb\n" becomes "a\r\nb\r\n"; otherwise the text comes back
// unchanged. Each line feed gets a carriage return without a look at what precedes it, so the text
// has to come with plain line feeds.
std::string FakePlatform::OwnLines(std::string_view lines) {
  std::string out;
  for (const char c : lines) {
    if (c == '\n' && filesEndLinesInCrLf) out += '\r';
    out += c;
  }
  return out;
}

// A processId of 0 is logged without a number. The id changes only the log: the readings come from
// the one queue controlGroupReadings whichever process is asked about.
std::unique_ptr<UsageSource> FakePlatform::OpenControlGroupUsage(std::uint32_t processId,
                                                                 std::string& whyNot) {
  Record(processId == 0 ? std::string("open-usage:container")
                        : "open-usage:container " + std::to_string(processId));
  if (!controlGroupAvailable) {
    whyNot = "no control group";
    return nullptr;
  }
  return std::make_unique<FakeUsage>(controlGroupReadings, readingFailure,
                                     controlGroupIsWholeHierarchy);
}

// A process with an entry in watchedStates has readings of its own; the others share
// processReadings. The source refers into that entry, which therefore has to stay in the map as
// long as the source is used.
std::unique_ptr<UsageSource> FakePlatform::OpenProcessUsage(const ProcessInformation& process) {
  Record("open-usage:process " + std::to_string(process.processId));
  if (!processUsageAvailable) return nullptr;
  if (const auto state = watchedStates.find(process.processId); state != watchedStates.end())
    return std::make_unique<FakeUsage>(state->second.readings, readingFailure);
  return std::make_unique<FakeUsage>(processReadings, readingFailure);
}

// Prefers the process's own entry, as OpenProcessUsage does. Those limits are one fixed value,
// while the shared ones are a queue in which nullopt is a failed reading. The question is noted in
// processLimitsAsked and not in the log of events.
bool FakePlatform::ReadProcessLimits(const ProcessInformation& process, ProcessLimits& limits) {
  processLimitsAsked.push_back(process.processId);
  if (const auto state = watchedStates.find(process.processId); state != watchedStates.end()) {
    limits = state->second.limits;
    return true;
  }
  if (processLimits.empty()) return false;
  const std::optional<ProcessLimits> next = TakeNext(processLimits);
  if (!next) return false;
  limits = *next;
  return true;
}

// From here on a stop waits in stopSignalReceived until it is asked for, unless stops are also
// held or forwarded. The flag is set before the event, so a stop scripted to follow "catch-stop"
// is caught already.
void FakePlatform::CatchStopSignals() {
  stopSignalsCaught = true;
  Record("catch-stop");
}

// The platform ends the watchdog at a stop that comes before this; the fake
// cannot end, and keeps it as it does after.
void FakePlatform::KeepStopSignals() { Record("keep-stop"); }

// The event is logged while stops are still caught, so one scripted to follow "release-stop" is
// kept and then raised below. A stop still waiting at this point takes effect now, which the log
// shows as raised.
void FakePlatform::ReleaseStopSignals() {
  Record("release-stop");
  stopSignalsCaught = false;
  if (stopSignalReceived) Record("signal:" + std::to_string(*stopSignalReceived) + " raised");
  stopSignalReceived.reset();
}

void FakePlatform::HoldStopSignals() {
  stopSignalsHeld = true;
  Record("hold-stop");
}

// Asking does not clear it, so repeated calls give the same signal.
std::optional<int> FakePlatform::StopSignalReceived() { return stopSignalReceived; }

// The event comes before the change of state, so a stop scripted to follow "forward:" while stops
// are held joins the held ones and is sent on with them, in the order of arrival. Held signals 15
// and 2 for group 100 are logged as "signal:15 to 100" and "signal:2 to 100".
void FakePlatform::ForwardStopSignals(std::uint32_t processGroupId) {
  Record("forward:" + std::to_string(processGroupId));
  forwardingTo = processGroupId;
  stopSignalsHeld = false;
  // Taken out of the member before sending, because each send logs an event that can bring further
  // signals while the loop is running.
  std::vector<int> held;
  held.swap(heldStopSignals);
  for (const int signal : held) SendStopSignal(signal);
}

// Decides by the present state what becomes of a stop, and the order of the tests matters:
// forwarding wins over holding, and holding over catching. So a stop that is both caught and held
// waits for ForwardStopSignals and does not show in StopSignalReceived.
void FakePlatform::SendStopSignal(int signal) {
  if (forwardingTo) {
    Record("signal:" + std::to_string(signal) + " to " + std::to_string(*forwardingTo));
  } else if (stopSignalsHeld) {
    heldStopSignals.push_back(signal);
  } else if (stopSignalsCaught) {
    // The first stop is kept; a later one does not replace it.
    if (!stopSignalReceived) stopSignalReceived = signal;
  } else {
    Record("signal:" + std::to_string(signal) + " not caught");
  }
}

std::optional<ConsoleStop> FakePlatform::StopNotPassedOn() {
  if (untoldConsoleStops.empty()) return std::nullopt;
  const ConsoleStop stop = untoldConsoleStops.front();
  untoldConsoleStops.pop_front();
  return stop;
}

// Logs the event, then lets scripted stops follow it. consoleStopsAfter and stopSignalsAfter pair
// the beginning of an event with a stop, and only the front pair of each is compared, so a script
// runs strictly in order. With "sleep:" and 15 at the front, nothing happens until an event such
// as "sleep:100" is logged, and then signal 15 arrives before the caller goes on.
void FakePlatform::Record(std::string event) {
  events.push_back(std::move(event));
  const std::string& recorded = events.back();
  if (!consoleStopsAfter.empty() && recorded.compare(0, consoleStopsAfter.front().first.size(),
                                                     consoleStopsAfter.front().first) == 0) {
    const ConsoleStop stop = consoleStopsAfter.front().second;
    consoleStopsAfter.pop_front();
    // While stops are held or forwarded, a console stop is kept for StopNotPassedOn to tell; at
    // other times the log says that nobody handled it.
    if (stopSignalsHeld || forwardingTo) {
      untoldConsoleStops.push_back(stop);
    } else {
      Record("console-stop:" + std::to_string(static_cast<int>(stop)) + " not handled");
    }
  }
  if (stopSignalsAfter.empty()) return;
  const auto& [kind, signal] = stopSignalsAfter.front();
  if (recorded.compare(0, kind.size(), kind) != 0) return;
  // Copied because `kind` and `signal` refer into the entry about to be removed. The entry has to
  // go before the signal is sent: sending logs an event of its own, which must be compared with
  // the next entry and not with this one again.
  const int arriving = signal;
  stopSignalsAfter.pop_front();
  SendStopSignal(arriving);
}

// The answers go by the order of the calls and not by process. The question is kept in endedAsked,
// apart from the events, so polling neither fills the log nor sets off scripted stops.
std::optional<int> FakePlatform::EndedStatus(std::uint32_t processId) {
  endedAsked.push_back(processId);
  return TakeNext(ended);
}

std::optional<int> FakePlatform::ReapChildren(std::uint32_t processId) {
  Record("reap:" + std::to_string(processId));
  const std::optional<int> status = TakeNext(reaped);
  return status;
}

// Notes how many events had been logged by then, which places the reaping in the log's order
// without adding an event to it.
void FakePlatform::ReapOrphans(std::uint32_t processId) {
  orphanReaps.push_back(processId);
  orphanReapsAfter.push_back(events.size());
}

// Asked for "sleep", it turns "sleep:100" into "100". The colon belongs to the comparison, so
// "break" does not find "break-one:7", and an event without a colon, such as "catch-stop", cannot
// be found this way.
std::vector<std::string> FakePlatform::EventsOf(const std::string& kind) const {
  std::vector<std::string> found;
  const std::string prefix = kind + ":";
  for (const std::string& event : events)
    if (event.compare(0, prefix.size(), prefix) == 0) found.push_back(event.substr(prefix.size()));
  return found;
}

bool FakePlatform::InitApplication(ModuleHandle module, ModuleHandle previous,
                                   std::string_view line, int showCommand) {
  initModule = module;
  initPrevious = previous;
  initCommandLine = line;
  initShowCommand = showCommand;
  return initSucceeds;
}

void FakePlatform::ShowMessage(std::string_view text) { Record("message:" + std::string(text)); }

void FakePlatform::Warn(std::string_view text) { Record("warn:" + std::string(text)); }

// Printed text and passed-on bytes end up in the same `output`, in the order of the calls; only
// the log tells them apart, by "print:" and "pass:".
void FakePlatform::Print(std::string_view text) {
  output.append(text);
  Record("print:" + std::string(text));
}

void FakePlatform::PassOn(std::string_view bytes) {
  output.append(bytes);
  Record("pass:" + std::string(bytes));
}

void FakePlatform::PassOnError(std::string_view bytes) {
  errors.append(bytes);
  Record("pass-error:" + std::string(bytes));
}

void FakePlatform::PrintError(std::string_view text) {
  errors.append(text);
  Record("error:" + std::string(text));
}

// A missing file and a read-only one both give null, with no reason and no event. OpenForReading
// does open a read-only file.
std::unique_ptr<FileForUpdate> FakePlatform::OpenForUpdate(const char* path) {
  const auto file = files.find(path);
  if (file == files.end() || readOnlyFiles.count(path) != 0) return nullptr;
  return std::make_unique<FakeFile>(file->second, readErrorAfter);
}

std::unique_ptr<FileForUpdate> FakePlatform::OpenForReading(const std::string& path,
                                                            std::string& whyNot) {
  Record("open-read:" + path);
  // Folders are looked at first, so a path that is in both maps counts as a folder.
  if (const auto folder = folders.find(path); folder != folders.end()) {
    whyNot = path + ": Is a directory";
    return nullptr;
  }
  const auto file = files.find(path);
  if (file == files.end()) {
    whyNot = path + ": No such file or directory";
    return nullptr;
  }
  return std::make_unique<FakeFile>(file->second, readErrorAfter);
}

// Whatever is not listed in cannotRun can be run, even a path that is in no map of files.
bool FakePlatform::CanRun(const std::string& path, std::string& whyNot) {
  Record("can-run:" + path);
  const auto reason = cannotRun.find(path);
  if (reason == cannotRun.end()) return true;
  whyNot = path + ": " + reason->second;
  return false;
}

std::optional<std::string> FakePlatform::GetEnv(const char* name) {
  const auto variable = environment.find(name);
  if (variable == environment.end()) return std::nullopt;
  return variable->second;
}

// A refused launch leaves `process` as it was. The next id is not moved on here, so a second
// launch gets the same process id unless the test changes it in between.
bool FakePlatform::LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                                      ProcessInformation& process, std::string& whyNot) {
  Record("launch:" + commandPath + "|" + parameters);
  if (!launchSucceeds) {
    whyNot = launchFailure;
    return false;
  }
  process.processHandle = 0x100;
  process.threadHandle = 0;
  process.processId = nextProcessId;
  process.threadId = nextProcessId + 1;
  return true;
}

BreakResult FakePlatform::SendBreak(const ProcessInformation& target) {
  Record("break:" + std::to_string(target.processId));
  breakTicks.push_back(tick);
  BreakResult result = TakeNext(breakOutcomes);
  // Only a break that was sent releases a prepared output, one for each break. It goes behind what
  // the target has still to write and is due 10 ms after it, or 10 ms from now when nothing is
  // waiting.
  if (result.outcome == BreakOutcome::kSent && !targetOutputAfterBreak.empty()) {
    targetOutput.emplace_back(10, std::move(targetOutputAfterBreak.front()));
    targetOutputAfterBreak.pop_front();
  }
  return result;
}

bool FakePlatform::ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) {
  Record("threads:" + std::to_string(processId));
  // Emptied before the script is looked at, so a failed reading leaves no threads of the one
  // before.
  threads.clear();
  if (threadReadings.empty()) return false;
  const std::optional<std::vector<ThreadTimes>> next = TakeNext(threadReadings);
  if (!next) return false;
  threads = *next;
  return true;
}

std::string FakePlatform::ThreadName(std::uint32_t /*processId*/, std::uint32_t threadId) {
  ++threadNameReads;
  const auto found = threadNames.find(threadId);
  return found == threadNames.end() ? std::string() : found->second;
}

// Each millisecond of `tick` counts 10,000, which makes the unit 100 ns: a tick of 250 adds
// 2,500,000. The tick is widened before the product, which would pass 32 bits once the tick
// exceeds 429,496.
std::uint64_t FakePlatform::ThreadStartClock() {
  return threadClockBase + std::uint64_t{tick} * 10'000u;
}

// The event is logged before the clock moves, so a stop scripted to follow it arrives at the start
// of the sleep. Changes to the watched output that fall due in the sleep are then made in turn;
// the loop ends at the first that is not due, so they must be listed by time.
void FakePlatform::Sleep(std::uint32_t milliseconds) {
  Record("sleep:" + std::to_string(milliseconds));
  tick += milliseconds;
  // The signed difference keeps the order right when the 32-bit clock wraps: at tick 0xFFFFFFF0, a
  // change due at 5 gives -21 and still waits.
  while (!watchedOutputChanges.empty() &&
         static_cast<std::int32_t>(tick - watchedOutputChanges.front().atMs) >= 0) {
    const OutputChange& change = watchedOutputChanges.front();
    // The cut comes before the new bytes, as when a file is truncated and written on: 10 bytes cut
    // to 4 and given 3 more make 7. The smaller of the two sizes is used because resize would
    // otherwise fill the file up with zero bytes.
    if (change.cutTo) watchedOutput.resize(std::min(*change.cutTo, watchedOutput.size()));
    watchedOutput += change.bytes;
    watchedOutputChanges.pop_front();
  }
}

// Gives the time before the step. With tickPerCall set, a loop that does nothing but look at the
// clock still gets on.
std::uint32_t FakePlatform::TickCount() {
  const std::uint32_t now = tick;
  tick += tickPerCall;
  return now;
}

std::unique_ptr<SystemTimesSource> FakePlatform::OpenSystemTimes() {
  if (!systemTimesAvailable) return nullptr;
  ++systemTimesOpened;
  return std::make_unique<FakeSystemTimes>(*this);
}

// A live view of watchedOutput, not a copy: what is added or cut after the opening shows in the
// next call. It has no position of its own, since the caller gives the offset each time.
class FakeOutputFile : public OutputFile {
 public:
  explicit FakeOutputFile(FakePlatform& fake) : fake_(fake) {}
  std::int64_t Size() override {
    ++fake_.watchedOutputSizes;
    if (fake_.watchedOutputSizeFails) return -1;
    return static_cast<std::int64_t>(fake_.watchedOutput.size());
  }
  std::ptrdiff_t ReadAt(std::int64_t offset, char* buffer, std::size_t size) override {
    fake_.watchedOutputReads.emplace_back(offset, size);
    if (offset < 0 || fake_.watchedOutputReadFails) return -1;
    const std::string& bytes = fake_.watchedOutput;
    const auto from = static_cast<std::size_t>(offset);
    // An offset at or past the end gives 0, as happens when the output has been cut since the
    // caller last looked. Every read is noted above, failed ones included.
    if (from >= bytes.size()) return 0;
    const std::size_t count = std::min(size, bytes.size() - from);
    std::copy_n(bytes.data() + from, count, buffer);
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  FakePlatform& fake_;
};

// A request through the attach socket, as its script goes.
class FakeDumpRequest : public DumpRequest {
 public:
  // The id is taken from script_ and not from the parameter, which has been moved from. That works
  // because members are initialised in the order of their declaration, so script_ must stay
  // declared ahead of processId_. An id in the script wins over the one asked for.
  FakeDumpRequest(FakePlatform& fake, FakePlatform::ScriptedRequest script, std::uint32_t asked)
      : fake_(fake),
        script_(std::move(script)),
        processId_(script_.processId != 0 ? script_.processId : asked) {
    ++fake_.requestsAlive;
  }
  // The log tells a request that reached an end from one dropped on its way, by the state of its
  // last step. Since it logs here, the request must be destroyed before the platform.
  ~FakeDumpRequest() override {
    --fake_.requestsAlive;
    fake_.Record((ended_ ? "request-done:" : "given-up:") + std::to_string(processId_));
  }
  FakeDumpRequest(const FakeDumpRequest&) = delete;
  FakeDumpRequest& operator=(const FakeDumpRequest&) = delete;

  std::uint32_t processId() const override { return processId_; }
  AttachState Advance(std::uint32_t milliseconds, std::string& dump, std::string& why) override {
    fake_.Record("advance:" + std::to_string(processId_) + " " + std::to_string(milliseconds));
    // With no steps left the request stays on its way for good and uses up all the time it is
    // given, which is how a test gets a request that never answers.
    if (script_.steps.empty()) {
      fake_.tick += milliseconds;
      return AttachState::kOnItsWay;
    }
    FakePlatform::AttachStep step = std::move(script_.steps.front());
    script_.steps.pop_front();
    // A step costs no more than the caller allows, and its bytes and state come all the same: one
    // that takes 500 ms, advanced by 100, moves the clock by 100. The bytes are added to `dump`,
    // while `why` is replaced.
    fake_.tick += std::min(step.takesMs, milliseconds);
    dump += step.bytes;
    why = step.why;
    ended_ = step.state != AttachState::kOnItsWay;
    return step.state;
  }
  bool signalled() const override { return script_.signalled; }

 private:
  FakePlatform& fake_;
  FakePlatform::ScriptedRequest script_;
  std::uint32_t processId_;
  bool ended_ = false;
};

// A process's own state covers its start, end, command line and control groups. Breaks, dump
// requests, the attach check and the output file come from the platform's single scripts even
// then, so several watched processes share them.
class FakeWatchedProcess : public WatchedProcess {
 public:
  // With `state`, its own (--all); else the platform's single fields.
  FakeWatchedProcess(FakePlatform& fake, std::uint32_t processId,
                     FakePlatform::WatchedState* state = nullptr)
      : fake_(fake), processId_(processId), state_(state) {}
  std::uint32_t processId() const override { return processId_; }
  BreakResult SendBreak() override {
    fake_.Record("break-one:" + std::to_string(processId_));
    BreakResult result = TakeNext(fake_.breakOutcomes);
    // The prepared output is in the file as soon as the break is sent, without the 10 ms that
    // FakePlatform::SendBreak puts before it.
    if (result.outcome == BreakOutcome::kSent && !fake_.watchedOutputAfterBreak.empty()) {
      fake_.watchedOutput += fake_.watchedOutputAfterBreak.front();
      fake_.watchedOutputAfterBreak.pop_front();
    }
    return result;
  }
  bool CatchesBreak() override {
    fake_.Record("catches:" + std::to_string(processId_));
    return TakeNext(fake_.watchedCatches);
  }
  std::optional<std::uint64_t> AgeMs() override {
    const std::optional<std::uint32_t> start =
        state_ != nullptr ? state_->startTick : fake_.watchedStartTick;
    // Without a scripted start the age is unknown. Otherwise it runs on the fake clock: a start at
    // 1000 and a tick of 5000 give 4000.
    if (!start) return std::nullopt;
    return std::uint64_t{fake_.tick - *start};
  }
  bool HasEnded() override {
    return TakeNext(state_ != nullptr ? state_->ended : fake_.watchedEnded);
  }
  // Draws its outcome from the same queue as SendBreak, and sets `request` only when that is
  // kSent. A request that counts as signalled also brings the next prepared output, as a break
  // does.
  BreakResult AskForDump(std::unique_ptr<DumpRequest>& request) override {
    fake_.Record("ask-one:" + std::to_string(processId_));
    BreakResult result = TakeNext(fake_.breakOutcomes);
    if (result.outcome != BreakOutcome::kSent) return result;
    request = fake_.NextRequest(processId_);
    if (request->signalled() && !fake_.watchedOutputAfterBreak.empty()) {
      fake_.watchedOutput += fake_.watchedOutputAfterBreak.front();
      fake_.watchedOutputAfterBreak.pop_front();
    }
    return result;
  }
  bool CheckAttach(std::string& report) override {
    fake_.Record("check-attach:" + std::to_string(processId_));
    report = fake_.checkAttachReport;
    return fake_.checkAttachWorks;
  }
  std::unique_ptr<OutputFile> OpenOutputFile(std::string& where) override {
    fake_.Record("open-output:" + std::to_string(processId_));
    if (!fake_.watchedOutputIsFile) {
      where = fake_.watchedOutputWhere;
      return nullptr;
    }
    return std::make_unique<FakeOutputFile>(fake_);
  }
  std::string CommandLine() override {
    return state_ != nullptr ? state_->commandLine : fake_.watchedCommandLine;
  }
  std::string ControlGroups() override {
    return state_ != nullptr ? state_->controlGroups : fake_.watchedControlGroups;
  }

 private:
  FakePlatform& fake_;
  std::uint32_t processId_;
  FakePlatform::WatchedState* state_;
};

bool FakePlatform::AttachAvailable(std::string& whyNot) {
  if (!attachAvailable) whyNot = attachWhyNot;
  return attachAvailable;
}

// One script serves all processes; the looks are only counted, not logged.
bool FakePlatform::AttachListenerUp(std::uint32_t /*processId*/) {
  ++attachListenerLooks;
  return TakeNext(attachListenerUp);
}

// Once the scripts are used up, a request gets one without steps and so never comes to an end.
std::unique_ptr<DumpRequest> FakePlatform::NextRequest(std::uint32_t processId) {
  ScriptedRequest script;
  if (!attachRequests.empty()) {
    script = std::move(attachRequests.front());
    attachRequests.pop_front();
  }
  return std::make_unique<FakeDumpRequest>(*this, std::move(script), processId);
}

// One ask is one outcome but can make several requests, requestsPerAsk of them, each with the next
// script. They are added to what `requests` already holds, and nothing is added unless the outcome
// is kSent.
BreakResult FakePlatform::AskForDumps(const ProcessInformation& target,
                                      std::vector<std::unique_ptr<DumpRequest>>& requests) {
  Record("ask:" + std::to_string(target.processId));
  BreakResult result = TakeNext(breakOutcomes);
  if (result.outcome != BreakOutcome::kSent) return result;
  for (std::size_t i = 0; i < requestsPerAsk; ++i) {
    requests.push_back(NextRequest(target.processId));
    if (requests.back()->signalled()) {
      for (auto& piece : targetOutputAfterSignal) targetOutput.push_back(std::move(piece));
      // Emptied at the first signalled request, so that a further one, in this ask or a later one,
      // does not bring the same output again.
      targetOutputAfterSignal.clear();
    }
  }
  return result;
}

// An entry in watchedStates decides about its own process, refusal included; the platform's single
// fields apply to the rest. The watched process keeps a pointer to that entry, which must
// therefore stay in the map while it is watched.
std::unique_ptr<WatchedProcess> FakePlatform::Watch(std::uint32_t processId, WatchRefusal& refusal,
                                                    std::string& why) {
  Record("watch:" + std::to_string(processId));
  const auto state = watchedStates.find(processId);
  WatchedState* const own = state != watchedStates.end() ? &state->second : nullptr;
  refusal = own != nullptr ? own->refusal : watchRefusal;
  if (refusal != WatchRefusal::kNone) {
    why = own != nullptr ? own->why : watchWhy;
    return nullptr;
  }
  return std::make_unique<FakeWatchedProcess>(*this, processId, own);
}

namespace {

class FakeJvmSearch : public JvmSearch {
 public:
  explicit FakeJvmSearch(FakePlatform& fake) : fake_(fake) {}
  std::vector<std::uint32_t> Scan() override {
    // Logged without Record, so a scan sets off no scripted stop.
    fake_.events.push_back("jvm-scan");
    found_ = TakeNext(fake_.jvmScans);
    // Both queues move by one at each scan, so the nth starts belong to the nth scan. The shorter
    // queue repeats its last entry.
    starts_ = TakeNext(fake_.jvmScanStarts);
    return found_;
  }
  std::uint64_t StartTime(std::uint32_t processId) const override {
    // Answers for the latest scan only: 0 for a process it did not find, and 1 for one it found
    // without a scripted start, so that a process keeps the same start from scan to scan unless
    // the test says otherwise.
    if (std::find(found_.begin(), found_.end(), processId) == found_.end()) return 0;
    const auto start = starts_.find(processId);
    return start == starts_.end() ? 1 : start->second;
  }

 private:
  FakePlatform& fake_;
  std::vector<std::uint32_t> found_;
  std::map<std::uint32_t, std::uint64_t> starts_;
};

}  // namespace

std::unique_ptr<JvmSearch> FakePlatform::SearchJvms() {
  if (!jvmSearchAvailable) return nullptr;
  return std::make_unique<FakeJvmSearch>(*this);
}

}  // namespace platform
