/*
 * Gathers the dumps of one break into a profile and writes it out as files and a console line. The
 * monitor's calls begin a profile and time its later breaks, the keeper's calls hand in each saved
 * dump, and either side can bring it to its end. Both sides share the list of thread readings and
 * the list of saved dumps, whose lengths tell which dump is awaited. The first dump's interval
 * needs a reading from the start of the high run, so samples have to be reported before the break.
 * Ending turns neighbouring readings into times, the dumps into samples, and the samples into
 * stacks and text.
 */
#include "watchdog/profile_taker.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "dumps/flame_graph.h"
#include "dumps/folded_stacks.h"
#include "dumps/profile_summary.h"
#include "watchdog/busy_threads.h"
#include "watchdog/dump_keeper.h"

// Changes `settings` as well as telling about it, so it has to run before On() or the constructor
// reads the count.
std::vector<std::string> ProfileWarnings(WatchdogSettings& settings) {
  std::vector<std::string> warnings;
  if (!settings.profileGiven) return warnings;
  if (!settings.dumpsGiven) {
    warnings.push_back("PROFILE " + std::to_string(settings.profile) +
                       " is ignored without DUMPS: a profile is made of the dumps saved in the "
                       "DUMPS folder");
    // Zero is below the fewest dumps, so On() is false from here; returning at once keeps the
    // range check from raising it to 2.
    settings.profile = 0;
    return warnings;
  }
  const std::int32_t held = std::clamp(settings.profile, kFewestProfileDumps, kMostProfileDumps);
  if (held != settings.profile) {
    // The text is built while the setting still has the number given: -5 is told as -5 and then
    // held to 2.
    warnings.push_back("PROFILE " + std::to_string(settings.profile) + " is " +
                       (settings.profile < kFewestProfileDumps ? "below 2" : "above 100") +
                       ": each profile takes " + std::to_string(held) + " dumps");
    settings.profile = held;
  }
  return warnings;
}

// The count is clamped here too, so `dumps_` is from 2 to 100 and the cast never sees a negative
// number, whatever the settings hold.
ProfileTaker::ProfileTaker(platform::Console& console, platform::Processes& processes,
                           platform::Folders& folders, const WatchdogSettings& settings,
                           std::uint32_t processId)
    : console_(console),
      processes_(processes),
      folders_(folders),
      folder_(settings.dumpsFolder),
      dumps_(static_cast<std::uint32_t>(
          std::clamp(settings.profile, kFewestProfileDumps, kMostProfileDumps))),
      processId_(processId) {}

// Takes a copy of a reading the caller already has, else asks the system. A failed read is kept as
// a reading with `read` false, so that positions in `readings_` still match the breaks.
ProfileTaker::Reading ProfileTaker::ReadThreads(const std::vector<platform::ThreadTimes>* read) {
  Reading reading;
  if (read != nullptr) {
    reading.read = true;
    reading.threads = *read;
  } else {
    reading.read = processes_.ReadThreadTimes(processId_, reading.threads);
  }
  return reading;
}

void ProfileTaker::AfterSample(std::int32_t runLength, bool due,
                               const std::vector<platform::ThreadTimes>* read) {
  // The due sample's count has started again: the run's reading stays.
  if (taking_ || due) return;
  // A low sample breaks the run and its reading is dropped. From the second high sample on neither
  // line applies, so the first one's reading stays as the start of the interval.
  if (runLength == 0) runStart_ = {};
  if (runLength == 1) runStart_ = ReadThreads(read);
}

// `cause` is marked before it is copied, so the keeper's dump and `cause_` agree on the ordinal
// that later dumps are matched by.
void ProfileTaker::Begin(dumps::BreakCause& cause, std::uint32_t nowMs) {
  cause.profileDump = 1;
  cause.profileDumps = dumps_;
  taking_ = true;
  cause_ = cause;
  // One reading from before the break and one at it: from here on `readings_` is one longer than
  // the number of breaks sent, which NextDue, NextFailed and End rely on.
  readings_.assign(1, runStart_);
  readings_.push_back(ReadThreads());
  runStart_ = {};
  saved_.clear();
  firstName_.clear();
  firstParts_.reset();
  lastSentMs_ = nowMs;
}

std::optional<dumps::BreakCause> ProfileTaker::NextDue(std::uint32_t nowMs, bool answerAwaited) {
  if (!taking_) return std::nullopt;
  // The breaks that went out: the readings after the run's start.
  const std::size_t sent = readings_.size() - 1;
  if (saved_.size() < sent) {
    // The unsigned difference stays right when the clock wraps: sent at 4294967000 and looked at
    // again at 704 is 1000 ms.
    if (nowMs - lastSentMs_ >= kNoDumpMs) {
      End("dump " + std::to_string(sent) + " did not come within " +
          std::to_string(kNoDumpMs / 1000) + " s");
    }
    return std::nullopt;
  }
  if (answerAwaited || nowMs - lastSentMs_ < kProfileSpacingMs) return std::nullopt;
  dumps::BreakCause next = cause_;
  // After two breaks this is dump 3. It cannot pass `dumps_`, since saving the last dump ends the
  // profile.
  next.profileDump = static_cast<std::uint32_t>(sent + 1);
  // The list and its stacks are the first dump's.
  next.busiest.reset();
  next.lateMs.reset();
  next.asked = false;
  return next;
}

