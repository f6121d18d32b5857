/*
 * Feeds a LineRelay by hand and checks what reaches a fake console, in the order it was written.
 * Bytes go in by three calls in turn: copied into room(), counted in with Arrived, then offered to
 * the output with Pass. The time is an argument of these calls, so the tests reach the quarter
 * second without waiting. The later tests give two relays separate or shared LineStart objects and
 * print through a RelayConsole, to see when own text needs a line feed in front.
 */
#include "watchdog/line_relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace {

using namespace std::string_literals;

// One step of a relay: bytes that come at a time, or an own line printed, or
// time passing.
struct Step {
  // Decides which other fields count: kBytes uses both, kOwn only the text, kTime only the time.
  enum Kind { kBytes, kOwn, kTime } kind;
  std::uint32_t at;
  std::string text;
};

Step Bytes(std::uint32_t at, std::string text) { return {Step::kBytes, at, std::move(text)}; }
Step Own(std::string text) { return {Step::kOwn, 0, std::move(text)}; }
Step Time(std::uint32_t at) { return {Step::kTime, at, ""}; }

struct RelayCase {
  const char* name;
  std::vector<Step> steps;
  // What reached the output, write by write: "pass:" the JVM's bytes,
  // "print:" the watchdog's own.
  std::vector<std::string> writes;
};

// Builds a new console and relay on each call, so no held bytes or line position carry over from
// one case to the next.
std::vector<std::string> Relayed(const std::vector<Step>& steps) {
  platform::FakePlatform console;
  LineRelay relay(console);
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kBytes:
        // The whole step is copied in one go, so the room must already be large enough, even for
        // the 200 KiB line below.
        EXPECT_GE(relay.roomSize(), step.text.size());
        std::memcpy(relay.room(), step.text.data(), step.text.size());
        // Arrived must give back just the new bytes, not those held before them: for "b" held and
        // "c\nd" read, it is "c\nd".
        EXPECT_EQ(relay.Arrived(step.text.size(), step.at), step.text);
        relay.Pass(step.at);
        break;
      case Step::kOwn:
        relay.PrintOwn(step.text);
        break;
      case Step::kTime:
        // No bytes arrive here, so a write can only come from a held line that has become due.
        relay.Pass(step.at);
        break;
    }
  }
  return console.events;
}

// In the case where the quarter second starts anew, "b" arrives at 240 together with the line feed
// that ends "a". At 260 it has waited 20 ms and stays; at 490 it has waited 250 ms and goes out.
TEST(LineRelayTest, PassesWholeLinesAndOwnLinesOnlyBetweenThem) {
  // The s suffix on the strings with a zero byte keeps what follows the zero; a plain literal
  // would end there when made into a string.
  const RelayCase cases[] = {
      {"whole lines go out at once, in one write", {Bytes(0, "a\nbb\n")}, {"pass:a\nbb\n"}},
      {"the bytes after the last line feed wait for theirs",
       {Bytes(0, "a\nb"), Bytes(10, "c\nd"), Bytes(20, "\n")},
       {"pass:a\n", "pass:bc\n", "pass:d\n"}},
      {"an own line while a line is held goes out before it, not inside it",
       {Bytes(0, "one\ntw"), Own("CPU System  : 5% \n"), Bytes(100, "o\n")},
       {"pass:one\n", "print:CPU System  : 5% \n", "pass:two\n"}},
      {"a line incomplete for a quarter second goes out as it is; the next own line starts one",
       {Bytes(0, "Name? "), Time(249), Time(250), Own("CPU System  : 1% \n"), Bytes(300, "x\n"),
        Own("CPU System  : 2% \n")},
       {"pass:Name? ", "print:\nCPU System  : 1% \n", "pass:x\n", "print:CPU System  : 2% \n"}},
      {"the quarter second counts from the line's first bytes, not its last",
       {Bytes(0, "[#"), Bytes(200, "#"), Time(250), Bytes(260, "#]\n")},
       {"pass:[##", "pass:#]\n"}},
      {"after lines pass, the rest's quarter second starts anew",
       {Bytes(0, "a"), Bytes(240, "\nb"), Time(260), Time(490)},
       {"pass:a\n", "pass:b"}},
      {"an own line after the JVM's complete line needs no line feed of its own",
       {Bytes(0, "x"), Time(300), Bytes(310, "y\n"), Own("z\n")},
       {"pass:x", "pass:y\n", "print:z\n"}},
      {"own text without a line feed at its end leaves the output inside a line",
       {Own("half"), Own("CPU\n"), Own("next\n")},
       {"print:half", "print:\nCPU\n", "print:next\n"}},
      {"bytes of any value pass unchanged: CR, CR LF, zero, 0xFF, no translation",
       {Bytes(0, "a\r\nb\0c\xff\r"s), Bytes(1, "\n"s)},
       {"pass:a\r\n", "pass:b\0c\xff\r\n"s}},
      {"nothing held, nothing is passed when time passes", {Time(1000)}, {}},
  };
  for (const RelayCase& c : cases) EXPECT_EQ(Relayed(c.steps), c.writes) << c.name;
}

