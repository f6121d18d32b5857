/*
 * Turns --all into settings and texts: it fills in the keys not given, words the refusal and the
 * pause line, and describes the JVMs that run now. ApplyAllJvmsDefaults has to come before
 * AllJvmsRefusal and DescribeJvms, as both read the scope it may set. DescribeJvms takes each
 * process id of one scan through opening, identifying and the JVMS pattern, and a JVM that passes
 * gets its measure told. Nothing is printed here: the texts go back to the caller, and an empty
 * one means there is nothing to tell.
 */
#include "watchdog/all_jvms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cpu/scope.h"
#include "platform/usage.h"
#include "platform/watching.h"
#include "target/jvm_identity.h"
#include "target/jvm_pattern.h"
#include "watchdog/identify_jvm.h"
#include "watchdog/reachable_threshold.h"

const char* const kJvmsWithoutAll = "JVMS is used only with --all: it is ignored";

// Goes by the given flags and not by the values, since a PAUSE 0 the user wrote looks just like a
// pause never set. The flags stay false for what is filled in, and AllJvmsPauseLine relies on
// that.
void ApplyAllJvmsDefaults(WatchdogSettings& settings) {
  if (!settings.allJvms) return;
  if (!settings.scopeGiven) settings.scope = cpu::Scope::kProcess;
  if (!settings.breakGiven) settings.breakRoute = BreakRoute::kAttach;
  if (!settings.samplesGiven) settings.samples = SampleLines::kHigh;
  if (!settings.pauseGiven) settings.pauseMs = kAllJvmsPauseMs;
}

std::string AllJvmsPauseLine(const WatchdogSettings& settings) {
  if (!settings.allJvms || settings.pauseGiven) return "";
  return "PAUSE " + std::to_string(kAllJvmsPauseMs) +
         ", the default with --all: after a break of a JVM, no other break of that JVM for " +
         std::to_string(kAllJvmsPauseMs / 1000) + " s";
}

std::string AllJvmsRefusal(const WatchdogSettings& settings) {
  if (!settings.allJvms || settings.scope != cpu::Scope::kMachine) return "";
  return "SCOPE machine cannot be used with --all: it would break every JVM whenever the "
         "machine is busy; use SCOPE process, thread or container";
}

namespace {

// What a JVM would be measured by.
std::string MeasuredBy(platform::UsageSources& usage, std::uint32_t processId, cpu::Scope scope) {
  std::string named = std::string("SCOPE ") + cpu::ScopeName(scope);
  if (scope != cpu::Scope::kContainer) return named;
  std::string whyNot;
  // An opened source may still fail to read, so one reading is tried as well; its figures are not
  // used.
  const std::unique_ptr<platform::UsageSource> source =
      usage.OpenControlGroupUsage(processId, whyNot);
  platform::UsageReading reading;
  if (!source) return "SCOPE process, as its control group cannot be measured: " + whyNot;
  if (!source->Read(reading))
    return "SCOPE process, as its control group cannot be measured: " + source->Failure();
  if (source->IsWholeHierarchy())
    return named + ", its control group being the whole hierarchy: the machine";
  return named + ", its own control group";
}

}  // namespace

std::vector<std::string> DescribeJvms(platform::JvmSearch& search, platform::Watching& watching,
                                      platform::Folders& folders, platform::UsageSources& usage,
                                      const WatchdogSettings& settings) {
  std::vector<std::string> lines;
  const std::vector<std::uint32_t> found = search.Scan();
  for (const std::uint32_t id : found) {
    platform::WatchRefusal refusal = platform::WatchRefusal::kNone;
    std::string why;
    const std::unique_ptr<platform::WatchedProcess> process = watching.Watch(id, refusal, why);
    if (!process) {
      // One that has ended since the search is no JVM any more.
      if (refusal != platform::WatchRefusal::kNoSuchProcess &&
          refusal != platform::WatchRefusal::kEnded)
        lines.push_back("JVM " + std::to_string(id) + " cannot be watched: " + why);
      continue;
    }
    std::string commandLine;
    const target::JvmIdentity identity = IdentifyJvm(*process, folders, commandLine);
    const std::string label = target::IdentityLabel(identity);
    // Without JVMS no pattern is tried, so that an unset one cannot leave a JVM out.
    if (settings.jvmsGiven && !target::JvmMatches(settings.jvmsPattern, identity, commandLine)) {
      lines.push_back("JVM " + label + ": left out by JVMS");
      continue;
    }
    lines.push_back("JVM " + label + ": watched, measured by " +
                    MeasuredBy(usage, id, settings.scope));
    // A CPU its figure can never reach, in a line of its own.
    if (std::string warning =
            UnreachableThresholdWarning(usage, id, settings.scope, settings.cpuThreshold);
        !warning.empty())
      lines.push_back(std::move(warning.insert(0, "JVM " + label + ": ")));
  }
  // Asks the scan and not `lines`: when all that were found have ended before they could be
  // opened, the result is empty.
  if (found.empty()) lines.emplace_back("no JVM runs now: each is watched once it is found");
  return lines;
}