void ProfileTaker::NextSent(std::uint32_t nowMs) {
  lastSentMs_ = nowMs;
  // Added even when the read fails, because the length of the list counts the breaks.
  readings_.push_back(ReadThreads());
}

void ProfileTaker::NextFailed() {
  // The run's start makes the length equal the number of the dump that failed: after one break
  // there are two readings, and dump 2 is the one missing.
  End("the break for dump " + std::to_string(readings_.size()) + " could not go out");
}

std::optional<dumps::DumpFileNameParts> ProfileTaker::NameOf(const dumps::BreakCause& cause) const {
  // Until the first dump is saved under a name that parses, there is nothing to derive a later
  // name from.
  if (!taking_ || !firstParts_ || cause.profileDump < 2 || cause.ordinal != cause_.ordinal)
    return std::nullopt;
  dumps::DumpFileNameParts parts = *firstParts_;
  // Dump 3 gets the first's sequence plus 2. KeepsName steps through these same sequences, so the
  // two have to change together.
  parts.sequence += cause.profileDump - 1;
  return parts;
}

bool ProfileTaker::KeepsName(const std::string& name) const {
  if (!taking_ || !firstParts_) return false;
  for (std::uint32_t later = 1; later < dumps_; ++later) {
    if (name == dumps::DumpFileName(firstParts_->time, firstParts_->processId,
                                    firstParts_->sequence + later))
      return true;
  }
  return false;
}

void ProfileTaker::Saved(const std::string& bytes, const dumps::BreakCause& cause,
                         const std::string& name) {
  // A late dump of a profile that has ended, or of another break, is no part
  // of this one.
  if (!taking_ || cause.profileDump == 0 || cause.ordinal != cause_.ordinal ||
      cause.profileDump != saved_.size() + 1) {
    return;
  }
  if (saved_.empty()) {
    firstName_ = name;
    firstParts_ = dumps::ParseDumpFileName(name);
  }
  // Every dump stays in memory until the end, and the size after this push is the number of dumps
  // taken.
  saved_.push_back(bytes);
  if (saved_.size() == dumps_) End("");
}

namespace {

// Each thread's processor time between two readings, by id: all of it for
// a thread the first did not read (or whose time went back: another thread
// under its id).
std::unordered_map<std::uint64_t, std::uint64_t> TimesBetween(
    const std::vector<platform::ThreadTimes>& before,
    const std::vector<platform::ThreadTimes>& after) {
  std::unordered_map<std::uint64_t, std::uint64_t> earlier;
  for (const platform::ThreadTimes& thread : before) earlier[thread.id] = thread.cpuTime;
  std::unordered_map<std::uint64_t, std::uint64_t> times;
  for (const platform::ThreadTimes& thread : after) {
    const auto found = earlier.find(thread.id);
    const bool same = found != earlier.end() && found->second <= thread.cpuTime;
    // A thread at 300 and then 500 is given 200; one at 800 and then 500 is given the whole 500,
    // which also keeps the unsigned subtraction from wrapping.
    times[thread.id] = same ? thread.cpuTime - found->second : thread.cpuTime;
  }
  return times;
}

// The busiest threads of a profile by their time in it, most first, ties by
// id.
std::vector<std::uint64_t> BusiestIds(const std::vector<dumps::ThreadSample>& samples,
                                      std::size_t count) {
  // The ordered map lists ids ascending and the stable sort keeps that order among equals, so ids
  // 7 and 9 with the same time come out as 7, 9.
  std::map<std::uint64_t, std::uint64_t> time;
  for (const dumps::ThreadSample& sample : samples) time[sample.id] += sample.time;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> threads(time.begin(), time.end());
  std::stable_sort(threads.begin(), threads.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < threads.size() && i < count; ++i) ids.push_back(threads[i].first);
  return ids;
}

// The summary's threads when THREADS lists none.
constexpr std::size_t kSummaryThreads = 5;

}  // namespace