TEST(LineRelayTest, ALineThatReachesSixtyFourKibibytesGoesOutAsItIs) {
  const std::string long_line(LineRelay::kLongestHeld - 1, 'x');
  // One byte short: held; the byte that makes 64 KiB passes it all.
  EXPECT_EQ(Relayed({Bytes(0, long_line)}), std::vector<std::string>{});
  // Only 1 ms has passed, so it is the length and not the time that sends the line. The output
  // then stands inside a line, hence the line feed before "own".
  EXPECT_EQ(Relayed({Bytes(0, long_line), Bytes(1, "y"), Own("own\n")}),
            (std::vector<std::string>{"pass:" + long_line + "y", "print:\nown\n"}));
  // A line of 200 KiB in one read: whole lines before it go out with it.
  const std::string huge(std::size_t{200} * 1024, 'z');
  EXPECT_EQ(Relayed({Bytes(0, "a\n" + huge)}),
            (std::vector<std::string>{"pass:a\n", "pass:" + huge}));
}

TEST(LineRelayTest, ThereIsAlwaysRoomForAFullReadAndNothingIsLost) {
  platform::FakePlatform console;
  LineRelay relay(console);
  std::string sent;
  // Reads of every size, lines of every length, the room filled each time.
  for (std::uint32_t i = 0; i < 120; ++i) {
    // An ASSERT, because the copy below relies on this room; the test stops here if it is short.
    ASSERT_GE(relay.roomSize(), LineRelay::kReadSize);
    std::string bytes;
    // Read i has i * 7919 bytes modulo the room: none for 0, 7919 for 1 if the room is larger.
    // Read 1 is made of lines of 1, 32, 63 and more letters. The loop may overshoot, and the
    // resize after it cuts the last line to the exact size.
    for (std::size_t n = 0; bytes.size() < std::size_t{i} * 7919 % relay.roomSize(); ++n)
      bytes += std::string((n * 31 + i) % 900, static_cast<char>('a' + n % 26)) + '\n';
    bytes.resize(std::size_t{i} * 7919 % relay.roomSize());
    std::memcpy(relay.room(), bytes.data(), bytes.size());
    // The times run from 0 to 119, so no line here is ever held for 250 ms; only line feeds and
    // length send bytes before PassAll.
    relay.Arrived(bytes.size(), i);
    relay.Pass(i);
    sent += bytes;
  }
  // The last read may end inside a line, which would otherwise still be held when the output is
  // compared.
  relay.PassAll();
  EXPECT_EQ(console.output, sent);
}

TEST(LineRelayTest, SaysWhenTheLineHeldIsDue) {
  platform::FakePlatform console;
  LineRelay relay(console);
  // With nothing held there is no due time at all, which differs from 0, due now.
  EXPECT_EQ(relay.DueIn(5), std::nullopt);
  std::memcpy(relay.room(), "ab", 2);
  relay.Arrived(2, 100);
  relay.Pass(100);
  // Bytes that arrived at 100 are due at 350: 250 ms away at 100, 10 at 340, and 0 rather than a
  // negative or wrapped number at 400.
  EXPECT_EQ(relay.DueIn(100), 250u);
  EXPECT_EQ(relay.DueIn(340), 10u);
  EXPECT_EQ(relay.DueIn(400), 0u);
  // On a clock that wraps.
  platform::FakePlatform other;
  LineRelay wrapping(other);
  std::memcpy(wrapping.room(), "c", 1);
  // This is 16 ticks before the clock wraps. At 0x10, 32 ms have passed and 218 remain; at 0xEA,
  // which is 234, exactly 250 have passed and the byte goes out.
  wrapping.Arrived(1, 0xFFFFFFF0u);
  wrapping.Pass(0xFFFFFFF0u);
  EXPECT_EQ(wrapping.DueIn(0x10u), 218u);
  wrapping.Pass(0xEAu);
  EXPECT_EQ(other.output, "c");
}

