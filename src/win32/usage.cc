// The processor-time readings on Windows: kernel32's GetSystemTimes, looked
// up at run time, and a started process's times through its handle.
#include "win32/usage.h"

#include <bit>

#include "win32/filetime.h"
#include "win32/job_cpu_rate.h"
#include "win32/system_error.h"

namespace platform {
namespace {

using GetSystemTimesEntry = BOOL(WINAPI*)(LPFILETIME, LPFILETIME, LPFILETIME);

// kernel32's GetSystemTimes, found by name; the module is held while the
// entry is in use.
class Kernel32SystemTimes : public SystemTimesSource {
 public:
  Kernel32SystemTimes(HMODULE module, GetSystemTimesEntry entry) : module_(module), entry_(entry) {}
  ~Kernel32SystemTimes() override { ::FreeLibrary(module_); }
  Kernel32SystemTimes(const Kernel32SystemTimes&) = delete;
  Kernel32SystemTimes& operator=(const Kernel32SystemTimes&) = delete;

  bool Read(CpuTimes& times) override {
    FILETIME idle{};
    FILETIME kernel{};
    FILETIME user{};
    if (!entry_(&idle, &kernel, &user)) {
      error_ = ::GetLastError();
      return false;
    }
    times.idle = FileTimeTo100ns(idle);
    times.kernel = FileTimeTo100ns(kernel);
    times.user = FileTimeTo100ns(user);
    return true;
  }
  std::string Failure() const override { return "GetSystemTimes: " + SystemErrorText(error_); }

 private:
  HMODULE module_;
  GetSystemTimesEntry entry_;
  DWORD error_ = 0;  // of the last failed reading
};

// The target's processor time through the handle the launch returned, with
// every active processor as what it may use.
class ProcessTimes : public UsageSource {
 public:
  explicit ProcessTimes(HANDLE process)
      : process_(process), processors_(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)) {
    ::QueryPerformanceFrequency(&frequency_);
  }

  bool Read(UsageReading& reading) override {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    LARGE_INTEGER counter{};
    failedCall_ = "GetProcessTimes";
    if (!::GetProcessTimes(process_, &creation, &exit, &kernel, &user)) {
      error_ = ::GetLastError();
      return false;
    }
    failedCall_ = "QueryPerformanceCounter";
    if (!::QueryPerformanceCounter(&counter) || frequency_.QuadPart <= 0) {
      error_ = ::GetLastError();
      return false;
    }
    reading.used = FileTimeTo100ns(kernel) + FileTimeTo100ns(user);
    // Counter ticks in 100 ns, without overflowing the product.
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    const auto frequency = static_cast<std::uint64_t>(frequency_.QuadPart);
    reading.now = ticks / frequency * 10'000'000u + ticks % frequency * 10'000'000u / frequency;
    reading.processorsThousandths = (processors_ > 0 ? processors_ : 1) * 1000u;
    return true;
  }
  std::string Failure() const override {
    return std::string(failedCall_) + ": " + SystemErrorText(error_);
  }

 private:
  HANDLE process_;
  DWORD processors_;
  LARGE_INTEGER frequency_{};
  // The call that failed at the last failed reading, and its error.
  const char* failedCall_ = "";
  DWORD error_ = 0;
};

}  // namespace

std::unique_ptr<SystemTimesSource> OpenWin32SystemTimes() {
  const HMODULE module = ::LoadLibraryA("Kernel32.dll");
  if (module == nullptr) return nullptr;
  // Through the plain function type, which any function pointer converts to.
  const auto entry = reinterpret_cast<GetSystemTimesEntry>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "GetSystemTimes")));
  if (entry == nullptr) {
    ::FreeLibrary(module);
    return nullptr;
  }
  return std::make_unique<Kernel32SystemTimes>(module, entry);
}

bool ReadWin32ProcessLimits(const ProcessInformation& process, bool inOwnJob,
                            ProcessLimits& limits) {
  const HANDLE handle = process.processHandle != 0 ? reinterpret_cast<HANDLE>(process.processHandle)
                                                   : ::GetCurrentProcess();
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (!::GetProcessAffinityMask(handle, &processMask, &systemMask)) return false;
  // A mask that names all of its processor group's processors bounds
  // nothing (a machine of more than 64 has several groups, and a mask names
  // those of one).
  limits.affinityProcessors =
      processMask == systemMask ? 0 : static_cast<std::uint32_t>(std::popcount(processMask));
  // The cap of the job the watchdog runs in, which the JVM it starts joins
  // (it does not break away): a null job handle asks for the watchdog's
  // own job, so it bounds no other process.
  limits.quotaThousandths.reset();
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  BOOL inJob = FALSE;
  if (inOwnJob && ::IsProcessInJob(handle, nullptr, &inJob) && inJob &&
      ::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                  nullptr))
    limits.quotaThousandths = JobCapThousandths(rate.ControlFlags, rate.CpuRate,
                                                ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  return true;
}

std::unique_ptr<UsageSource> OpenWin32ProcessUsage(const ProcessInformation& process) {
  if (process.processHandle == 0) return nullptr;
  return std::make_unique<ProcessTimes>(reinterpret_cast<HANDLE>(process.processHandle));
}

}  // namespace platform
