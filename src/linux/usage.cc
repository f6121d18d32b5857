#include "linux/usage.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <bit>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "linux/cgroup.h"
#include "linux/clock_ticks.h"
#include "linux/file_descriptor.h"
#include "linux/monotonic_clock.h"
#include "linux/proc_pid.h"
#include "linux/proc_read.h"

namespace platform {
namespace {

// A small file kept open and read again from its start at every
// measurement, into a buffer of its own; it remembers why its last reading
// gave nothing of use.
class RereadableFile {
 public:
  explicit RereadableFile(std::string path)
      : path_(std::move(path)), fd_(OpenForReading(path_.c_str())) {}

  bool IsOpen() const { return fd_.IsOpen(); }
  // The file's text now; empty when it cannot be read.
  std::string_view Read() {
    if (!fd_.IsOpen()) return {};
    const ssize_t count = fd_.ReadFromStart(buffer_, sizeof buffer_);
    error_ = count < 0 ? errno : 0;
    empty_ = count == 0;
    return count > 0 ? std::string_view(buffer_, static_cast<std::size_t>(count))
                     : std::string_view();
  }
  // Why the last Read gave nothing of use: "<path>: <reason>".
  std::string Failure() const {
    return path_ + ": " +
           (error_ != 0 ? std::strerror(error_)
            : empty_    ? "it reads empty"
                        : "its text is not understood");
  }

