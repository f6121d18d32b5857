/*
 * Tells what kind of line a thread dump line is and reads the numbers on it, keeping no state
 * between calls. Fixed texts are compared whole or by their start. Numbers go through TakeHex and
 * TakeDecimal, which cut what they read off the front of a view so that the caller goes on with
 * the rest; ReadAddresses and LastThreadIds are built on them. Carriage returns must be gone
 * before the tests, since several compare the whole line or its last character.
 */
#include "dumps/dump_lines.h"

namespace dumps {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "0x<hex digits>" at the start of `text` into `value` and removes it
// from `text`; false when `text` does not start so or the number does not fit.
bool TakeHex(std::string_view& text, std::uint64_t& value) {
  if (text.substr(0, 2) != "0x") return false;
  std::size_t at = 2;
  value = 0;
  while (at < text.size() && HexValue(text[at]) >= 0) {
    // at - 2 is the count of digits read so far. Sixteen fill 64 bits, so a seventeenth is refused
    // even when the first ones are zeros.
    if (at - 2 == 16) return false;
    value = value * 16 + static_cast<std::uint64_t>(HexValue(text[at]));
    ++at;
  }
  // No digit followed the prefix, as in "0xzz". The text is cut only after this test, so a failed
  // read leaves it as it was.
  if (at == 2) return false;
  text.remove_prefix(at);
  return true;
}

// Reads decimal digits at the start of `text`, as TakeHex does.
bool TakeDecimal(std::string_view& text, std::uint64_t& value) {
  std::size_t at = 0;
  value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tested before multiplying, as the product could wrap. After 1844674407370955161 a digit 5
    // gives exactly UINT64_MAX and passes; for a digit 6 the bound drops to 1844674407370955160
    // and the read fails.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++at;
  }
  if (at == 0) return false;
  text.remove_prefix(at);
  return true;
}

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsBlank(std::string_view line) { return line.empty(); }

bool IsIndented(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

bool IsTimestampLine(std::string_view line) {
  constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
  if (line.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !IsDigit(line[i]) : line[i] != kForm[i]) return false;
  }
  return true;
}

bool IsFullThreadDumpLine(std::string_view line) {
  // The matched prefix proves that the line is not empty, which back() needs.
  return StartsWith(line, "Full thread dump ") && line.back() == ':';
}

bool IsThreadListInfoLine(std::string_view line) { return line == "Threads class SMR info:"; }

bool IsJavaThreadListLine(std::string_view line) {
  return StartsWith(line, "_java_thread_list=0x") &&
         line.size() >= std::string_view("elements={").size() &&
         line.substr(line.size() - std::string_view("elements={").size()) == "elements={";
}

bool ReadAddresses(std::string_view line, std::unordered_set<std::uint64_t>& addresses) {
  // "0x..., 0x..., 0x..., 0x...," with the last line's last comma left out.
  std::unordered_set<std::uint64_t> read;
  while (!line.empty()) {
    std::uint64_t address = 0;
    if (!TakeHex(line, address)) return false;
    // Gathered apart from the caller's set, so that a line failing halfway, such as "0x1 0x2",
    // adds nothing.
    read.insert(address);
    if (line.empty()) break;
    if (line.front() != ',') return false;
    line.remove_prefix(1);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  if (read.empty()) return false;
  addresses.insert(read.begin(), read.end());
  return true;
}

namespace {

// Whether `rest`, what follows a tid's address, ends a carrier's line:
// " ", the thread's list of hazard pointers if it holds one, " [0x<hex>]".
bool EndsCarriersLine(std::string_view rest) {
  const std::size_t open = rest.rfind(" [0x");
  if (rest.empty() || rest.front() != ' ' || StartsWith(rest, " nid=") ||
      open == std::string_view::npos || rest.back() != ']') {
    return false;
  }
  // Leaves out " [" before the address and "]" after it: for "  [0x30]", open is 1 and the size 8,
  // so four characters from index 3 are taken, "0x30".
  std::string_view stack = rest.substr(open + 2, rest.size() - open - 3);
  std::uint64_t address = 0;
  return TakeHex(stack, address) && stack.empty();
}

// The id in brackets after the thread's number, "\" #23 [3866] ", just after
// the last quote before `tidAt`, which ends the name (no field between the
// name and the tid holds a quote).
std::optional<std::uint64_t> BracketedId(std::string_view line, std::size_t tidAt) {
  const std::size_t quote = line.rfind('"', tidAt);
  if (quote == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(quote + 1, tidAt - quote - 1);
  std::uint64_t number = 0;
  std::uint64_t id = 0;
  if (!StartsWith(rest, " #")) return std::nullopt;
  rest.remove_prefix(2);
  // The thread's number is read just to step over it; the id is the number in the brackets.
  if (!TakeDecimal(rest, number) || !StartsWith(rest, " [")) return std::nullopt;
  rest.remove_prefix(2);
  if (!TakeDecimal(rest, id) || !StartsWith(rest, "] ")) return std::nullopt;
  return id;
}

}  // namespace

std::optional<ThreadIds> LastThreadIds(std::string_view line) {
  constexpr std::string_view kTid = " tid=";
  constexpr std::string_view kNid = " nid=";
  // Searched from the right, because a thread's name may itself hold text like " tid=0x1 nid=0x1"
  // and stands before the real fields.
  std::size_t at = line.rfind(kTid);
  while (at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kTid.size());
    ThreadIds ids;
    if (TakeHex(rest, ids.tid)) {
      if (StartsWith(rest, kNid)) {
        rest.remove_prefix(kNid.size());
        std::uint64_t nid = 0;
        const bool read = StartsWith(rest, "0x") ? TakeHex(rest, nid) : TakeDecimal(rest, nid);
        // The id must end at a space or the line's end. For "nid=12abc" the digits are read but
        // "abc" is left, so the search goes on to an earlier tid.
        if (read && (rest.empty() || rest.front() == ' ')) {
          ids.nid = nid;
          ids.bracketed = BracketedId(line, at);
          return ids;
        }
      } else if (EndsCarriersLine(rest)) {
        ids.bracketed = BracketedId(line, at);
        return ids;
      }
    }
    // At 0, at - 1 would wrap to npos and rfind would search the whole line again, without end.
    if (at == 0) break;
    at = line.rfind(kTid, at - 1);
  }
  return std::nullopt;
}

bool IsJniRefsLine(std::string_view line) { return StartsWith(line, "JNI global ref"); }

bool IsDeadlockReportLine(std::string_view line) {
  return line == "Found one Java-level deadlock:";
}

bool IsDeadlockCountLine(std::string_view line) {
  constexpr std::string_view kFound = "Found ";
  if (!StartsWith(line, kFound)) return false;
  std::string_view rest = line.substr(kFound.size());
  std::uint64_t count = 0;
  if (!TakeDecimal(rest, count)) return false;
  // The count is not matched against the singular or plural, so "Found 1 deadlocks." passes too.
  return rest == " deadlock." || rest == " deadlocks.";
}

bool IsHeapLine(std::string_view line) { return line == "Heap"; }

bool IsMetaspaceLine(std::string_view line) { return StartsWith(line, " Metaspace "); }

bool IsFrameLine(std::string_view line) { return StartsWith(line, "\tat "); }

bool IsMountedVirtualThreadLine(std::string_view line) {
  constexpr std::string_view kMounted = "   Mounted virtual thread #";
  if (!StartsWith(line, kMounted)) return false;
  std::string_view rest = line.substr(kMounted.size());
  std::uint64_t id = 0;
  return TakeDecimal(rest, id) && rest.empty();
}

}  // namespace dumps
