/*
 * Builds the text of a saved dump's file: a header of "#" lines, the dump's bytes, and a note at
 * the end on what is missing from them. DumpFileHeader writes the header from the time, the
 * process, where the dump came from and, if there was one, the break that caused it. DumpFileNote
 * turns the way the dump ended into the closing lines. DumpFileText joins a finished header, the
 * dump and its note, and leaves the dump's bytes as they are.
 */
#include "dumps/dump_file_header.h"

#include "dumps/printed.h"
#include "target/jvm_identity.h"

namespace dumps {
namespace {

// The texts of the file's "#" lines.
constexpr const char* kTitle = "# Thread dump of process %u, saved by jvm-watchdog\n";
// A text that ends in ": " is only the start of its line: DumpFileHeader adds the value and the
// line feed after it.
constexpr std::string_view kHost = "# Host: ";
constexpr std::string_view kCommandLine = "# Command line: ";
constexpr const char* kStarterCommandLine =
    "# Command line of process %u, which the watchdog started: ";
constexpr std::string_view kNotKnown = "not known";
constexpr std::string_view kJvm = "# JVM: ";
constexpr std::string_view kContainer = "# Container: ";
constexpr std::string_view kPodUid = "# Pod UID: ";
constexpr const char* kTime = "# Time: %04d-%02d-%02d %02d:%02d:%02d.%03d (local)\n";
constexpr const char* kBreak =
    "# Break %u of this run: CPU System %d %% at or above %d %% for %d ms (SCOPE %s)\n";
constexpr std::string_view kNoBreak =
    "# No break of the watchdog's led to this dump: it was asked for from outside (for "
    "example with kill -3).\n";
constexpr const char* kProfileDump = "# Dump %u of the %u of this break's profile (PROFILE).\n";
constexpr const char* kFigure = "# The figure under SCOPE %s: ";
constexpr const char* kThread = "# The thread that set it off: nid=0x%x  nid=%u  %s\n";
constexpr const char* kLate = "# It came late: the JVM began this dump %u.%u s after the break.\n";
constexpr std::string_view kAsked =
    "# Asked for through the JVM's attach socket (BREAK attach): the JVM printed nothing on its "
    "output.\n";
constexpr std::string_view kListLine = "# ";
constexpr const char* kLeftOut =
    "# The dump is longer than a saved dump may be: its last %llu bytes were not saved.\n";
constexpr std::string_view kOutputEnded =
    "# The dump was cut short here: the JVM's output ended before the dump did.\n";
constexpr std::string_view kStalled =
    "# The dump was cut short here: the JVM printed nothing more for a long time before the "
    "dump was complete.\n";
constexpr std::string_view kAnswerCut =
    "# The dump was cut short here: the JVM's answer through its attach socket did not end.\n";
constexpr std::string_view kAnswerTooLong =
    "# The dump was cut here: the JVM's answer through its attach socket was longer than 32 MiB, "
    "and the rest was not read.\n";

}  // namespace

// The lines up to the time are written for each dump. What follows depends on `cause`, and without
// one the header ends with kNoBreak.
std::string DumpFileHeader(const LocalTime& time, std::uint32_t processId, const DumpOrigin& origin,
                           const std::optional<BreakCause>& cause) {
  std::string header = Printed(kTitle, processId);
  header += kHost;
  header += origin.host.empty() ? std::string(kNotKnown) : target::PrintableText(origin.host);
  header += '\n';
  const std::string commandLine = target::CommandLineText(origin.commandLine);
  // Names the other process only when its command line is known. If it isn't, the plain heading
  // with "not known" is used, whichever process the origin gives.
  if (!commandLine.empty() && origin.processId != processId) {
    header += Printed(kStarterCommandLine, origin.processId);
  } else {
    header += kCommandLine;
  }
  header += commandLine.empty() ? std::string(kNotKnown) : commandLine;
  header += '\n';
  // Unlike the host and the command line, these lines are left out when there is nothing to show;
  // none of them says "not known".
  if (origin.identity) {
    const target::JvmIdentity& identity = *origin.identity;
    header += kJvm;
    header += target::IdentityLabel(identity);
    header += '\n';
    const std::string container = target::ContainerIdText(identity.container);
    if (!container.empty()) {
      header += kContainer;
      header += target::PrintableText(container);
      header += '\n';
    }
    if (!identity.container.podUid.empty()) {
      header += kPodUid;
      header += target::PrintableText(identity.container.podUid);
      header += '\n';
    }
  }
  header += Printed(kTime, time.year, time.month, time.day, time.hour, time.minute, time.second,
                    time.millisecond);
  if (!cause) {
    header += kNoBreak;
    return header;
  }
  header += Printed(kBreak, cause->ordinal, cause->usage, cause->threshold, cause->windowMs,
                    cpu::ScopeName(cause->scope));
  // A scope whose figure has no text gets no line, so the heading never stands without a value.
  if (const std::string_view figure = cpu::ScopeFigure(cause->scope); !figure.empty()) {
    header += Printed(kFigure, cpu::ScopeName(cause->scope));
    header += figure;
    header += '\n';
  }
  // A number of 0 means that the dump isn't part of a profile.
  if (cause->profileDump > 0)
    header += Printed(kProfileDump, cause->profileDump, cause->profileDumps);
  if (cause->thread) {
    const ThreadUse& thread = *cause->thread;
    // One line whatever the name holds (ThreadNameText).
    header += Printed(kThread, thread.id, thread.id, ThreadNameText(thread.name).c_str());
  }
  // Tenths of a second, cut and not rounded: 2390 ms gives 2390 / 1000 = 2 and 390 / 100 = 3, so
  // "2.3 s".
  if (cause->lateMs) header += Printed(kLate, *cause->lateMs / 1000, *cause->lateMs % 1000 / 100);
  if (cause->asked) header += kAsked;
  if (cause->busiest) {
    const BusiestList& list = *cause->busiest;
    const std::string text = FormatBusiestThreads(list.processId, list.spanMs, list.threads);
    // Every line, also one that a line feed in a thread's name began.
    std::size_t at = 0;
    // A line feed at the end of the text starts no further line, since `at` is then the text's
    // size. A last line without one is taken up to the end, and `at` goes one past the size, which
    // ends the loop too. An empty line within the text still gets its "# ".
    while (at < text.size()) {
      const std::size_t lineFeed = text.find('\n', at);
      const std::size_t end = lineFeed == std::string::npos ? text.size() : lineFeed;
      header += kListLine;
      header.append(text, at, end - at);
      header += '\n';
      at = end + 1;
    }
  }
  return header;
}

// Gives an empty text for a dump that is complete and had no bytes left out. Both kinds of line
// can appear together, the bytes left out first.
std::string DumpFileNote(const RecognisedDump& dump) {
  std::string lines;
  if (dump.bytesLeftOut > 0) {
    lines += Printed(kLeftOut, static_cast<unsigned long long>(dump.bytesLeftOut));
  }
  // There is no default, so a compiler can warn when DumpEnd gets a value that has no case here.
  switch (dump.end) {
    case DumpEnd::kComplete:
      break;
    case DumpEnd::kOutputEnded:
      lines += kOutputEnded;
      break;
    case DumpEnd::kStalled:
      lines += kStalled;
      break;
    case DumpEnd::kAnswerCut:
      lines += kAnswerCut;
      break;
    case DumpEnd::kAnswerTooLong:
      lines += kAnswerTooLong;
      break;
  }
  // Kept apart from `lines` so that the line feed in front is added only when there is something
  // to say; a complete dump is not changed by it. An empty dump needs none either, as no
  // unfinished line of its own comes before the note.
  std::string note;
  // On a line of its own after a dump cut in the middle of a line.
  if (!lines.empty() && !dump.bytes.empty() && dump.bytes.back() != '\n') note += '\n';
  note += lines;
  return note;
}

std::string DumpFileText(std::string_view header, const RecognisedDump& dump,
                         const OwnLines& ownLines) {
  const std::string note = DumpFileNote(dump);
  // `ownLines` may be empty, and then the header and the note go in unchanged. When it is set, it
  // is applied to these two alone and never to the dump's bytes. It is called for the note even
  // when that is empty.
  std::string text = ownLines ? ownLines(header) : std::string(header);
  text += dump.bytes;
  text += ownLines ? ownLines(note) : note;
  return text;
}

}  // namespace dumps