// The JVM's standard output and error each through a relay of its own: the
// watchdog's own text on a stream begins with a line feed of its own only
// where that stream stands inside a line, which both streams share where
// they are one file.
TEST(LineStartTest, TheStreamsShareTheStartOfALineOnlyWhereTheyAreOneFile) {
  enum Kind { kOut, kErr, kPrint, kPrintError, kWarn };
  struct Case {
    const char* name;
    bool oneFile;
    std::vector<std::pair<Kind, std::string>> steps;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"apart: an own line after the other stream's cut line starts where it is",
       false,
       {{kErr, "err"}, {kPrint, "own\n"}, {kOut, "out"}, {kWarn, "w"}},
       {"pass-error:err", "print:own\n", "pass:out", "error:\n", "warn:w"}},
      {"apart: a warning after the output's cut line starts where it is",
       false,
       {{kOut, "out"}, {kWarn, "w"}, {kPrint, "own\n"}},
       {"pass:out", "warn:w", "print:\nown\n"}},
      {"one file: an own line after either stream's cut line starts a line",
       true,
       {{kErr, "err"}, {kPrint, "own\n"}, {kOut, "out"}, {kWarn, "w"}},
       {"pass-error:err", "print:\nown\n", "pass:out", "error:\n", "warn:w"}},
      {"apart: each stream's own cut line is still its own",
       false,
       {{kOut, "out"}, {kPrint, "own\n"}, {kErr, "err"}, {kPrintError, "e\n"}, {kWarn, "w"}},
       {"pass:out", "print:\nown\n", "pass-error:err", "error:\ne\n", "warn:w"}},
      {"one file: a whole line on the other stream ends the cut one's wait",
       true,
       {{kOut, "out"}, {kErr, "whole\n"}, {kPrint, "own\n"}, {kWarn, "w"}},
       {"pass:out", "pass-error:whole\n", "print:own\n", "warn:w"}},
      {"one file: own text without a line feed leaves the line open for the other",
       true,
       {{kPrintError, "e"}, {kPrint, "p\n"}},
       {"error:e", "print:\np\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform console;
    LineStart outputStart;
    LineStart errorStart;
    LineRelay output(console, platform::OutputStream::kOutput, outputStart);
    // Handing both relays the same LineStart is what makes a case "one file"; errorStart then goes
    // unused.
    LineRelay errors(console, platform::OutputStream::kError, c.oneFile ? outputStart : errorStart);
    RelayConsole through(console, output, errors);
    for (const auto& [kind, text] : c.steps) {
      // Matters only for kOut and kErr; the other kinds print through the RelayConsole.
      LineRelay& relay = kind == kErr ? errors : output;
      switch (kind) {
        case kOut:
        case kErr:
          // Passed on as they are, held past their quarter second.
          std::memcpy(relay.room(), text.data(), text.size());
          relay.Arrived(text.size(), 0);
          relay.Pass(LineRelay::kHoldMs);
          break;
        case kPrint:
          through.Print(text);
          break;
        case kPrintError:
          through.PrintError(text);
          break;
        // Where the error stream stands inside a line, the line feed is a separate error write
        // before the warning, whereas Print and PrintError put it in the same write as their text.
        case kWarn:
          through.Warn(text);
          break;
      }
    }
    EXPECT_EQ(console.events, c.writes);
  }
}

// The console the watchdog's parts print through: their lines go through the
// relay, words for a person go to the standard error stream as ever.
TEST(RelayConsoleTest, OwnLinesGoThroughTheRelayAndTheRestAsEver) {
  platform::FakePlatform console;
  LineRelay relay(console);
  LineStart errorStart;
  LineRelay errors(console, platform::OutputStream::kError, errorStart);
  RelayConsole through(console, relay, errors);
  std::memcpy(relay.room(), "p", 1);
  relay.Arrived(1, 0);
  // 300 is past the quarter second, so "p" goes out without a line feed and leaves the output
  // inside a line.
  relay.Pass(300);
  // The error stream has its own LineStart, so neither this nor the next call gets a line feed in
  // front, and Print still does afterwards.
  through.Warn("w");
  through.PrintError("e\n");
  through.Print("line\n");
  EXPECT_EQ(console.events,
            (std::vector<std::string>{"pass:p", "warn:w", "error:e\n", "print:\nline\n"}));
}

}  // namespace
