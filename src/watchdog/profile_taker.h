// PROFILE n (with DUMPS): a busy spell's profile from a burst of dumps. At
// each break that goes out, n dumps are taken in all: the break's own, then
// one every kProfileSpacingMs, each the way BREAK says and saved as any dump
// is (DumpKeeper), named with the first's time and pid (dump_file_name.h).
// The samples and the rule go on meanwhile; a break that comes due during a
// profile is held back as one within PAUSE, and PAUSE counts from the
// profile's last dump. A dump is asked for only once the one before it has
// been saved; one that does not come within kNoDumpMs ends the profile with
// the dumps it has, and the profile says so.
//
// Once the profile ends, next to its dumps: the folded stacks (`.folded`),
// the flame graph (`.svg`) and the summary of the busiest threads
// (`.profile.txt`; the THREADS list's, else the five busiest), weighed by the
// dumps' "cpu=" where printed, else by the thread times read at each break
// (for the first dump: since the high run began), each interval's time
// charged to the stacks of its RUNNABLE ends (folded_stacks.h). Then on the
// standard output:
//
//   Profile of process 8032 saved (10 dumps): dumps/threaddump-...folded
//   dumps/threaddump-...svg dumps/threaddump-...profile.txt
//     Busiest thread "dumps-busy" (id 8062): 2412 ms, 9 of 10 snapshots share, innermost first:
//       DumpFixture.spin
//       DumpFixture$$Lambda$1/0x00007f9620000a08.run
//       java.lang.Thread.run
//
// (the first line is one line, cut here).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dumps/dump_file_header.h"
#include "dumps/dump_file_name.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "watchdog/settings.h"

// PROFILE's range, and the time between the breaks of one profile.
constexpr std::int32_t kFewestProfileDumps = 2;
constexpr std::int32_t kMostProfileDumps = 100;
constexpr std::uint32_t kProfileSpacingMs = 500;
// The innermost frames the line on the standard output shows.
constexpr std::size_t kProfileLineFrames = 3;

// PROFILE's warnings, told after the echo: without DUMPS (the key is then
// ignored: `settings.profile` becomes 0), and a count out of its range (held
// to it).
std::vector<std::string> ProfileWarnings(WatchdogSettings& settings);

class ProfileTaker {
 public:
  // Whether profiles are taken with `settings` (after ProfileWarnings).
  static bool On(const WatchdogSettings& settings) {
    return settings.dumpsGiven && settings.profile >= kFewestProfileDumps;
  }

  // Profiles of process `processId`, saved in the DUMPS folder.
  ProfileTaker(platform::Console& console, platform::Processes& processes,
               platform::Folders& folders, const WatchdogSettings& settings,
               std::uint32_t processId);

  // --- The monitor's side (Monitor::TakeProfiles).
  // After each sample outside a profile: `runLength` high samples in a row,
  // `due` whether the sample's break is due; the run's first reads the
  // threads (`read`: as SCOPE thread read them).
  void AfterSample(std::int32_t runLength, bool due,
                   const std::vector<platform::ThreadTimes>* read);
  // Whether a profile is being taken.
  bool taking() const { return taking_; }
  // A break went out at `nowMs` for `cause`: a profile begins, and `cause`
  // becomes its first dump's.
  void Begin(dumps::BreakCause& cause, std::uint32_t nowMs);
  // While taking: the cause of the next dump when its break is to go out now
  // (the spacing has passed, the dump before has been saved, no answer is
  // awaited). Ends the profile with what it has when the dump before has not
  // come within kNoDumpMs.
  std::optional<dumps::BreakCause> NextDue(std::uint32_t nowMs, bool answerAwaited);
  // The next dump's break went out at `nowMs`, or could not go out (the
  // profile then ends with what it has).
  void NextSent(std::uint32_t nowMs);
  void NextFailed();

  // --- The keeper's side (DumpKeeper::TakeProfiles).
  // Where a dump of `cause` is saved: for a later dump of the profile being
  // taken, the parts of its name (its first's time and pid, the sequence
  // after); none for any other dump.
  std::optional<dumps::DumpFileNameParts> NameOf(const dumps::BreakCause& cause) const;
  // The name of the first dump of the profile being taken (KEEP counts its
  // dumps as one); empty when none is.
  const std::string& firstDumpName() const { return firstName_; }
  // Whether `name` is one the profile being taken keeps for a later dump of
  // its own: no other dump is to be saved under it.
  bool KeepsName(const std::string& name) const;
  // A dump of `cause` was saved as `name` in the folder (or could not be).
  void Saved(const std::string& bytes, const dumps::BreakCause& cause, const std::string& name);

 private:
  struct Reading {
    bool read = false;
    std::vector<platform::ThreadTimes> threads;
  };
  Reading ReadThreads(const std::vector<platform::ThreadTimes>* read = nullptr);
  // The profile ends: its files written, its line printed. `whyShort`: why it
  // has fewer dumps than asked.
  void End(const std::string& whyShort);

  platform::Console& console_;
  platform::Processes& processes_;
  platform::Folders& folders_;
  std::string folder_;
  std::shared_ptr<platform::HeldFolder> held_;
  std::uint32_t dumps_;
  std::uint32_t processId_;
  // The reading at the start of the current high run.
  Reading runStart_;
  // The profile being taken: its first dump's cause, the readings at its
  // breaks, its dumps' bytes as they were saved.
  bool taking_ = false;
  dumps::BreakCause cause_;
  std::vector<Reading> readings_;
  std::vector<std::string> saved_;
  std::uint32_t lastSentMs_ = 0;
  std::string firstName_;
  std::optional<dumps::DumpFileNameParts> firstParts_;
  // Told again only after a profile was saved.
  bool toldWriteFailed_ = false;
};
