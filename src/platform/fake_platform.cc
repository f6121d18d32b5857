/*
 * Plays the operating system for tests out of answers and switches set in FakePlatform's members,
 * and records many of the calls made to it. Calls append "kind:details" strings to one events
 * list, so their order across different duties can be checked, and EventsOf picks out one kind.
 * The sources it opens for usage and system times keep references into the platform and consume
 * its queues, so the platform must outlive them. Time is a plain counter that moves only as the
 * code here advances it.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The next of the answers given in turn; the last one is given again.
template <typename T>
T TakeNext(std::deque<T>& answers) {
  // The queue must not be empty: front() has no answer to give then. With answers 1, 2 the calls
  // return 1, 2, 2, 2.
  T next = answers.front();
  if (answers.size() > 1) answers.pop_front();
  return next;
}

class FakeFile : public InputFile {
 public:
  FakeFile(std::string contents, std::ptrdiff_t errorAfter)
      : contents_(std::move(contents)), errorAfter_(errorAfter) {}
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    // A negative errorAfter_ means no error. With 8 bytes, errorAfter_ 5 and reads of 4, the
    // results are 4, 1, -1. An error position equal to the file's length gives -1 where the end
    // would give 0, and one beyond it is not reached.
    if (errorAfter_ >= 0 && position_ >= static_cast<std::size_t>(errorAfter_)) return -1;
    std::size_t count = std::min(size, contents_.size() - position_);
    // Stops the read short of the error position; the check above has ensured that this
    // subtraction cannot wrap.
    if (errorAfter_ >= 0)
      count = std::min(count, static_cast<std::size_t>(errorAfter_) - position_);
    std::memcpy(buffer, contents_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::string contents_;
  std::ptrdiff_t errorAfter_;
  std::size_t position_ = 0;
};

class FakeSystemTimes : public SystemTimesSource {
 public:
  explicit FakeSystemTimes(FakePlatform& platform) : platform_(platform) {}
  // Counts the closing in the platform, which outlives this object; copying is deleted so that one
  // opening cannot be counted as closed twice.
  ~FakeSystemTimes() override { ++platform_.systemTimesClosed; }
  FakeSystemTimes(const FakeSystemTimes&) = delete;
  FakeSystemTimes& operator=(const FakeSystemTimes&) = delete;

  bool Read(CpuTimes& times) override {
    auto& readings = platform_.readings;
    if (readings.empty()) return false;
    const std::optional<CpuTimes> next = TakeNext(readings);
    // An empty entry in the queue scripts one failed read, and `times` keeps its old value.
    if (!next) return false;
    times = *next;
    return true;
  }

 private:
  FakePlatform& platform_;
};

class FakeUsage : public UsageSource {
 public:
  explicit FakeUsage(std::deque<std::optional<UsageReading>>& readings) : readings_(readings) {}
  bool Read(UsageReading& reading) override {
    if (readings_.empty()) return false;
    const std::optional<UsageReading> next = TakeNext(readings_);
    if (!next) return false;
    reading = *next;
    return true;
  }

 private:
  // The platform's own queue, not a copy: a source opened later goes on where an earlier one
  // stopped.
  std::deque<std::optional<UsageReading>>& readings_;
};

}  // namespace

std::unique_ptr<UsageSource> FakePlatform::OpenControlGroupUsage(std::string& whyNot) {
  events.emplace_back("open-usage:container");
  if (!controlGroupAvailable) {
    whyNot = "no control group";
    return nullptr;
  }
  return std::make_unique<FakeUsage>(controlGroupReadings);
}

std::unique_ptr<UsageSource> FakePlatform::OpenProcessUsage(const ProcessInformation& process) {
  events.push_back("open-usage:process " + std::to_string(process.processId));
  if (!processUsageAvailable) return nullptr;
  return std::make_unique<FakeUsage>(processReadings);
}

void FakePlatform::ForwardStopSignals(std::uint32_t processGroupId) {
  events.push_back("forward:" + std::to_string(processGroupId));
}

std::optional<int> FakePlatform::ReapChildren(std::uint32_t processId) {
  events.push_back("reap:" + std::to_string(processId));
  // `reaped` needs at least one entry; an empty optional in it stands for a target still running.
  const std::optional<int> status = TakeNext(reaped);
  return status;
}

void FakePlatform::ReapOrphans(std::uint32_t processId) {
  orphanReaps.push_back(processId);
  // Kept out of `events`, with the number of events so far instead: a 3 places the call after
  // events[2] and before events[3].
  orphanReapsAfter.push_back(events.size());
}

std::vector<std::string> FakePlatform::EventsOf(const std::string& kind) const {
  std::vector<std::string> found;
  // The colon makes the kind match whole: "open" does not find "open-usage:container", while
  // "open-usage" yields "container".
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

void FakePlatform::ShowMessage(std::string_view text) {
  events.push_back("message:" + std::string(text));
}

void FakePlatform::Warn(std::string_view text) { events.push_back("warn:" + std::string(text)); }

void FakePlatform::Print(std::string_view text) {
  output.append(text);
  events.push_back("print:" + std::string(text));
}

void FakePlatform::PrintError(std::string_view text) {
  errors.append(text);
  events.push_back("error:" + std::string(text));
}

std::unique_ptr<InputFile> FakePlatform::OpenForUpdate(const char* path) {
  const auto file = files.find(path);
  if (file == files.end()) return nullptr;
  // The file gets its own copy of the contents and of the error position, so later changes to the
  // platform do not reach it.
  return std::make_unique<FakeFile>(file->second, readErrorAfter);
}

std::optional<std::string> FakePlatform::GetEnv(const char* name) {
  const auto variable = environment.find(name);
  if (variable == environment.end()) return std::nullopt;
  return variable->second;
}

bool FakePlatform::LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                                      ProcessInformation& process, std::string& whyNot) {
  // Recorded before the outcome is decided, so refused launches show up too; those leave `process`
  // untouched.
  events.push_back("launch:" + commandPath + "|" + parameters);
  if (!launchSucceeds) {
    whyNot = launchFailure;
    return false;
  }
  process.processHandle = 0x100;
  process.threadHandle = 0x104;
  process.processId = nextProcessId;
  process.threadId = nextProcessId + 1;
  return true;
}

BreakResult FakePlatform::SendBreak(const ProcessInformation& target) {
  events.push_back("break:" + std::to_string(target.processId));
  return TakeNext(breakOutcomes);
}

bool FakePlatform::ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) {
  events.push_back("threads:" + std::to_string(processId));
  // Cleared first, so a failed read leaves no threads from an earlier one. An empty list in the
  // queue is a success without threads, unlike an empty optional.
  threads.clear();
  if (threadReadings.empty()) return false;
  const std::optional<std::vector<ThreadTimes>> next = TakeNext(threadReadings);
  if (!next) return false;
  threads = *next;
  return true;
}

void FakePlatform::Sleep(std::uint32_t milliseconds) {
  events.push_back("sleep:" + std::to_string(milliseconds));
  // Nothing waits; only the counter moves.
  tick += milliseconds;
}

std::uint32_t FakePlatform::TickCount() {
  const std::uint32_t now = tick;
  // Advances after the value is taken: from 100 with tickPerCall 10, two calls return 100 and 110,
  // which lets loops that poll the clock reach a deadline without sleeping.
  tick += tickPerCall;
  return now;
}

std::unique_ptr<SystemTimesSource> FakePlatform::OpenSystemTimes() {
  if (!systemTimesAvailable) return nullptr;
  // Refused openings are not counted, so this equals systemTimesClosed once the opened sources are
  // destroyed.
  ++systemTimesOpened;
  return std::make_unique<FakeSystemTimes>(*this);
}

}  // namespace platform
