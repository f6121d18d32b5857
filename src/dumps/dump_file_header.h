// What a saved dump's file holds: a few lines that begin with "#" and say
// when the dump was taken and why, then the dump's bytes exactly as the JVM
// printed them, then, for a dump that did not come whole, a line that says
// so. From the demo, the third break of a run with THREADS 2:
//
//   # Thread dump of process 12918, saved by jvm-watchdog
//   # Host: build-7
//   # Command line: java -Xmx512m -cp examples Demo
//   # Time: 2026-12-15 09:26:33.412 (local)
//   # Break 3 of this run: CPU System 87 % at or above 70 % for 3000 ms (SCOPE machine)
//   # Busiest threads of process 12918 over the last 2807 ms (share of one processor, ...):
//   #    99.8%     2800 ms  nid=0x3289  nid=12937  "busy-worker-1"
//   #    99.0%     2780 ms  nid=0x328a  nid=12938  "busy-worker-2"
//   2026-12-15 09:26:33
//   Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6-Debian-1deb12u1 mixed mode, sharing):
//   ...
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cpu/scope.h"
#include "dumps/busiest_list.h"
#include "dumps/dump_file_name.h"
#include "dumps/dump_recogniser.h"
#include "target/jvm_identity.h"

namespace dumps {

// The break of the watchdog's that led to a dump.
struct BreakCause {
  // 1 for the first break of this run.
  std::uint32_t ordinal = 0;
  // The figure of the sample that made the break due, and the rule: CPU,
  // TIME and SCOPE.
  std::int32_t usage = 0;
  std::int32_t threshold = 0;
  std::int32_t windowMs = 0;
  cpu::Scope scope = cpu::Scope::kMachine;
  // The list printed before the break (THREADS), as FormatBusiestThreads
  // printed it.
  std::optional<BusiestList> busiest;
  // SCOPE thread: the thread that set the rule off.
  std::optional<ThreadUse> thread;
  // For a dump that began so long after its break that the watchdog had
  // taken it for one that would not come (DumpKeeper): how long after.
  std::optional<std::uint32_t> lateMs;
  // The dump was asked for through the JVM's attach socket (BREAK attach)
  // and came back to the watchdog, not printed on the JVM's output.
  bool asked = false;
  // PROFILE: which dump of its break's profile this is (1 the break's own),
  // of how many; 0 without a profile.
  std::uint32_t profileDump = 0;
  std::uint32_t profileDumps = 0;
};

// Where a dump was taken, as the watchdog knows it (empty: not known).
struct DumpOrigin {
  DumpOrigin() = default;
  DumpOrigin(std::string hostName, std::uint32_t id, std::string words)
      : host(std::move(hostName)), processId(id), commandLine(std::move(words)) {}

  // The name of the machine the watchdog runs on.
  std::string host;
  // The command line of process `processId`: its words, each ended by a zero
  // byte, as /proc/PID/cmdline holds them (a watched process), or the text
  // the watchdog started it with (a started JVM).
  std::uint32_t processId = 0;
  std::string commandLine;
  // --all: which JVM process `processId` is, for the lines that name it.
  std::optional<target::JvmIdentity> identity;
};

// The "#" lines that begin the file of a dump of process `processId` taken at
// `time`; without a cause they say that no break of the watchdog's led to it.
// After the first line, the host's name and the command line, each on one
// line whatever it holds (target::PrintableText, target::CommandLineText: a
// command line is cut at 4000 bytes):
//   # Host: build-7
//   # Command line: java -Xmx512m -cp examples Demo
// or, for the dump of another process than the one whose command line is
// known (a JVM that the program the watchdog started started in turn):
//   # Command line of process 12918, which the watchdog started: sh run.sh
// and "not known" for what is not known. A JVM of --all is named after the
// command line, with its container's id as cluster metrics write it and its
// pod's UID where it has them:
//   # JVM: 12918 app.jar in pod shop/cart-7d9f8-x2x4z, container 0123456789ab
//   # Container: containerd://0123456789ab...
//   # Pod UID: 8c1e4c52-6f0b-4b8e-9a61-2f0c1d9e7a35
// A late dump's header says so after the break's line:
//   # It came late: the JVM began this dump 12.4 s after the break.
// A dump of a profile (PROFILE) says which after the break's line:
//   # Dump 2 of the 10 of this break's profile (PROFILE).
// A dump asked through the attach socket says so after those:
//   # Asked for through the JVM's attach socket (BREAK attach): the JVM printed nothing on its
//   output.
std::string DumpFileHeader(const LocalTime& time, std::uint32_t processId, const DumpOrigin& origin,
                           const std::optional<BreakCause>& cause);
// The "#" lines that end the file of a dump that did not come whole (cut
// short, or longer than is kept), on a line of their own; empty for one that
// came whole.
std::string DumpFileNote(const RecognisedDump& dump);
// How the system's text files hold the watchdog's own lines (Windows: each
// line feed as CR LF); null where they are kept as they are.
using OwnLines = std::function<std::string(std::string_view lines)>;
// The whole file: the header, the dump's bytes, the note; the header and the
// note as `ownLines` makes them, the dump's bytes as they are.
std::string DumpFileText(std::string_view header, const RecognisedDump& dump,
                         const OwnLines& ownLines = nullptr);

}  // namespace dumps
