#include "watchdog/dump_keeper.h"

#include <set>

#include "dumps/busy_stacks.h"
#include "dumps/dump_file_name.h"
#include "dumps/java_names.h"
#include "target/jvm_identity.h"
#include "watchdog/config_keys.h"
#include "watchdog/profile_taker.h"

// What the stacks after a dump that could not be saved say they are from.
constexpr std::string_view kUnsavedDumpName = "the thread dump, which could not be saved";

const char* const kNoDumpWarning =
    "the JVM printed no thread dump within 10 s of a break. It may be stuck where it cannot "
    "stop its threads (a long loop without a safepoint), or it may print its dumps elsewhere "
    "(-XX:+DisplayVMOutputToStderr, -XX:LogFile with -XX:-DisplayVMOutput). Try jcmd PID "
    "Thread.print, or jstack -F PID, and see the JVM's options. No other break is sent until "
    "a dump has begun (its dump is saved whenever it comes); said again only after a dump has "
    "come.";

std::string SaveFailedWarning(const std::string& whyNot, bool printed) {
  return "a thread dump could not be saved in the DUMPS folder (" + whyNot +
         (printed ? "); the dumps still pass on the standard output."
                  : "); with --all the dumps are not printed on the standard output either: "
                    "they are counted (jvm_watchdog_dumps_not_saved_total in METRICS).") +
         " Said again only after a dump has been saved.";
}

std::string AskedDumpSavedLine(std::uint32_t processId, const std::string& folder,
                               const std::string& name) {
  return "Thread dump of process " + std::to_string(processId) + " saved: " + folder + "/" + name +
         "\n";
}

void DumpKeeper::BreakSent(const dumps::BreakCause& cause, std::uint32_t nowMs) {
  requestPending_ = false;
  pending_ = cause;
  pendingSentMs_ = nowMs;
  if (!unansweredSince_) unansweredSince_ = nowMs;
}

void DumpKeeper::Took(const std::vector<dumps::RecognisedDump>& ended, bool collecting,
                      std::uint32_t nowMs) {
  // First: a dump that begins now past the 10 s is told as late as it is.
  Check(nowMs);
  for (const dumps::RecognisedDump& dump : ended) {
    // A dump that began and ended within the same bytes.
    if (!begun_) Begin(nowMs);
    begun_ = false;
    Save(dump, current_, processId_);
    current_.reset();
  }
  if (collecting && !begun_) {
    Begin(nowMs);
    begun_ = true;
  }
}

void DumpKeeper::Check(std::uint32_t nowMs) {
  if (!unansweredSince_ || toldNoDump_ || nowMs - *unansweredSince_ < kNoDumpMs) return;
  console_.Warn(kNoDumpWarning);
  toldNoDump_ = true;
}

void DumpKeeper::Begin(std::uint32_t nowMs) {
  // The last break before it brought it; without one, it was asked for from
  // outside.
  current_ = std::move(pending_);
  pending_.reset();
  requestPending_ = false;
  // Past the time after which its absence is told: its header says how late.
  if (current_ && nowMs - pendingSentMs_ >= kNoDumpMs) current_->lateMs = nowMs - pendingSentMs_;
  unansweredSince_.reset();
  toldNoDump_ = false;
}

void DumpKeeper::RequestSent(const dumps::BreakCause& cause, std::uint32_t nowMs) {
  pending_ = cause;
  // A dump on the output came by the request's signal, not by the request.
  pending_->asked = false;
  pendingSentMs_ = nowMs;
  requestPending_ = true;
}

void DumpKeeper::RequestEnded() {
  if (!requestPending_) return;
  requestPending_ = false;
  pending_.reset();
}

void DumpKeeper::Answered(const dumps::RecognisedDump& dump, const dumps::BreakCause& cause,
                          std::uint32_t processId) {
  RequestEnded();
  Save(dump, cause, processId);
}

