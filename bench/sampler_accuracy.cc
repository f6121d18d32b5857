// Runs the watchdog's CPU usage sampler as the monitor does (a call every
// 200 ms) and, at the moment of each of its readings, takes a reading of its
// own of /proc/stat, parsed separately. From those readings it computes the
// average the sampler should report over exactly the same intervals, and
// prints the differences: "<calls> <measurements> <median> <largest>".
//
//   sampler_accuracy SECONDS
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "platform/platform.h"

namespace {

// Both counts are running sums since boot in clock ticks, so one reading on its own says nothing
// about the present load; main uses only the difference between two neighbouring ones.
struct Totals {
  long long busy = 0;
  long long total = 0;
};

// The "cpu" line as top reads it: idle and iowait are idle, the rest of the
// first eight fields busy.
Totals ReadProcStat() {
  // Opened anew for each reading, so no earlier content buffered in a stream can be returned
  // again.
  std::ifstream stat("/proc/stat");
  std::string label;
  // Starts at zero, so fields that cannot be read add nothing to the total.
  std::array<long long, 8> field{};
  // The word "cpu" has to be taken off first: reading it as a number would fail the stream, and
  // the fields after it would stay zero.
  stat >> label;
  // Stops after eight because the kernel already counts the guest fields that follow within user
  // and nice time; adding them would count that time twice.
  for (long long& value : field) stat >> value;
  Totals totals;
  for (const long long value : field) totals.total += value;
  // With fields 100 0 50 800 50 0 0 0 the total is 1000, and taking off 800 idle and 50 iowait
  // leaves 150 busy.
  totals.busy = totals.total - field[3] - field[4];
  return totals;
}

// Hands the sampler the real source's figures unchanged and appends one entry to the log per Read,
// a failed one included. The log's growth therefore tells main whether a call to the sampler took
// a reading.
class RecordingSource : public platform::SystemTimesSource {
 public:
  RecordingSource(std::unique_ptr<platform::SystemTimesSource> inner, std::vector<Totals>& log)
      : inner_(std::move(inner)), log_(log) {}
  bool Read(platform::CpuTimes& times) override {
    const bool ok = inner_->Read(times);
    // Taken directly after the inner reading, so that both see nearly the same counters. Ticks
    // that pass between the two can still make the figures differ slightly.
    log_.push_back(ReadProcStat());
    return ok;
  }
  std::string Failure() const override { return inner_->Failure(); }

 private:
  std::unique_ptr<platform::SystemTimesSource> inner_;
  // Belongs to the RecordingPlatform that made this source, which must outlive it.
  std::vector<Totals>& log_;
};

// The real platform, with every reading of the counters shadowed.
class RecordingPlatform : public platform::Platform {
 public:
  // Keeps a reference only, so the real platform must outlive this object.
  explicit RecordingPlatform(platform::Platform& real) : real_(real) {}
  // Oldest first, one entry per Read of any source opened through this platform. Main compares its
  // size before and after a call, so nothing may be removed during the run.
  std::vector<Totals> readings;