 private:
  std::string path_;
  FileDescriptor fd_;
  int error_ = 0;  // the system's reason when the last Read failed
  bool empty_ = false;
  char buffer_[1024];
};

std::uint32_t OnlineProcessors() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

// The whole text of the file at `path` into `text`: 0, or the system's
// reason when it cannot be opened or read to its end.
int ReadWhole(const char* path, std::string& text) {
  text.clear();
  const FileDescriptor fd = OpenForReading(path);
  if (!fd.IsOpen()) return errno;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// The file `name` in the folder that holds `path`.
std::string FileInSameFolder(const std::string& path, const char* name) {
  return path.substr(0, path.rfind('/') + 1) + name;
}

class ControlGroupUsage : public UsageSource {
 public:
  ControlGroupUsage(int version, RereadableFile usage, std::uint32_t online)
      : version_(version), usage_(std::move(usage)), online_(online) {}

  void AddQuota(const std::string& path) {
    RereadableFile quota(path);
    if (!quota.IsOpen()) return;
    quotas_.push_back(std::move(quota));
    quotaValues_.reserve(quotas_.size());
    if (version_ == 1) periods_.emplace_back(FileInSameFolder(path, "cpu.cfs_period_us"));
  }
  void SetCpuset(const std::string& path) {
    if (!path.empty()) cpuset_.emplace(path);
  }
  void SetWholeHierarchy(bool whole) { wholeHierarchy_ = whole; }
  bool IsWholeHierarchy() const override { return wholeHierarchy_; }

  bool Read(UsageReading& reading) override {
    const std::string_view text = usage_.Read();
    const std::optional<std::uint64_t> used =
        version_ == 1 ? cgroup::ParseCpuacctUsage(text) : cgroup::ParseCpuStatUsage(text);
    if (!used) return false;
    reading.now = MonotonicNanoseconds() / 100;  // in 100 ns
    reading.used = *used;
    // Read again every time: a quota or cpuset that changes is picked up.
    // The values go into a vector kept from one reading to the next, so a
    // measurement allocates nothing; each file has a buffer of its own.
    quotaValues_.clear();
    for (std::size_t i = 0; i < quotas_.size(); ++i) {
      const std::string_view quota = quotas_[i].Read();
      quotaValues_.push_back(version_ == 1 ? cgroup::ParseCfsQuota(quota, periods_[i].Read())
                                           : cgroup::ParseCpuMax(quota));
    }
    const std::optional<std::uint32_t> cpuset =
        cpuset_ ? cgroup::CountCpuList(cpuset_->Read()) : std::nullopt;
    reading.processorsThousandths = cgroup::ProcessorsThousandths(quotaValues_, cpuset, online_);
    return true;
  }
  std::string Failure() const override { return usage_.Failure(); }

 private:
  int version_;
  RereadableFile usage_;
  std::vector<RereadableFile> quotas_;
  std::vector<RereadableFile> periods_;
  std::optional<RereadableFile> cpuset_;
  std::uint32_t online_;
  std::vector<std::optional<std::uint32_t>> quotaValues_;
  bool wholeHierarchy_ = false;
};

class ProcessUsage : public UsageSource {
 public:
  ProcessUsage(RereadableFile stat, std::uint64_t ticksPerSecond, std::uint32_t online)
      : stat_(std::move(stat)), ticksPerSecond_(ticksPerSecond), online_(online) {}

  bool Read(UsageReading& reading) override {
    PidStat stat;
    if (!ParsePidStat(stat_.Read(), stat)) return false;
    reading.now = MonotonicNanoseconds() / 100;  // in 100 ns
    reading.used = TicksTo100ns(stat.userTicks + stat.systemTicks, ticksPerSecond_);
    reading.processorsThousandths = online_ * 1000;
    reading.grain = TicksTo100ns(1, ticksPerSecond_);
    return true;
  }
  std::string Failure() const override { return stat_.Failure(); }

 private:
  RereadableFile stat_;
  std::uint64_t ticksPerSecond_;
  std::uint32_t online_;
};

// The files of the control group of process `processId` (0: the
// watchdog's own), found through the watchdog's mounts; their version is 0
// when there are none to read, and `whyNot` says why.
cgroup::Files FindGroupFiles(std::uint32_t processId, std::string& whyNot) {
  const std::string membershipPath = processId == 0
                                         ? std::string("/proc/self/cgroup")
                                         : "/proc/" + std::to_string(processId) + "/cgroup";
  std::string membership;
  // Another process's file cannot be read once it has ended; the
  // watchdog's own always can, and is otherwise told as a group not found.
  if (const int error = ReadWhole(membershipPath.c_str(), membership);
      error != 0 && processId != 0) {
    whyNot = "cannot read " + membershipPath + ": " + std::strerror(error);
    return {};
  }
  // The mounts are the watchdog's own: the files are opened where it sees
  // them, and /proc/PID/cgroup names groups from the watchdog's cgroup
  // namespace, as its mountinfo does.
  std::string mounts;
  static_cast<void>(ReadWhole("/proc/self/mountinfo", mounts));
  cgroup::Files files = cgroup::FindFiles(membership, mounts);
  if (files.version == 0) {
    whyNot = processId == 0 ? std::string(
                                  "no control group of the watchdog's is mounted "
                                  "(/proc/self/cgroup, /proc/self/mountinfo)")
                            : "no control group of process " + std::to_string(processId) +
                                  " is mounted (" + membershipPath + ", /proc/self/mountinfo)";
    return {};
  }
  // Another process's group outside what is mounted here (a container of
  // its own, seen from another container) is no group it belongs to: the
  // group mounted in its place would be measured, which holds other
  // processes.
  if (processId != 0 && !files.substitutes.empty()) {
    whyNot = "the control group " + files.substitutes.front().own + " of process " +
             std::to_string(processId) + " is not mounted here";
    return {};
  }
  return files;
}

// The affinity mask of thread `id` (0: the calling thread) into `mask`, in
// a set as large as the kernel asks for; `mask` keeps that size for the
// next thread. False when it cannot be read (a thread that has ended).
bool ReadAffinityMask(std::uint32_t id, std::vector<unsigned long>& mask) {
  if (mask.empty()) mask.resize(16);
  for (;;) {
    if (::sched_getaffinity(static_cast<pid_t>(id), mask.size() * sizeof(unsigned long),
                            reinterpret_cast<cpu_set_t*>(mask.data())) == 0)
      return true;
    if (errno != EINVAL || mask.size() >= 16384) return false;
    mask.resize(mask.size() * 4);
  }
}

std::uint32_t CountedProcessors(const std::vector<unsigned long>& mask) {
  std::uint32_t count = 0;
  for (const unsigned long word : mask) count += static_cast<std::uint32_t>(std::popcount(word));
  return count;
}

// How many threads of a process have their masks read at most, beside its
// main thread's: enough for the threads a JVM starts first, few enough
// that a JVM of thousands costs little every 10 s.
constexpr std::size_t kMostThreadMasks = 256;

// How many processors the affinity masks of process `processId` (0: the
// watchdog's calling thread) name together; 0 when none can be read. A mask
// is a thread's own (`taskset -p PID` sets the main thread's alone, and the
// others keep theirs), so where the main thread's names fewer than all the
// online processors, those of up to kMostThreadMasks other threads are
// added, until they name all.
std::uint32_t AffinityProcessors(std::uint32_t processId) {
  std::vector<unsigned long> all;
  if (!ReadAffinityMask(processId, all)) return 0;
  std::uint32_t count = CountedProcessors(all);
  const std::uint32_t online = OnlineProcessors();
  if (processId == 0 || count >= online) return count;
  const std::string folder = "/proc/" + std::to_string(processId) + "/task";
  DIR* const tasks = ::opendir(folder.c_str());
  if (tasks == nullptr) return count;
  std::vector<unsigned long> mask(all.size());
  std::size_t read = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (!IsIdEntry(entry->d_name)) continue;
    const auto threadId = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
    if (threadId == processId) continue;
    if (++read > kMostThreadMasks) break;
    if (!ReadAffinityMask(threadId, mask)) continue;
    if (mask.size() > all.size()) all.resize(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) all[i] |= mask[i];
    count = CountedProcessors(all);
    if (count >= online) break;
  }
  ::closedir(tasks);
  return count;
}

}  // namespace

std::unique_ptr<UsageSource> OpenLinuxControlGroupUsage(std::uint32_t processId,
                                                        std::string& whyNot, std::string& note) {
  const cgroup::Files files = FindGroupFiles(processId, whyNot);
  if (files.version == 0) return nullptr;
  RereadableFile usage(files.usage);
  if (!usage.IsOpen() || usage.Read().empty()) {
    whyNot = "cannot read " + files.usage;
    return nullptr;
  }
  auto source =
      std::make_unique<ControlGroupUsage>(files.version, std::move(usage), OnlineProcessors());
  for (const std::string& quota : files.quotas) source->AddQuota(quota);
  source->SetCpuset(files.cpuset);
  source->SetWholeHierarchy(
      cgroup::IsHierarchyRoot(files, ::access(files.rootMarker.c_str(), F_OK) == 0));
  note = cgroup::SubstituteWarning(files);
  return source;
}

std::unique_ptr<UsageSource> OpenLinuxProcessUsage(std::uint32_t processId) {
  const std::uint64_t ticksPerSecond = ClockTicksPerSecond();
  if (ticksPerSecond == 0) return nullptr;
  RereadableFile stat("/proc/" + std::to_string(processId) + "/stat");
  if (!stat.IsOpen()) return nullptr;
  return std::make_unique<ProcessUsage>(std::move(stat), ticksPerSecond, OnlineProcessors());
}

bool ReadLinuxProcessLimits(std::uint32_t processId, ProcessLimits& limits) {
  limits.affinityProcessors = AffinityProcessors(processId);
  limits.quotaThousandths.reset();
  std::string whyNot;
  const cgroup::Files files = FindGroupFiles(processId, whyNot);
  std::vector<std::optional<std::uint32_t>> quotas;
  for (const std::string& path : files.quotas) {
    std::string quota;
    if (ReadWhole(path.c_str(), quota) != 0) continue;
    std::string period;
    if (files.version == 1 &&
        ReadWhole(FileInSameFolder(path, "cpu.cfs_period_us").c_str(), period) != 0)
      continue;
    quotas.push_back(files.version == 1 ? cgroup::ParseCfsQuota(quota, period)
                                        : cgroup::ParseCpuMax(quota));
  }
  limits.quotaThousandths = cgroup::TightestQuota(quotas);
  return limits.affinityProcessors > 0 || files.version != 0;
}

}  // namespace platform