// The profile's state is moved into locals and reset first, so each return below leaves the taker
// ready for another. `cause_` and `readings_` are still needed here and are replaced by the next
// Begin.
void ProfileTaker::End(const std::string& whyShort) {
  taking_ = false;
  const std::vector<std::string> taken = std::move(saved_);
  saved_.clear();
  const std::string firstName = std::move(firstName_);
  firstName_.clear();
  const std::optional<dumps::DumpFileNameParts> parts = firstParts_;
  firstParts_.reset();
  if (taken.empty() || !parts) {
    console_.Warn("PROFILE: the break's own dump did not come, so no profile of process " +
                  std::to_string(processId_) + " was made");
    return;
  }
  std::vector<dumps::ProfileSnapshot> snapshots;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    dumps::ProfileSnapshot snapshot{taken[i], {}};
    // Reading i + 1 was taken at the dump's break, reading i at the one
    // before (or at the run's start).
    if (i + 1 < readings_.size() && readings_[i + 1].read) {
      static const std::vector<platform::ThreadTimes> kNone;
      // An earlier reading that failed counts as empty, so each thread is given its whole time up
      // to this break.
      snapshot.threadTimes =
          TimesBetween(readings_[i].read ? readings_[i].threads : kNone, readings_[i + 1].threads);
    }
    snapshots.push_back(std::move(snapshot));
  }
  const std::vector<dumps::ThreadSample> samples = dumps::SampleThreads(snapshots);
  const std::vector<dumps::FoldedStack> stacks = dumps::FoldStacks(samples);
  std::vector<std::uint64_t> threads;
  // Threads already listed for the break are kept in the summary, so both show the same ones.
  if (cause_.busiest && !cause_.busiest->threads.empty()) {
    for (const ThreadUse& thread : cause_.busiest->threads) threads.push_back(thread.id);
  } else {
    threads = BusiestIds(samples, kSummaryThreads);
  }
  const std::string count = std::to_string(taken.size());
  const std::string asked = std::to_string(dumps_);
  std::string summary = "Profile of process " + std::to_string(parts->processId) + ": " + count +
                        " of " + asked + " dumps from break " + std::to_string(cause_.ordinal) +
                        (whyShort.empty() ? "" : " (ended early: " + whyShort + ")") + "\n\n";
  summary += dumps::ProfileSummary(samples, taken.size(), threads);
  const std::array<std::pair<dumps::ProfileFile, std::string>, 3> files = {{
      {dumps::ProfileFile::kFolded, dumps::FoldedText(stacks)},
      {dumps::ProfileFile::kFlameGraph,
       dumps::FlameGraphSvg(stacks, "Profile of process " + std::to_string(parts->processId) +
                                        ": " + count + " dumps from " + firstName)},
      {dumps::ProfileFile::kSummary, folders_.OwnLines(summary)},
  }};
  std::string line =
      "Profile of process " + std::to_string(parts->processId) + " saved (" +
      (whyShort.empty() ? count + " dumps" : count + " of " + asked + " dumps: " + whyShort) + "):";
  for (const auto& [file, text] : files) {
    const std::string name =
        dumps::ProfileFileName(parts->time, parts->processId, parts->sequence, file);
    std::string whyNot;
    // The dumps' keeper has held the folder and told what it had to.
    std::string warning;
    held_ = folders_.HoldFolder(folder_, true, warning, whyNot);
    // The first failure ends the work, so the line naming the files is printed only when all three
    // were written.
    if (!held_ || !held_->WriteFileWhole(name, text, whyNot)) {
      if (!toldWriteFailed_) {
        console_.Warn("a profile could not be saved in the DUMPS folder (" + whyNot +
                      "). Said again only after a profile has been saved.");
      }
      toldWriteFailed_ = true;
      return;
    }
    line += " " + folder_ + "/" + name;
  }
  toldWriteFailed_ = false;
  line += "\n";
  const std::vector<std::uint64_t> busiest = BusiestIds(samples, 1);
  if (!busiest.empty()) {
    // The id was taken from these same samples, so the search always finds one.
    const auto sample = std::find_if(samples.begin(), samples.end(),
                                     [&](const auto& s) { return s.id == busiest.front(); });
    std::uint64_t time = 0;
    // The time is summed over all the dumps: 500, 300 and 200 ms are shown as 1000 ms.
    for (const dumps::ThreadSample& s : samples) {
      if (s.id == busiest.front()) time += s.time;
    }
    const std::vector<dumps::SharedStack> shared = dumps::SharedStacks(samples, busiest.front());
    line += "  Busiest thread " + ThreadNameText(sample->name) + " (id " +
            std::to_string(busiest.front()) + "): " + std::to_string(dumps::Milliseconds(time)) +
            " ms, " + std::to_string(shared.front().count) + " of " + count +
            " snapshots share, innermost first:\n";
    const std::vector<std::string>& frames = shared.front().frames;
    if (frames.empty()) line += "    (no Java frames)\n";
    for (std::size_t i = 0; i < frames.size() && i < kProfileLineFrames; ++i)
      line += "    " + dumps::FrameText(frames[i]) + "\n";
  }
  // Printed in one call, with the frames already in the text.
  console_.Print(line);
}