  // From here on the calls go straight to the real platform, so that the sampler behaves as it
  // does in the watchdog; OpenSystemTimes alone adds something.
  std::string CommandLine() override { return real_.CommandLine(); }
  platform::ModuleHandle OwnModule() override { return real_.OwnModule(); }
  bool InitApplication(platform::ModuleHandle module, platform::ModuleHandle previous,
                       std::string_view line, int show) override {
    return real_.InitApplication(module, previous, line, show);
  }
  void ShowMessage(std::string_view text) override { real_.ShowMessage(text); }
  void Warn(std::string_view text) override { real_.Warn(text); }
  void Print(std::string_view text) override { real_.Print(text); }
  void PassOn(std::string_view bytes) override { real_.PassOn(bytes); }
  void PassOnError(std::string_view bytes) override { real_.PassOnError(bytes); }
  void PrintError(std::string_view text) override { real_.PrintError(text); }
  std::unique_ptr<platform::FileForUpdate> OpenForUpdate(const char* path) override {
    return real_.OpenForUpdate(path);
  }
  std::unique_ptr<platform::FileForUpdate> OpenForReading(const std::string& path,
                                                          std::string& whyNot) override {
    return real_.OpenForReading(path, whyNot);
  }
  bool CanRun(const std::string& path, std::string& whyNot) override {
    return real_.CanRun(path, whyNot);
  }
  std::optional<std::string> GetEnv(const char* name) override { return real_.GetEnv(name); }
  const char* JavaLauncherSuffix() override { return real_.JavaLauncherSuffix(); }
  bool LaunchProcessGroup(const std::string& path, const std::string& parameters,
                          platform::ProcessInformation& process, std::string& whyNot) override {
    return real_.LaunchProcessGroup(path, parameters, process, whyNot);
  }
  std::unique_ptr<platform::OutputPipe> LaunchProcessGroupWithOutput(
      const std::string& path, const std::string& parameters, platform::ProcessInformation& process,
      std::string& whyNot) override {
    return real_.LaunchProcessGroupWithOutput(path, parameters, process, whyNot);
  }
  platform::BreakResult SendBreak(const platform::ProcessInformation& target) override {
    return real_.SendBreak(target);
  }
  bool AttachAvailable(std::string& whyNot) override { return real_.AttachAvailable(whyNot); }
  bool AttachListenerUp(std::uint32_t processId) override {
    return real_.AttachListenerUp(processId);
  }
  platform::BreakResult AskForDumps(
      const platform::ProcessInformation& target,
      std::vector<std::unique_ptr<platform::DumpRequest>>& requests) override {
    return real_.AskForDumps(target, requests);
  }
  bool ReadThreadTimes(std::uint32_t process,
                       std::vector<platform::ThreadTimes>& threads) override {
    return real_.ReadThreadTimes(process, threads);
  }
  std::string ThreadName(std::uint32_t process, std::uint32_t thread) override {
    return real_.ThreadName(process, thread);
  }
  std::uint64_t ThreadStartClock() override { return real_.ThreadStartClock(); }
  bool StandardStreamsAreOneFile() override { return real_.StandardStreamsAreOneFile(); }
  std::string HostName() override { return real_.HostName(); }
  std::unique_ptr<platform::UsageSource> OpenControlGroupUsage(std::uint32_t processId,
                                                               std::string& whyNot) override {
    return real_.OpenControlGroupUsage(processId, whyNot);
  }
  std::unique_ptr<platform::UsageSource> OpenProcessUsage(
      const platform::ProcessInformation& process) override {
    return real_.OpenProcessUsage(process);
  }
  bool ReadProcessLimits(const platform::ProcessInformation& process,
                         platform::ProcessLimits& limits) override {
    return real_.ReadProcessLimits(process, limits);
  }
  bool IsInit() override { return real_.IsInit(); }
  void CatchStopSignals() override { real_.CatchStopSignals(); }
  void KeepStopSignals() override { real_.KeepStopSignals(); }
  void ReleaseStopSignals() override { real_.ReleaseStopSignals(); }
  void HoldStopSignals() override { real_.HoldStopSignals(); }
  std::optional<int> StopSignalReceived() override { return real_.StopSignalReceived(); }
  void ForwardStopSignals(std::uint32_t group) override { real_.ForwardStopSignals(group); }
  std::optional<platform::ConsoleStop> StopNotPassedOn() override {
    return real_.StopNotPassedOn();
  }
  std::optional<int> EndedStatus(std::uint32_t process) override {
    return real_.EndedStatus(process);
  }
  std::optional<int> ReapChildren(std::uint32_t process) override {
    return real_.ReapChildren(process);
  }
  void ReapOrphans(std::uint32_t process) override { real_.ReapOrphans(process); }
  std::unique_ptr<platform::WatchedProcess> Watch(std::uint32_t process,
                                                  platform::WatchRefusal& refusal,
                                                  std::string& why) override {
    return real_.Watch(process, refusal, why);
  }
  std::unique_ptr<platform::JvmSearch> SearchJvms() override { return real_.SearchJvms(); }
  void Sleep(std::uint32_t ms) override { real_.Sleep(ms); }
  std::uint32_t TickCount() override { return real_.TickCount(); }
  std::uint64_t SystemTime() override { return real_.SystemTime(); }
  platform::LocalTime LocalNow() override { return real_.LocalNow(); }
  std::shared_ptr<platform::HeldFolder> HoldFolder(const std::string& path, bool make,
                                                   std::string& warning,
                                                   std::string& whyNot) override {
    return real_.HoldFolder(path, make, warning, whyNot);
  }
  platform::PathState LookAtFolder(const std::string& path, std::string& above,
                                   std::string& whyNot) override {
    return real_.LookAtFolder(path, above, whyNot);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override {
    return real_.ListFolder(folder, names, whyNot);
  }
  std::string OwnLines(std::string_view lines) override { return real_.OwnLines(lines); }
  std::string_view PathSeparators() override { return real_.PathSeparators(); }
  std::unique_ptr<platform::SystemTimesSource> OpenSystemTimes() override {
    auto inner = real_.OpenSystemTimes();
    // A failure to open is passed on as null, and not hidden behind a wrapper that would have no
    // source to read from.
    if (!inner) return nullptr;
    return std::make_unique<RecordingSource>(std::move(inner), readings);
  }

 private:
  platform::Platform& real_;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, hence no calls, no differences and exit status 1.
  const long seconds = argc > 1 ? std::atol(argv[1]) : 10;
  // Declared before the sampler and so destroyed after it: a source the sampler holds refers to
  // this object's readings.
  RecordingPlatform recording(platform::System());
  CSystemCpuSampler sampler(recording, recording, recording);

  std::vector<int> differences;
  // The log's size after the previous call.
  std::size_t measured = 0;
  // Five calls a second at 200 ms each: 10 seconds make 50 calls.
  const long calls = seconds * 5;
  for (long call = 0; call < calls; ++call) {
    recording.Sleep(200);
    const int usage = sampler.GetUsage();
    const std::vector<Totals>& r = recording.readings;
    // Without a new reading there is nothing fresh to compare, and a single reading bounds no
    // interval; such calls count in the printed calls but not in the measurements.
    if (r.size() == measured || r.size() < 2) {
      measured = r.size();
      continue;
    }
    measured = r.size();
    // The expected average of the last five intervals, figure by figure.
    std::vector<long long> figures;
    // Goes back from the newest pair and stops at i = 1, since each interval needs the reading
    // before it. Three readings give two figures; seven give five, from the pairs 6-5 down to 2-1.
    for (std::size_t i = r.size() - 1; i >= 1 && figures.size() < 5; --i) {
      const long long total = r[i].total - r[i - 1].total;
      // Each interval is cut to a whole percent before averaging: 30 busy ticks of 80 give 37. Two
      // readings within the same tick have a total of 0 and count as 0, which avoids dividing by
      // zero.
      figures.push_back(total == 0 ? 0 : (r[i].busy - r[i - 1].busy) * 100 / total);
    }
    long long sum = 0;
    for (const long long figure : figures) sum += figure;
    // Intervals weigh the same whatever their length, and the average is cut again: 37, 50 and 20
    // sum to 107 and give 35. At least two readings exist here, so there is a figure to divide by;
    // the cast keeps the division signed.
    const long long expected = sum / static_cast<long long>(figures.size());
    // In percentage points, without regard to direction: 34 or 36 against an expected 35 both
    // count as 1.
    differences.push_back(static_cast<int>(std::llabs(expected - usage)));
  }
  // Also guards the median and back() below, which need at least one element.
  if (differences.empty()) return 1;
  std::sort(differences.begin(), differences.end());
  // After the sort the middle element is the median, the upper of the two middle ones for an even
  // count: 0 0 1 3 gives 1. The last is the largest.
  std::printf("%ld %zu %d %d\n", calls, differences.size(), differences[differences.size() / 2],
              differences.back());
  return 0;
}
