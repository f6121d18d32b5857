// The plain reading behind a dump asked through a JVM's attach socket
// (BREAK attach): the answer's status line, the ids of the JVM's status file
// the request acts with, whether its mappings name HotSpot's library, and
// whether its command line or environment turn its attach mechanism off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The status line that starts the listener's answer ("0\n" for success).
struct AnswerStatus {
  enum class Shape {
    kIncomplete,  // no line feed yet: more is to come
    kStatus,      // a line of decimal digits: `status`, the body after `length`
    kMalformed,   // something else stands there
  };
  Shape shape = Shape::kIncomplete;
  std::int64_t status = 0;
  std::size_t length = 0;  // the line's bytes with its line feed
};

// Reads the status line at the start of `answer`: optional blanks, a decimal
// number (a minus sign allowed), optional blanks (a carriage return too),
// the line feed.
AnswerStatus ReadAnswerStatus(std::string_view answer);

// The ids of a status file that the request acts with.
struct AttachIds {
  std::uint32_t effectiveUser = 0;   // the "Uid:" line's second field
  std::uint32_t effectiveGroup = 0;  // the "Gid:" line's second field
  // The "NSpid:" line's last id: the process's id as it sees itself, which
  // names its socket and trigger. None where the line is missing (kernels
  // before 4.1): then its id in the watchdog's namespace, the only one.
  std::optional<std::uint32_t> ownId;
  // The "Groups:" line's ids: the supplementary groups, which the request
  // takes with the user where it acts as another. None where the line is
  // missing.
  std::vector<std::uint32_t> groups;
};

// False when the Uid or Gid line is missing or holds no second id, or the
// Groups line holds anything but ids or does not end (a file read cut).
bool ReadAttachIds(std::string_view statusText, AttachIds& ids);

// Whether the text of a maps file names HotSpot's library (a path ending in
// "/libjvm.so", also one marked " (deleted)" after an upgrade).
bool NamesJvmLibrary(std::string_view mapsText);

// Whether the JVM with this command line (its arguments, each ended by a
// zero byte, as /proc/PID/cmdline holds them) and this environment (as
// /proc/PID/environ holds it) has its attach mechanism turned off: the last
// of "-XX:+DisableAttachMechanism" and "-XX:-DisableAttachMechanism" wins,
// in the order HotSpot reads them: JAVA_TOOL_OPTIONS, JDK_JAVA_OPTIONS, the
// command line, _JAVA_OPTIONS.
bool AttachDisabled(std::string_view commandLine, std::string_view environment);

}  // namespace platform