void DumpKeeper::Save(const dumps::RecognisedDump& dump,
                      const std::optional<dumps::BreakCause>& brought, std::uint32_t processId) {
  // The break's threads as the dump names them, not by the 15 bytes of a
  // name the system keeps.
  std::optional<dumps::BreakCause> cause = brought;
  if (cause) dumps::NameAsTheDump(dump.bytes, *cause);
  const dumps::LocalTime now = clock_.LocalNow();
  std::string name = dumps::DumpFileName(now, processId);
  sequence_ = name == lastName_ ? sequence_ + 1 : 1;
  lastName_ = name;
  // PROFILE: a profile's later dumps take its first's time and pid, and no
  // other dump of that millisecond takes the names they will have.
  std::optional<dumps::DumpFileNameParts> profileName;
  if (profile_ != nullptr && cause) profileName = profile_->NameOf(*cause);
  while (!profileName && profile_ != nullptr &&
         profile_->KeepsName(dumps::DumpFileName(now, processId, sequence_)))
    ++sequence_;
  if (sequence_ > 1) name = dumps::DumpFileName(now, processId, sequence_);
  const dumps::LocalTime nameTime = profileName ? profileName->time : now;
  const std::uint32_t nameSequence = profileName ? profileName->sequence : sequence_;
  if (profileName) name = dumps::DumpFileName(nameTime, processId, nameSequence);
  // The watchdog's own lines end as the system's text files' lines do; the
  // dump's bytes stay as they came.
  const std::string text =
      dumps::DumpFileText(dumps::DumpFileHeader(now, processId, origin_, cause), dump,
                          [this](std::string_view lines) { return folders_.OwnLines(lines); });
  const bool asked = cause && cause->asked;
  std::string whyNot;
  const bool held = Hold(whyNot);
  if (held) RemoveLeftTemporaryFiles();
  const bool saved = held && held_->WriteFileWhole(name, text, whyNot);
  if (saved) {
    toldSaveFailed_ = false;
    ++saved_.count;
    saved_.lastTime = clock_.SystemTime();
    RemoveOldFiles(name);
    // The dump that came back to the watchdog is printed nowhere: the line
    // says where it is.
    if (asked) console_.Print(AskedDumpSavedLine(processId, folder_, name));
  } else {
    ++saved_.notSaved;
    const bool printed = unsaved_ != UnsavedDump::kNotPrinted;
    if (!toldSaveFailed_) console_.Warn(SaveFailedWarning(whyNot, printed));
    toldSaveFailed_ = true;
    // Where the JVM's would have been printed.
    if (asked && unsaved_ == UnsavedDump::kPassedOn) console_.PassOn(dump.bytes);
    if (asked && unsaved_ == UnsavedDump::kPrintable)
      console_.PassOn(target::PrintableLines(dump.bytes));
  }
  if (cause && cause->busiest) {
    // Named by its file only where there is one.
    console_.Print(dumps::BusiestThreadStacks(
        dump.bytes, saved ? std::string_view(name) : kUnsavedDumpName, *cause->busiest));
  }
  if (profile_ != nullptr && cause) profile_->Saved(dump.bytes, *cause, name);
}

bool DumpKeeper::Hold(std::string& whyNot) {
  // Held again at each dump: the platform gives the folder it holds while
  // the path still names it, and holds the new one where it was made again.
  std::string warning;
  held_ = folders_.HoldFolder(folder_, true, warning, whyNot);
  if (!warning.empty()) console_.Warn("DUMPS: " + warning);
  return held_ != nullptr;
}

void DumpKeeper::RemoveLeftTemporaryFiles() {
  if (leftFilesRemoved_) return;
  // Tried again at the next dump when the folder cannot be read; these files
  // are hidden and in no one's way, so nothing is told.
  std::vector<platform::FolderFile> files;
  std::string whyNot;
  if (!held_->ListFiles(files, whyNot)) return;
  leftFilesRemoved_ = true;
  for (const platform::FolderFile& file : files) {
    // PROFILE: a profile's files too. Only its own regular files of those
    // names: in a shared folder (as /tmp) the others are other users'.
    const bool left = file.regular && file.own &&
                      (dumps::IsTemporaryDumpFileName(file.name) ||
                       (profile_ != nullptr && dumps::IsTemporaryProfileFileName(file.name)));
    if (left && !held_->RemoveFile(file.name, whyNot)) {
      leftFilesRemoved_ = false;
    }
  }
}

void DumpKeeper::RemoveOldFiles(const std::string& justWritten) {
  if (keep_ <= 0 && folderMost_ <= 0 && keepBytes_ == 0) return;
  std::vector<platform::FolderFile> listed;
  std::string whyNot;
  bool removed = held_->ListFiles(listed, whyNot);
  if (removed) {
    // Only its own regular files of the dumps' and profiles' names: a link
    // or a folder of such a name is left as it is, and so is another user's
    // file in a shared folder (as /tmp), neither counted nor weighed.
    std::vector<dumps::DumpFile> files;
    for (platform::FolderFile& file : listed) {
      if (!file.regular || !file.own ||
          (!dumps::ParseDumpFileName(file.name) && !dumps::ParseProfileFileName(file.name)))
        continue;
      files.push_back({std::move(file.name), file.modified, file.bytes});
    }
    const std::string profileTaken =
        profile_ != nullptr ? profile_->firstDumpName() : std::string();
    std::vector<std::string> old =
        folderMost_ > 0
            ? dumps::DumpFilesToRemove(files, keep_, folderMost_, justWritten, profileTaken)
            : dumps::DumpFilesToRemove(files, keep_, justWritten, profileTaken);
    // KEEPBYTES weighs what KEEP leaves.
    const std::set<std::string> counted(old.begin(), old.end());
    std::erase_if(files, [&](const dumps::DumpFile& file) { return counted.contains(file.name); });
    const bool byProcess = folderMost_ > 0;
    const std::vector<std::string> heavy =
        dumps::DumpBytesToRemove(files, keepBytes_, byProcess, justWritten, profileTaken);
    old.insert(old.end(), heavy.begin(), heavy.end());
    for (const std::string& name : old) {
      if (!held_->RemoveFile(name, whyNot)) removed = false;
    }
    for (const std::uint32_t processId : dumps::NewestBreaksRemoved(files, heavy, byProcess)) {
      console_.Warn("KEEPBYTES: the DUMPS folder's dump files weighed more than " +
                    BytesText(keepBytes_) + ", so the newest thread dumps of process " +
                    std::to_string(processId) + " were removed, with all before them");
    }
  }
  if (removed) {
    toldRemoveFailed_ = false;
  } else if (!toldRemoveFailed_) {
    console_.Warn(
        "the oldest thread dumps beyond KEEP could not be removed from the DUMPS "
        "folder (" +
        whyNot + "). Said again only after they could be.");
    toldRemoveFailed_ = true;
  }
}
