// What becomes of the thread dumps found in the JVM's output (DUMPS): each is
// saved as a file of its own in the folder, the oldest files beyond KEEP are
// removed, and after a dump that a break with THREADS brought, the stacks of
// the threads listed before the break are printed. A break that no dump
// follows within kNoDumpMs is told; its dump, when it comes later, is still
// its own, and its header says how late it came. While a break awaits its
// dump no other break is to go out (the monitor asks awaitingDump()): the
// dump that begins next is then the answer to the one break that awaits it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dumps/dump_file_header.h"
#include "dumps/dump_recogniser.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "watchdog/metrics_text.h"

class ProfileTaker;

// How long after a break the JVM may take to begin its dump.
constexpr std::uint32_t kNoDumpMs = 10'000;

// Told once when a break has gone out and no dump began within kNoDumpMs.
extern const char* const kNoDumpWarning;

// Told once when a dump could not be saved (`whyNot`), and again only after
// one has been; `printed`: whether the dumps still reach the standard output.
std::string SaveFailedWarning(const std::string& whyNot, bool printed);

// The line on the standard output that names the file of a dump asked
// through the attach socket.
std::string AskedDumpSavedLine(std::uint32_t processId, const std::string& folder,
                               const std::string& name);

// What becomes of a dump that came back to the watchdog (BREAK attach) and
// could not be saved.
enum class UnsavedDump {
  kPassedOn,    // printed on the standard output as it came (a JVM the watchdog started)
  kPrintable,   // printed there with its control bytes made visible (target::PrintableLines)
  kNotPrinted,  // --all, whose output is the node's log: not printed, only counted
};

class DumpKeeper {
 public:
  // Dumps of process `origin.processId` are saved in `folder`, which keeps
  // `keep` of them (all when 0 or less); their headers name the host and the
  // command line of `origin`.
  DumpKeeper(platform::Console& console, platform::Folders& folders, platform::Clock& clock,
             std::string folder, std::int32_t keep, dumps::DumpOrigin origin)
      : console_(console),
        folders_(folders),
        clock_(clock),
        folder_(std::move(folder)),
        keep_(keep),
        processId_(origin.processId),
        origin_(std::move(origin)) {}

  // --all, where the dumps of many JVMs share the folder: KEEP counts this
  // process's dump files, and the folder keeps at most `folderMost` dump
  // files in all (those of JVMs that have ended among them), the oldest
  // removed first.
  void CountEachProcess(std::int32_t folderMost) { folderMost_ = folderMost; }
  // A dump that came back to the watchdog and could not be saved is printed
  // as `how` says (kPassedOn where this is not called).
  void WhenNotSaved(UnsavedDump how) { unsaved_ = how; }

  // KEEPBYTES: after KEEP, the oldest breaks' files are removed until the
  // folder's dump files weigh `bytes` or less (0: no bound), the files of a
  // break together; a JVM's newest break removed so is told.
  void BoundBytes(std::uint64_t bytes) { keepBytes_ = bytes; }

  // A break went out at `nowMs`: the next dump that begins is the one it
  // brought. (Sent while another awaits its dump, it takes that one's place:
  // the monitor sends none then.)
  void BreakSent(const dumps::BreakCause& cause, std::uint32_t nowMs);
  // After the recogniser took bytes or time: the dumps that ended, and
  // whether one is being collected now. Each ended dump is saved.
  void Took(const std::vector<dumps::RecognisedDump>& ended, bool collecting, std::uint32_t nowMs);
  // Tells once that no dump followed a break, when that is so at `nowMs`.
  void Check(std::uint32_t nowMs);
  // Whether a break has gone out that no dump has begun after: no other
  // break is to go out then.
  bool awaitingDump() const { return pending_.has_value(); }
  // The dumps saved so far, and those that could not be (METRICS).
  const SavedDumps& saved() const { return saved_; }

  // BREAK attach. A request for the dump went out at `nowMs` for the break
  // `cause`: a dump that begins on the output while it is on its way (a JVM
  // that takes no attach requests answers the request's SIGQUIT with one)
  // is that break's; the 10 s note is the request's, not the keeper's.
  void RequestSent(const dumps::BreakCause& cause, std::uint32_t nowMs);
  // Whether the break of RequestSent still awaits its dump: no dump began
  // on the output since, and the request has not ended.
  bool requestAwaited() const { return requestPending_; }
  // The request has ended without an answer: no dump is awaited for it.
  void RequestEnded();
  // The dump of process `processId` came back through the attach socket
  // for the break `cause`: saved as a dump of its own, then one line on
  // the standard output names its file (where it cannot be saved, the dump
  // is printed there instead, as WhenNotSaved says), then the stacks.
  void Answered(const dumps::RecognisedDump& dump, const dumps::BreakCause& cause,
                std::uint32_t processId);
  // PROFILE: the dumps of a profile are named with its first's time and pid
  // and handed to `profile` once saved; KEEP counts a profile as one.
  void TakeProfiles(ProfileTaker& profile) { profile_ = &profile; }

 private:
  void Begin(std::uint32_t nowMs);
  void Save(const dumps::RecognisedDump& dump, const std::optional<dumps::BreakCause>& cause,
            std::uint32_t processId);
  // The folder held, made first where it is missing; false, saying why,
  // when it cannot be (tried again at the next dump).
  bool Hold(std::string& whyNot);
  void RemoveLeftTemporaryFiles();
  void RemoveOldFiles(const std::string& justWritten);

  platform::Console& console_;
  platform::Folders& folders_;
  platform::Clock& clock_;
  std::string folder_;
  std::shared_ptr<platform::HeldFolder> held_;
  std::int32_t keep_;
  // Above 0: KEEP counts per process, and this bounds the folder.
  std::int32_t folderMost_ = 0;
  UnsavedDump unsaved_ = UnsavedDump::kPassedOn;
  std::uint64_t keepBytes_ = 0;
  std::uint32_t processId_;
  dumps::DumpOrigin origin_;
  // The last break that went out and no dump has begun after; the break of
  // the dump being collected.
  std::optional<dumps::BreakCause> pending_;
  std::optional<dumps::BreakCause> current_;
  // When the break of pending_ went out.
  std::uint32_t pendingSentMs_ = 0;
  // Whether the dump being collected has begun here.
  bool begun_ = false;
  // Whether pending_ is the break of a request through the attach socket.
  bool requestPending_ = false;
  // When the first break went out that no dump has begun after.
  std::optional<std::uint32_t> unansweredSince_;
  // The name of the last dump saved without its sequence, and that sequence:
  // a dump of the same millisecond gets the next.
  std::string lastName_;
  std::uint32_t sequence_ = 1;
  // Whether the files that a watchdog which ended while writing them left
  // in the folder have been removed.
  bool leftFilesRemoved_ = false;
  SavedDumps saved_;
  ProfileTaker* profile_ = nullptr;
  // What has been told and is told again only after things went well.
  bool toldNoDump_ = false;
  bool toldSaveFailed_ = false;
  bool toldRemoveFailed_ = false;
};
