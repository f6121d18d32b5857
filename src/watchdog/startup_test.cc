/*
 * Runs RunWatchdog from start to end against a FakePlatform and checks the echo, the warnings, the
 * exit status and the order of the platform's events. A test puts a settings file and an
 * environment into the fake, starts the watchdog with a limit on its samples, then reads what the
 * fake recorded. StartupTest enters without a command line, OptionsTest goes through
 * ReadCommandLine, and AllOptionTest adds a running JVM to that. The sampler's shared state
 * outlives a platform, so the fixtures reset it in SetUp. Tests that reuse their platform clear it
 * first and then call SetUp again, because clearing drops the environment and the readings too.
 */
#include "watchdog/startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/cpu_sampler.h"
#include "support/fake_platform.h"
#include "watchdog/all_jvms.h"
#include "watchdog/command_line.h"
#include "watchdog/dump_asker.h"
#include "watchdog/monitor.h"

namespace {

// Expected whenever a test's file leaves TIME out, even where the test is about something else.
// The name config.dat is part of the text, so it fits runs without an option; a run given a path
// names that path instead.
const std::string kNoTime =
    "config.dat has no TIME line, so TIME is 0, less than one 200 ms sample: no dump will ever "
    "be asked for";
// Told but not fatal: a run whose file has no PARAMETERS line still ends with status 0 when its
// samples are used up.
const std::string kNoParameters = "config.dat has no PARAMETERS line: no JVM will be started";

// Holds one platform for tests with a single run. Table tests make a fresh platform per case, so
// that events, output and pending signals of one case cannot leak into the next.
class StartupTest : public testing::Test {
 protected:
  // The state belongs to the sampler class, not to the platform, so a new FakePlatform does not
  // clear it. Without the reset a first sample could be reckoned against times left by an earlier
  // test and print something other than 0%.
  void SetUp() override { CSystemCpuSampler::ResetSharedState(); }
  platform::FakePlatform platform;
};

TEST_F(StartupTest, EchoesTheFourSettingsLines) {
  platform.environment["JAVA_HOME"] = "/opt/jdk";
  // CPU is negative and TIME is no multiple of 200 on purpose: the echo must show both as read,
  // neither clamped nor rounded. The blanks before the PARAMETERS text are dropped, but its line
  // end is kept as part of the value.
  platform.files["./config.dat"] = "TIME 1199\nCPU -3\nPARAMETERS  -jar a.jar\nURL http://x\n";
  // The last argument limits the samples. With 0 the start-up runs whole, launch included, but no
  // sample is taken, so the output is the echo alone.
  EXPECT_EQ(RunWatchdog(platform, 0), 0);
  EXPECT_EQ(platform.output,
            "COMMAND    = /opt/jdk/bin/java \n"
            "PARAMETERS = -jar a.jar\nhttp://x \n"
            "CPU        = -3 \n"
            "TIME       = 1199 \n\n\n");
  EXPECT_TRUE(platform.errors.empty());
  // The application layer got the process's command line and own module.
  EXPECT_EQ(platform.initCommandLine, "jvm-watchdog");
  EXPECT_EQ(platform.initModule, platform.OwnModule());
  EXPECT_EQ(platform.initPrevious, nullptr);
  EXPECT_EQ(platform.initShowCommand, 0);
}

TEST_F(StartupTest, EmptyConfigEchoesDefaults) {
  // An empty file is a file that could be opened, so the run goes on with defaults and status 0; a
  // missing one ends it with status 1.
  platform.files["./config.dat"] = "";
  // JAVA_HOME is left unset, which the echo shows as (null). The platform's suffix is appended to
  // that, so COMMAND becomes (null)/bin/java.exe.
  platform.launcherSuffix = "/bin/java.exe";
  EXPECT_EQ(RunWatchdog(platform, 0), 0);
  EXPECT_EQ(platform.output,
            "COMMAND    = (null)/bin/java.exe \n"
            "PARAMETERS =  \n"
            "CPU        = 0 \n"
            "TIME       = 0 \n\n\n");
}

// Settings beyond the four stand between the TIME line and the two empty
// lines, and only when their key is given.
TEST_F(StartupTest, EchoesNewSettingsOnlyWhenTheirKeyIsGiven) {
  // The left side is the file, the right side what it adds to the echo. The order is fixed by the
  // echo, not the file: KEEP, DUMPS, SCOPE, THREADS come out as THREADS, SCOPE, DUMPS, KEEP. A
  // repeated key takes its last value, so THREADS 8 then 3x gives 3. A number too large for an int
  // stops at 2147483647, and keys match by exact case. A key without a value counts as given:
  // THREADS prints 0 and METRICS an empty text. Path values keep inner blanks but lose the line
  // end, \r included.
  const std::pair<const char*, const char*> cases[] = {
      {"TIME 600\n", ""},
      {"TIME 600\nTHREADS 5\n", "THREADS    = 5 \n"},
      {"THREADS 8\nTIME 600\nTHREADS 3x\n", "THREADS    = 3 \n"},
      {"TIME 600\nTHREADS\n", "THREADS    = 0 \n"},
      {"TIME 600\nTHREADS -2\n", "THREADS    = -2 \n"},
      {"TIME 600\nTHREADS 99999999999\n", "THREADS    = 2147483647 \n"},
      {"TIME 600\nthreads 5\n", ""},
      {"TIME 600\nSCOPE container\n", "SCOPE      = container \n"},
      {"TIME 600\nSCOPE process\nTHREADS 2\n", "THREADS    = 2 \nSCOPE      = process \n"},
      {"TIME 600\nSCOPE machine\n", "SCOPE      = machine \n"},
      {"TIME 600\nSCOPE pod\n", "SCOPE      = machine \n"},
      {"TIME 600\nDUMPS /var/dumps of app\r\n", "DUMPS      = /var/dumps of app \n"},
      {"TIME 600\nKEEP 0\n", "KEEP       = 0 \n"},
      {"KEEP 9\nDUMPS d\nTIME 600\nSCOPE process\nTHREADS 2\n",
       "THREADS    = 2 \nSCOPE      = process \nDUMPS      = d \nKEEP       = 9 \n"},
      {"TIME 600\nBREAK attach\n", "BREAK      = attach \n"},
      {"TIME 600\nBREAK signal\n", "BREAK      = signal \n"},
      {"TIME 600\nBREAK jcmd\n", "BREAK      = signal \n"},
      {"TIME 600\nbreak attach\n", ""},
      {"BREAK attach\nSAMPLES high\nTIME 600\nTHREADS 2\n",
       "THREADS    = 2 \nSAMPLES    = high \nBREAK      = attach \n"},
      {"METRICS /var/lib/node exporter/jvm.prom\r\nWARMUP 5\nTIME 600\n",
       "WARMUP     = 5 \nMETRICS    = /var/lib/node exporter/jvm.prom \n"},
      {"TIME 600\nMETRICS\n", "METRICS    =  \n"},
      {"TIME 600\nmetrics m.prom\n", ""},
  };
  for (const auto& [config, extra] : cases) {
    platform::FakePlatform fresh;
    fresh.files["./config.dat"] = config;
    fresh.environment["JAVA_HOME"] = "/jdk";
    EXPECT_EQ(RunWatchdog(fresh, 0), 0);
    // Built from the fixed four lines, the extra settings and the two empty lines, so a setting
    // that is echoed though its key is absent, or echoed in the wrong place, fails the comparison.
    EXPECT_EQ(fresh.output, std::string("COMMAND    = /jdk/bin/java \nPARAMETERS =  \n"
                                        "CPU        = 0 \nTIME       = 600 \n") +
                                extra + "\n\n")
        << config;
  }
}

TEST_F(StartupTest, AnUnknownScopeIsToldAndTheMachineIsMeasured) {
  platform.files["./config.dat"] = "CPU 5\n# scope\nSCOPE Container\n";
  EXPECT_EQ(RunWatchdog(platform, 1), 0);
  // The warning about a line comes before those about the whole file, and the exact list proves
  // that it is told once.
  EXPECT_EQ(platform.EventsOf("warn"),
            (std::vector<std::string>{"config.dat line 3: SCOPE \"Container\" is none of machine, "
                                      "container, process or thread: machine is used",
                                      kNoTime, kNoParameters}));
  // Proves the fallback was acted on and not just echoed: the machine's times were opened once,
  // and no usage source of a narrower scope was.
  EXPECT_EQ(platform.systemTimesOpened, 1);
  EXPECT_TRUE(platform.EventsOf("open-usage").empty());
}

// BREAK attach where the system has no such way (Windows): echoed as given,
// told once after the echo, and the break goes out as with BREAK signal.
TEST_F(StartupTest, BreakAttachWhereTheSystemHasNoSuchWayIsToldAndTheBreakIsUsed) {
  // Both runs use the same file and differ in what the platform offers, so the choice between
  // asking and breaking can come from nothing else.
  for (const bool available : {false, true}) {
    platform::FakePlatform fresh;
    fresh.environment["JAVA_HOME"] = "/jdk";
    // CPU 0 is reached by an idle machine and TIME 200 by a single 200 ms sample, so a dump is due
    // from the first sample on without any readings being set up.
    fresh.files["./config.dat"] = "CPU 0\nTIME 200\nPARAMETERS  java Main\nBREAK attach\n";
    fresh.attachAvailable = available;
    fresh.attachWhyNot = "on this system it would mean injecting a thread";
    EXPECT_EQ(RunWatchdog(fresh, 2), 0);
    // The echo keeps the word from the file even where attach is then replaced; the warning, not
    // the echo, tells which way is really used.
    EXPECT_NE(fresh.output.find("TIME       = 200 \nBREAK      = attach \n\n\n"), std::string::npos)
        << fresh.output;
    if (available) {
      // The control: where it has the way, the dumps are asked for.
      EXPECT_TRUE(fresh.EventsOf("warn").empty());
      EXPECT_EQ(fresh.EventsOf("ask").size(), 1u);
      EXPECT_TRUE(fresh.EventsOf("break").empty());
    } else {
      // The whole list is compared, so the notice must come once and not again with the second
      // break.
      EXPECT_EQ(fresh.EventsOf("warn"),
                std::vector<std::string>{
                    "BREAK attach is not used: on this system it would mean injecting a thread; "
                    "the console break is sent instead, as with BREAK signal"});
      EXPECT_TRUE(fresh.EventsOf("ask").empty());
      // Two samples, two breaks, both to 4242, the process the fake gives the launched JVM. The
      // fallback has to work sample after sample, not just the first time.
      EXPECT_EQ(fresh.EventsOf("break"), (std::vector<std::string>{"4242", "4242"}));
    }
  }
}

TEST_F(StartupTest, FailedInitialisationEndsWithStatusOneAndTheFatalLine) {
  platform.initSucceeds = false;
  // The file is valid, so the failure can come from the initialisation alone. Its message goes to
  // the error output, and the normal output stays empty.
  platform.files["./config.dat"] = "CPU 5\n";
  EXPECT_EQ(RunWatchdog(platform, 5), 1);
  EXPECT_EQ(platform.errors, "Fatal Error: MFC initialization failed\n");
  EXPECT_TRUE(platform.output.empty());
  EXPECT_TRUE(platform.EventsOf("launch").empty());
}

TEST_F(StartupTest, MissingConfigEndsWithStatusOneBeforeAnyOutput) {
  // No file was put into the platform, so ./config.dat cannot be opened. The failure is shown as a
  // message event, not as a warning, and nothing may be printed, launched or slept after it.
  EXPECT_EQ(RunWatchdog(platform, 5), 1);
  EXPECT_EQ(platform.EventsOf("message"),
            std::vector<std::string>{"Could not open config.dat file."});
  EXPECT_TRUE(platform.output.empty());
  EXPECT_TRUE(platform.EventsOf("launch").empty());
  EXPECT_TRUE(platform.EventsOf("sleep").empty());
}

// As a container's first process the stop signals are caught from the very
// start: one that arrives before the launch ends the watchdog with its
// status and no JVM; one from the launch on goes on to the JVM's group.
TEST_F(StartupTest, AsInitAStopSignalIsCaughtFromTheStart) {
  // The column launched splits the cases at the hold: a signal seen before it prevents the launch,
  // while one that arrives during or after it is passed on to the JVM.
  struct Case {
    const char* after;  // the event the signal arrives after
    bool launched;
  };
  // Listed in the order in which the events occur in a run, so the table walks the signal through
  // the start-up one stage at a time.
  const Case cases[] = {
      {"catch-stop", false},  // before config.dat is read
      {"print", false},       // while the settings are echoed
      {"hold-stop", true},    // held from before the launch until the JVM exists
      {"launch", true},      {"sleep", true},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    fresh.init = true;
    fresh.files["./config.dat"] = "CPU 5\nPARAMETERS  java\n";
    fresh.environment["JAVA_HOME"] = "/jdk";
    // The fake delivers signal 15 right after the named event, which pins the moment exactly,
    // without threads or timing.
    fresh.stopSignalsAfter = {{c.after, 15}};
    // The first look finds the JVM still running, the second finds it ended with 143. Cases that
    // launch nothing do not get their status from here.
    fresh.reaped = {std::nullopt, 143};
    // Both routes give 143: without a launch it is 128 + 15, with one it is the status the JVM
    // ended with. The limit of 100 samples is far away, so a run that missed the signal would end
    // with the wrong status or without the signal event.
    EXPECT_EQ(RunWatchdog(fresh, 100), 143) << c.after;
    ASSERT_FALSE(fresh.events.empty());
    // Catching must be the first event of the run; anything done before it would leave a gap in
    // which a stop is lost to the first process.
    EXPECT_EQ(fresh.events.front(), "catch-stop") << c.after;
    EXPECT_EQ(fresh.EventsOf("launch").size(), c.launched ? 1u : 0u) << c.after;
    // The signal is sent on once, to the launched JVM's number, and not at all where no JVM
    // exists.
    EXPECT_EQ(fresh.EventsOf("signal"),
              c.launched ? std::vector<std::string>{"15 to 4242"} : std::vector<std::string>{})
        << c.after;
    // The file's own (no TIME line), then the end's.
    ASSERT_EQ(fresh.EventsOf("warn").size(), 2u) << c.after;
    EXPECT_EQ(fresh.EventsOf("warn")[0], kNoTime) << c.after;
    EXPECT_EQ(fresh.errors, "") << c.after;
  }
  // A signal held while the launch fails: the watchdog ends as it does
  // when the JVM cannot be started.
  platform.init = true;
  platform.launchSucceeds = false;
  platform.files["./config.dat"] = "CPU 5\n";
  // The signal arrives inside the hold, when the decision to launch has already been made, so the
  // failed launch decides the status and not the pending signal.
  platform.stopSignalsAfter = {{"hold-stop", 15}};
  EXPECT_EQ(RunWatchdog(platform, 100), kTargetNotStarted);
}

// Elsewhere, and without DUMPS or LIFETIME jvm, the stop signals are caught
// while config.dat is read, then given back their actions before the echo:
// one that came meanwhile is raised again, one that comes later is not
// caught.
TEST_F(StartupTest, ElsewhereStopSignalsAreReleasedOnceTheSettingsAreRead) {
  // The fake's words tell the two outcomes apart: raised means the signal was pending when the
  // handlers were given back, not caught means it came after that.
  struct Case {
    const char* config;
    const char* after;
    std::vector<std::string> signals;
  };
  // LIFETIME forever behaves like no LIFETIME line here, since neither DUMPS nor being the first
  // process ties the watchdog to its JVM.
  const Case cases[] = {
      {"CPU 5\nPARAMETERS  java\n", "print", {"15 not caught"}},
      {"CPU 5\nPARAMETERS  java\n", "catch-stop", {"15 raised"}},
      {"CPU 5\nPARAMETERS  java\nLIFETIME forever\n", "print", {"15 not caught"}},
      {"CPU 5\nPARAMETERS  java\nLIFETIME forever\n", "catch-stop", {"15 raised"}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    fresh.files["./config.dat"] = c.config;
    fresh.stopSignalsAfter = {{c.after, 15}};
    // The status is 0 because the run uses up its three samples; it does not wait for the JVM's
    // end in this mode.
    EXPECT_EQ(RunWatchdog(fresh, 3), 0) << c.config << c.after;
    ASSERT_GE(fresh.events.size(), 2u);
    EXPECT_EQ(fresh.events[0], "catch-stop");
    // Positions in the event list are compared rather than fixed indexes, as a signal adds an
    // event of its own between them.
    const auto release = std::find(fresh.events.begin(), fresh.events.end(), "release-stop");
    const auto echo = std::find_if(fresh.events.begin(), fresh.events.end(),
                                   [](const std::string& e) { return e.rfind("print:", 0) == 0; });
    ASSERT_NE(release, fresh.events.end()) << c.config << c.after;
    // The release has to come before the first printed line, so that a stop during the echo
    // already has its normal effect.
    EXPECT_LT(release, echo) << c.config << c.after;
    // The hold around the launch serves to pass a signal on to the new JVM. Here signals are no
    // longer caught by then, so there is nothing to hold.
    EXPECT_EQ(std::count(fresh.events.begin(), fresh.events.end(), "hold-stop"), 0);
    EXPECT_EQ(fresh.EventsOf("signal"), c.signals) << c.config << c.after;
    EXPECT_TRUE(fresh.EventsOf("forward").empty());
    // The fake cannot end: the test goes on, where a raised SIGTERM would end
    // the watchdog.
    EXPECT_EQ(fresh.EventsOf("launch").size(), 1u);
  }
  // A missing config.dat: released before the watchdog ends.
  platform.stopSignalsAfter = {{"catch-stop", 2}};
  EXPECT_EQ(RunWatchdog(platform, 3), 1);
  EXPECT_EQ(platform.EventsOf("signal"), std::vector<std::string>{"2 raised"});
}

// Where the watchdog lives with its JVM (LIFETIME jvm, DUMPS, as first
// process) the stop signals stay caught; one that came before the launch
// ends it with 128 + its number, and no JVM is started.
TEST_F(StartupTest, WithLifetimeJvmStopSignalsStayCaughtFromTheStart) {
  struct Case {
    const char* config;
    bool init;
  };
  // Three separate reasons to live with the JVM, one per case: the LIFETIME key, the DUMPS key and
  // being the first process. One of them is enough.
  const Case cases[] = {
      {"TIME 600\nPARAMETERS  java\nLIFETIME jvm\n", false},
      {"TIME 600\nPARAMETERS  java\nDUMPS d\n", false},
      {"TIME 600\nPARAMETERS  java\n", true},
  };
  for (const Case& c : cases) {
    // Two signals show that the number is really added: 15 gives 143 and 2 gives 130.
    for (const int signal : {15, 2}) {
      platform::FakePlatform fresh;
      fresh.init = c.init;
      fresh.files["./config.dat"] = c.config;
      fresh.stopSignalsAfter = {{"catch-stop", signal}};
      EXPECT_EQ(RunWatchdog(fresh, 3), 128 + signal) << c.config;
      EXPECT_EQ(fresh.events.front(), "catch-stop") << c.config;
      // A release would raise the pending signal and end the process by its default action, in
      // place of the orderly exit whose status is checked above.
      EXPECT_EQ(std::count(fresh.events.begin(), fresh.events.end(), "release-stop"), 0)
          << c.config;
      EXPECT_TRUE(fresh.EventsOf("launch").empty()) << c.config;
    }
  }
}

// LIFETIME forever where the watchdog always lives with its JVM is told, and
// changes nothing.
TEST_F(StartupTest, LifetimeForeverAsFirstProcessOrWithDumpsIsToldAndChangesNothing) {
  struct Case {
    const char* config;
    bool init;
    const char* warning;  // empty: none
  };
  // The first two cases ask for forever where it cannot be had, each with its own reason in the
  // text. The last two are the controls: forever where it does apply, and jvm where it is
  // redundant.
  const Case cases[] = {
      {"TIME 600\nPARAMETERS  java\nLIFETIME forever\n", true,
       "LIFETIME forever changes nothing: as the first process of its namespace the watchdog "
       "always ends with its JVM"},
      {"TIME 600\nPARAMETERS  java\nDUMPS d\nLIFETIME forever\n", false,
       "LIFETIME forever changes nothing: with DUMPS, which passes the JVM's output on, the "
       "watchdog always ends with its JVM"},
      {"TIME 600\nPARAMETERS  java\nLIFETIME forever\n", false, ""},
      {"TIME 600\nPARAMETERS  java\nLIFETIME jvm\n", true, ""},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    fresh.init = c.init;
    fresh.files["./config.dat"] = c.config;
    // The JVM is running at the first look and ends with 3 at the second. A watchdog that lives
    // with it passes this 3 on, which no other outcome in this test gives.
    fresh.reaped = {std::nullopt, 3};
    const int status = RunWatchdog(fresh, 100);
    const std::vector<std::string> warnings = fresh.EventsOf("warn");
    // Other warnings may stand beside the one looked for, so the list is searched and not compared
    // whole.
    const bool told = std::find(warnings.begin(), warnings.end(), c.warning) != warnings.end();
    EXPECT_EQ(told, std::string(c.warning) != "") << c.config;
    // It ends with its JVM all the same, or samples on.
    EXPECT_EQ(status, c.init || std::string(c.config).find("DUMPS") != std::string::npos ? 3 : 0)
        << c.config;
  }
}

TEST_F(StartupTest, EchoComesBeforeTheLaunchAndTheFirstSample) {
  platform.files["./config.dat"] = "PARAMETERS  -version\n";
  platform.environment["JAVA_HOME"] = "/jdk";
  EXPECT_EQ(RunWatchdog(platform, 1), 0);
  // The stop signals caught while config.dat is read, and its warnings (no
  // TIME line, an option as the program) told before the echo.
  ASSERT_EQ(platform.events.size(), 12u);
  EXPECT_EQ(platform.events[0], "catch-stop");
  EXPECT_EQ(platform.events[1], "warn:" + kNoTime);
  // Compared by its beginning alone; the full wording is checked in the table of warnings.
  EXPECT_EQ(platform.events[2].rfind("warn:config.dat line 1: the PARAMETERS text starts with", 0),
            0u);
  // Keeping comes before releasing: the settings are read whole first, and after that it is
  // decided whether the signals stay caught.
  EXPECT_EQ(platform.events[3], "keep-stop");
  EXPECT_EQ(platform.events[4], "release-stop");
  // The two empty lines that end the echo are part of the last setting's print, not prints of
  // their own. Nothing may come between this and the launch.
  EXPECT_EQ(platform.events[8], "print:TIME       = 0 \n\n\n");
  // The launch gets the PARAMETERS value as it was read, with its newline still at the end.
  EXPECT_EQ(platform.events[9], "launch:/jdk/bin/java|-version\n");
  EXPECT_EQ(platform.events[10], "sleep:200");
  // A first sample has no earlier one to be compared with, so it shows 0%.
  EXPECT_EQ(platform.events[11], "print:CPU System  : 0% \n");
}

// Until the settings have been read whole a stop ends the watchdog at once
// (the platform's part); from then on it is kept: told to the platform right
// after the reading, before anything is printed, and not when the reading
// fails.
TEST_F(StartupTest, StopSignalsAreKeptOnceTheSettingsHaveBeenReadWhole) {
  for (const bool init : {false, true}) {
    platform::FakePlatform fresh;
    fresh.init = init;
    fresh.files["./config.dat"] = "TIME 600\nPARAMETERS  java\nLIFETIME jvm\n";
    // The status is left out on purpose: just the order of the events matters here.
    RunWatchdog(fresh, 1);
    const auto keep = std::find(fresh.events.begin(), fresh.events.end(), "keep-stop");
    ASSERT_NE(keep, fresh.events.end()) << init;
    // Exactly once, so the switch from ending at once to keeping the signal is not told again
    // later in the run.
    EXPECT_EQ(std::count(fresh.events.begin(), fresh.events.end(), "keep-stop"), 1);
    const auto echo = std::find_if(fresh.events.begin(), fresh.events.end(),
                                   [](const std::string& e) { return e.rfind("print:", 0) == 0; });
    EXPECT_LT(keep, echo) << init;
    EXPECT_EQ(fresh.events.front(), "catch-stop") << init;
  }
  platform::FakePlatform missing;
  EXPECT_EQ(RunWatchdog(missing, 1), 1);
  // With no file there are no settings read whole, so the run ends while a stop would still act at
  // once.
  EXPECT_EQ(std::count(missing.events.begin(), missing.events.end(), "keep-stop"), 0);
}

// What is said of an unknown key on line `line`, naming `closest` where it is
// given.
std::string Unknown(int line, const std::string& key, const std::string& closest) {
  // An empty closest leaves out the question, as for FOO, which is like no known key. TMIE, in
  // contrast, gets the question naming TIME.
  return "config.dat line " + std::to_string(line) + ": \"" + key +
         "\" is no key of config.dat and is ignored" +
         (closest.empty() ? "" : ": did you mean " + closest + "?");
}

// Each warning of a setting that cannot do what it seems to, with the echo
// the reading rules give, unchanged by it.
TEST_F(StartupTest, WarningsLeaveTheSettingsAndTheEchoAsTheyAre) {
  // The echo is split in two because the settings beyond the four are printed after the TIME line;
  // the test joins both parts again with the COMMAND line in front.
  struct Case {
    std::string config;
    std::string echo;   // from the PARAMETERS line to the TIME line's end
    std::string extra;  // the settings beyond the four
    std::vector<std::string> warnings;
  };
  const std::string ok = "PARAMETERS  java Main\n";
  // The first newline belongs to the PARAMETERS value, the blank and the second newline to the
  // echo, with an empty URL between them.
  const std::string echoOk = "PARAMETERS = java Main\n \n";
  const Case cases[] = {
      {"TIME 600\nCPU 70\n" + ok, echoOk + "CPU        = 70 \nTIME       = 600 \n", "", {}},
      {"# TIME 5\n; CPU 101\n\n  \nTIME 600\n" + ok,
       echoOk + "CPU        = 0 \nTIME       = 600 \n",
       "",
       {}},
      {"TMIE 3000\nCPU: 70\nTHREAD 5\nSCOPES process\nFOO 1\n" + ok,
       echoOk + "CPU        = 0 \nTIME       = 0 \n",
       "",
       {Unknown(1, "TMIE", "TIME"), Unknown(2, "CPU:", "CPU"), Unknown(3, "THREAD", "THREADS"),
        Unknown(4, "SCOPES", "SCOPE"), Unknown(5, "FOO", ""), kNoTime}},
      {"TIME 3s\nCPU 70%\nTHREADS five\n" + ok,
       echoOk + "CPU        = 70 \nTIME       = 3 \n",
       "THREADS    = 0 \n",
       {"config.dat line 1: TIME \"3s\" has \"s\" after its digits: read as 3 (only ms may follow "
        "them)",
        "config.dat line 3: THREADS \"five\" has no digits: read as 0",
        "config.dat line 1: TIME is 3, less than one 200 ms sample: no dump will ever be asked "
        "for"}},
      {"TIME 3000ms\nCPU 150\n" + ok,
       echoOk + "CPU        = 150 \nTIME       = 3000 \n",
       "",
       {"config.dat line 2: CPU 150 is above 100%, which the usage never reaches: no dump will "
        "ever be asked for"}},
      {"TIME 100\nCPU 5\n" + ok,
       echoOk + "CPU        = 5 \nTIME       = 100 \n",
       "",
       {"config.dat line 1: TIME is 100, less than one 200 ms sample: no dump will ever be asked "
        "for"}},
      {"TIME 600\nPARAMETERS  -Xmx64m -cp classes Service\n",
       "PARAMETERS = -Xmx64m -cp classes Service\n \nCPU        = 0 \nTIME       = 600 \n",
       "",
       {"config.dat line 2: the PARAMETERS text starts with \"-Xmx64m\", which is run as the "
        "program's name: was java left out? The first word is the program, the options follow "
        "it"}},
      {"TIME 600\n", "PARAMETERS =  \nCPU        = 0 \nTIME       = 600 \n", "", {kNoParameters}},
      {"TIME 600\nPAUSE 2s\nSAMPLES some\nLIFETIME always\n" + ok,
       echoOk + "CPU        = 0 \nTIME       = 600 \n",
       "LIFETIME   = forever \nPAUSE      = 2 \nSAMPLES    = every \n",
       {"config.dat line 2: PAUSE \"2s\" has \"s\" after its digits: read as 2 (only ms may follow "
        "them)",
        "config.dat line 3: SAMPLES \"some\" is none of every, high or none: every is used",
        "config.dat line 4: LIFETIME \"always\" is neither jvm nor forever: forever is used"}},
      {"TIME 600\nSAMPLES none\nPAUSE 5000ms\nLIFETIME jvm\nTHREADS 2\n" + ok,
       echoOk + "CPU        = 0 \nTIME       = 600 \n",
       "THREADS    = 2 \nLIFETIME   = jvm \nPAUSE      = 5000 \nSAMPLES    = none \n",
       {}},
      {"TIME 600\nSAMPLES high\nLIFETIME forever\n" + ok,
       echoOk + "CPU        = 0 \nTIME       = 600 \n",
       "LIFETIME   = forever \nSAMPLES    = high \n",
       {}},
      {"TIME 600\nBREAK Attach\nSAMPLES high\n" + ok,
       echoOk + "CPU        = 0 \nTIME       = 600 \n",
       "SAMPLES    = high \nBREAK      = signal \n",
       {"config.dat line 2: BREAK \"Attach\" is neither signal nor attach: signal is used"}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    fresh.files["./config.dat"] = c.config;
    fresh.environment["JAVA_HOME"] = "/jdk";
    // The JVM ends at once where the watchdog lives with it.
    fresh.reaped = {0};
    EXPECT_EQ(RunWatchdog(fresh, 0), 0) << c.config;
    EXPECT_EQ(fresh.output, "COMMAND    = /jdk/bin/java \n" + c.echo + c.extra + "\n\n")
        << c.config;
    // The full list in its order is compared, so the cases with an empty one also prove that good
    // settings raise no warning.
    EXPECT_EQ(fresh.EventsOf("warn"), c.warnings) << c.config;
  }
}

}  // namespace

// The options of the command line, through the whole start-up.
class OptionsTest : public testing::Test {
 protected:
  // Also called by hand in the middle of tests, after the platform was cleared. The call is
  // virtual, so in AllOptionTest it brings back the running JVM as well.
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    platform.environment["JAVA_HOME"] = "/jdk";
    platform.readings = {platform::CpuTimes{10, 20, 30}};
  }
  // Takes the words after the program's name, as the command line reader does, and allows no
  // samples. It works on the fixture's platform; a test with a platform of its own has to call
  // RunWatchdog directly.
  int Run(const std::vector<std::string_view>& arguments) {
    return RunWatchdog(platform, ReadCommandLine(arguments), 0);
  }
  // The echo of CPU 70, TIME 600 and PARAMETERS java Main with JAVA_HOME /jdk. The tests that
  // expect it use files with exactly these settings.
  static constexpr const char* kEcho =
      "COMMAND    = /jdk/bin/java \nPARAMETERS = java Main\n \nCPU        = 70 \n"
      "TIME       = 600 \n\n\n";
  platform::FakePlatform platform;
};

TEST_F(OptionsTest, AReadOnlyFileIsRefusedByDefaultAndReadThroughAnOption) {
  const std::string settings = "CPU 70\nTIME 600\nPARAMETERS  java Main\n";
  struct Case {
    std::vector<std::string_view> arguments;
    std::string path;
    int status;
    std::string output;
    std::vector<std::string> told;
  };
  // The second case shows that a word which is no option does not change the way the file is
  // opened. The last three cover both spellings of the option and both ways to give its value.
  const Case cases[] = {
      // The default invocation opens ./config.dat for update, as it always did;
      // one it cannot open ends it with status 1.
      {{}, "./config.dat", 1, "", {"message:Could not open config.dat file."}},
      {{"other"}, "./config.dat", 1, "", {"message:Could not open config.dat file."}},
      // Through an option it is opened for reading only.
      {{"--config", "./config.dat"}, "./config.dat", 0, kEcho, {}},
      {{"-c", "/etc/w/settings"}, "/etc/w/settings", 0, kEcho, {}},
      {{"--config=/etc/w/settings"}, "/etc/w/settings", 0, kEcho, {}},
  };
  for (const Case& c : cases) {
    // The order matters: clearing also empties the environment, and SetUp then puts JAVA_HOME and
    // the reading back. The other way round, COMMAND would show (null).
    platform = {};
    SetUp();
    platform.files[c.path] = settings;
    platform.readOnlyFiles.insert(c.path);
    EXPECT_EQ(Run(c.arguments), c.status) << c.path;
    EXPECT_EQ(platform.output, c.output) << c.path;
    std::vector<std::string> told;
    // Messages and warnings are gathered into one list with their kind in front, so a failure told
    // in the wrong way, as a warning in place of a message, is noticed.
    for (const std::string& event : platform.events)
      if (event.starts_with("message:") || event.starts_with("warn:")) told.push_back(event);
    EXPECT_EQ(told, c.told) << c.path;
    // Started only after the echo.
    EXPECT_EQ(platform.EventsOf("launch").size(), c.output.empty() ? 0u : 1u) << c.path;
  }
}

TEST_F(OptionsTest, WithoutAnOptionAWritableConfigDatStillRuns) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nPARAMETERS  java Main\n";
  // Without a known option among them the words are passed over, even -x, which looks like one.
  // Next to a known option an unknown one is a usage error.
  EXPECT_EQ(Run({"anything", "-x"}), 0);
  EXPECT_EQ(platform.output, kEcho);
  // No open-read event means the file was opened for update, the way a run without options does
  // it.
  EXPECT_TRUE(platform.EventsOf("open-read").empty());
  EXPECT_EQ(platform.EventsOf("launch").size(), 1u);
}

TEST_F(OptionsTest, ASettingsFileThatCannotBeReadIsToldWithItsPathAndEndsWith1) {
  // Three ways to fail: the file is not there, the path is a folder, or the file opens and then
  // breaks off while being read. The second case shows that --check alone keeps the default path
  // but tells the failure as a warning.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"-c", "missing.dat"}, "missing.dat: No such file or directory"},
      {{"--check"}, "./config.dat: No such file or directory"},
      {{"-c", "dumps", "--check"}, "dumps: Is a directory"},
      {{"-c", "broken.dat"}, "broken.dat: Input/output error"},
  };
  for (const auto& [arguments, why] : cases) {
    platform = {};
    SetUp();
    // Naming the key is enough: the map creates an empty entry, and with it the folder exists.
    platform.folders["dumps"];
    platform.files["broken.dat"] = "CPU 70\nTIME 600\n";
    // Makes the reading fail partway through a file that does exist. What was read up to then must
    // not be used, so nothing is echoed or launched.
    platform.readErrorAfter = 4;
    EXPECT_EQ(Run(arguments), 1) << why;
    EXPECT_EQ(platform.EventsOf("warn"),
              std::vector<std::string>{"the settings cannot be read: " + why});
    EXPECT_EQ(platform.output, "");
    EXPECT_TRUE(platform.EventsOf("launch").empty());
  }
}

// The warnings about the whole file name the file an option gave, as those
// about its lines do; by default they name config.dat, as always.
TEST_F(OptionsTest, TheWarningsAboutTheWholeFileNameTheFileRead) {
  // CPU 70 and a newline with a zero byte after each character. The length is given because the
  // text would otherwise end at the first zero. The escapes before the digits are written with
  // three octal digits, the most an escape can take, so the 7 and the 0 after them stay characters
  // of their own.
  const std::string utf16("C\0P\0U\0 \0007\0000\0\n\0", 14);
  for (const std::string_view path : {"./config.dat", "/etc/w/s.dat"}) {
    // A run without options says config.dat, without the ./ of the path it opens. Once an option
    // is given, the path is named as it stands, ./config.dat included.
    const std::string name = path == "./config.dat" ? "config.dat" : std::string(path);
    const std::vector<std::string_view> arguments = path == "./config.dat"
                                                        ? std::vector<std::string_view>{}
                                                        : std::vector<std::string_view>{"-c", path};
    platform = {};
    SetUp();
    platform.files[std::string(path)] = "CPU 70\n";
    EXPECT_EQ(Run(arguments), 0) << path;
    EXPECT_EQ(platform.EventsOf("warn"),
              (std::vector<std::string>{
                  name + " has no TIME line, so TIME is 0, less than one 200 ms sample: no dump "
                         "will ever be asked for",
                  name + " has no PARAMETERS line: no JVM will be started"}))
        << path;
    platform = {};
    SetUp();
    platform.files[std::string(path)] = utf16;
    // Still status 0, as the file could be read. This one warning replaces those about the absent
    // TIME and PARAMETERS lines, which would hide the real cause.
    EXPECT_EQ(Run(arguments), 0) << path;
    EXPECT_EQ(
        platform.EventsOf("warn"),
        std::vector<std::string>{name + " is saved as UTF-16, which reads as no settings at all: "
                                        "save it as ANSI or UTF-8"})
        << path;
  }
}

TEST_F(OptionsTest, AUsageErrorIsToldWithTheShortUsageAndEndsWith2) {
  // The file exists, so the absence of an open below shows that the command line is judged first
  // and not that there was nothing to open.
  platform.files["./config.dat"] = "CPU 70\n";
  EXPECT_EQ(Run({"--check", "--bogus"}), kUsageError);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{"unknown option --bogus"});
  // The reason goes out as a warning and the short usage to the error output; the normal output
  // stays empty even though --check was also given.
  EXPECT_EQ(platform.errors, kShortUsage);
  EXPECT_EQ(platform.output, "");
  EXPECT_TRUE(platform.EventsOf("open-read").empty());
  EXPECT_TRUE(platform.EventsOf("launch").empty());
}

TEST_F(OptionsTest, CheckEchoesWarnsChecksAndStartsNothing) {
  platform.files["s.dat"] =
      "CPU 70\nTIME 600\nPARAMETERS  java Main\nDUMPS d\nKEEP 0\nSCOPE Container\n";
  platform.cannotRun["/jdk/bin/java"] = "No such file or directory";
  // The problems do not stop the check at the first one: it tells what it finds, ends with the
  // verdict line and turns it into status 1.
  EXPECT_EQ(Run({"--check", "-c", "s.dat"}), 1);
  EXPECT_EQ(platform.output,
            "COMMAND    = /jdk/bin/java \nPARAMETERS = java Main\n \nCPU        = 70 \n"
            "TIME       = 600 \nSCOPE      = machine \nDUMPS      = d \nKEEP       = 0 \n\n\n"
            "s.dat: the settings are not ready\n");
  // The count says 1 although two warnings stand above it: SCOPE Container does not do what it
  // seems to, while KEEP 0 does exactly what it says and is told as advice. Reasons that make the
  // settings unusable start with "not ready".
  const std::vector<std::string> told = {
      "s.dat line 6: SCOPE \"Container\" is none of machine, container, process or thread: "
      "machine is used",
      "KEEP 0: every thread dump is kept, so the DUMPS folder can grow without bound",
      "not ready: s.dat: 1 warning above, of settings that do not do what they seem to",
      "not ready: the launcher cannot be run: /jdk/bin/java: No such file or directory"};
  EXPECT_EQ(platform.EventsOf("warn"), told);
  EXPECT_TRUE(platform.EventsOf("launch").empty());
  EXPECT_EQ(platform.EventsOf("sleep").size(), 0u);
  // With DUMPS a run catches the stop signals; a check runs nothing to live with.
  EXPECT_FALSE(platform.stopSignalsCaught);
}

// KEEP 0 keeps every file: the folder can grow without bound only where no
// KEEPBYTES bound is in force; with one, --check says the bound instead.
TEST_F(OptionsTest, KeepZeroWarnsOfAnUnboundedFolderOnlyWithoutABound) {
  const std::string unbounded =
      "KEEP 0: every thread dump is kept, so the DUMPS folder can grow without bound";
  const std::string bound =
      "DUMPS: the dump files are kept within 100m (KEEPBYTES), the oldest breaks removed first\n";
  struct Case {
    std::string lines;
    std::vector<std::string> told;
    bool boundShown;
  };
  // KEEP 0 and a negative KEEP both keep every file, and the warning repeats the number given.
  // KEEPBYTES 0 is no bound, so the warning stays; 100m is one, so the bound is shown instead. The
  // last case shows that the bound is told with a normal KEEP too.
  const Case cases[] = {
      {"KEEP 0\n", {unbounded}, false},
      {"KEEP -1\n",
       {"KEEP -1: every thread dump is kept, so the DUMPS folder can grow without bound"},
       false},
      {"KEEP 0\nKEEPBYTES 0\n", {unbounded}, false},
      {"KEEP 0\nKEEPBYTES 100m\n", {}, true},
      {"KEEP 5\nKEEPBYTES 100m\n", {}, true},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    // Copied from the fixture, so the fresh platform has the same JAVA_HOME and reading that SetUp
    // gave the other one.
    fresh.environment = platform.environment;
    fresh.readings = platform.readings;
    fresh.files["s.dat"] = "CPU 70\nTIME 600\nPARAMETERS  java Main\nDUMPS d\n" + c.lines;
    // Status 0 in each case: an unbounded folder is worth telling but does not make the settings
    // unready.
    EXPECT_EQ(RunWatchdog(fresh, ReadCommandLine({"--check", "-c", "s.dat"}), 0), 0) << c.lines;
    EXPECT_EQ(fresh.EventsOf("warn"), c.told) << c.lines;
    EXPECT_EQ(fresh.output.find(bound) != std::string::npos, c.boundShown) << fresh.output;
  }
}

TEST_F(OptionsTest, TheWarningsNameTheFileTheOptionGaveAndMakeItNotReady) {
  platform.files["/etc/w/s.dat"] = "CPU 70\nTIEM 600\n";
  EXPECT_EQ(Run({"--check", "-c", "/etc/w/s.dat"}), 1);
  // The misspelt TIME has two effects, an unknown key and a missing TIME, and both are told. With
  // the missing PARAMETERS line that makes the 3 of the verdict. The words "no key of config.dat"
  // stay the same whatever file was read.
  const std::vector<std::string> told = {
      "/etc/w/s.dat line 2: \"TIEM\" is no key of config.dat and is ignored: did you mean TIME?",
      "/etc/w/s.dat has no TIME line, so TIME is 0, less than one 200 ms sample: no dump will "
      "ever be asked for",
      "/etc/w/s.dat has no PARAMETERS line: no JVM will be started",
      "not ready: /etc/w/s.dat: 3 warnings above, of settings that do not do what they seem to"};
  EXPECT_EQ(platform.EventsOf("warn"), told);
  EXPECT_TRUE(platform.output.ends_with("/etc/w/s.dat: the settings are not ready\n"));
}

TEST_F(OptionsTest, TheVerdictCountsTheWarningsNotShownToo) {
  std::string file = "CPU 70\nTIME 600\nPARAMETERS  java Main\n";
  for (int i = 0; i < 25; ++i) file += "TIEM 600\n";
  platform.files["s.dat"] = file;
  EXPECT_EQ(Run({"--check", "-c", "s.dat"}), 1);
  const std::vector<std::string> told = platform.EventsOf("warn");
  // 20 warnings are shown, then one that sums up the rest, then the verdict: 22 in all.
  ASSERT_EQ(told.size(), 22u);
  EXPECT_EQ(told[19],
            "s.dat line 23: \"TIEM\" is no key of config.dat and is ignored: did you mean TIME?");
  EXPECT_EQ(told[20], "s.dat has 5 more warnings, not shown: 5 unknown keys");
  // The verdict counts the 20 shown and the 5 summed up, so cutting the list does not make the
  // file look better than it is.
  EXPECT_EQ(told[21],
            "not ready: s.dat: 25 warnings above, of settings that do not do what they seem to");
}

TEST_F(OptionsTest, CheckOnReadySettingsEndsWith0) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nPARAMETERS  java Main\n";
  // A check has to work on a file that may only be read, since --check is an option and opens it
  // for reading.
  platform.readOnlyFiles.insert("./config.dat");
  EXPECT_EQ(Run({"--check"}), 0);
  EXPECT_EQ(platform.output, std::string(kEcho) + "./config.dat: the settings are ready\n");
  EXPECT_TRUE(platform.EventsOf("warn").empty());
  // The launcher is asked about once and by its full path, but not started.
  EXPECT_EQ(platform.EventsOf("can-run"), std::vector<std::string>{"/jdk/bin/java"});
  EXPECT_TRUE(platform.EventsOf("launch").empty());
}

namespace {

// --all through the whole start-up: the usage errors, the defaults, the
// refusal of SCOPE machine, JVMS, and what --check tells of the JVMs.
class AllOptionTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // One scan that finds one JVM, process 301.
    platform.jvmScans = {{301}};
    // Arguments are separated by zero bytes, so the length is given: 5 for java, 5 for -jar and 14
    // for the path, each with its zero, make 24. The warnings name this JVM shop.jar, the last
    // part of that path.
    platform.watchedStates[301].commandLine = std::string("java\0-jar\0/srv/shop.jar\0", 24);
  }
  // The PARAMETERS value is empty because a file for --all needs no such line. Values that --all
  // sets by default are not shown in the echo.
  static constexpr const char* kAllEcho =
      "COMMAND    = /jdk/bin/java \nPARAMETERS =  \nCPU        = 70 \nTIME       = 600 \n\n\n";
  // The default is in milliseconds, 60000 of them being the 60 s named at the end. The pause
  // counts for one JVM and does not hold back breaks of the others.
  static constexpr const char* kPauseLine =
      "PAUSE 60000, the default with --all: after a break of a JVM, no other break of that JVM "
      "for 60 s";
};

TEST_F(AllOptionTest, WhereTheSystemHasNoSearchItIsAUsageError) {
  // The file is good, so the refusal rests on the platform alone, and it comes before the file is
  // opened.
  platform.jvmSearchAvailable = false;
  platform.files["./config.dat"] = "CPU 70\nTIME 600\n";
  EXPECT_EQ(Run({"--all", "--check"}), kUsageError);
  EXPECT_EQ(
      platform.EventsOf("warn"),
      std::vector<std::string>{"--all is not available: this system has no search for every JVM"});
  EXPECT_EQ(platform.output, "");
  // No short usage here, unlike with a wrong combination of options: the command line is well
  // formed, and the system is what cannot do it.
  EXPECT_EQ(platform.errors, "");
  EXPECT_TRUE(platform.EventsOf("open-read").empty());
}

TEST_F(AllOptionTest, WithPidItIsAUsageErrorBeforeAnythingIsHeld) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\n";
  EXPECT_EQ(Run({"--all", "--pid", "12"}), kUsageError);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "--pid and --all cannot be given together: --all watches every JVM"});
  EXPECT_EQ(platform.errors, kShortUsage);
  // Process 12 must not have been taken hold of, since the combination is refused while the
  // command line is judged.
  EXPECT_TRUE(platform.EventsOf("watch").empty());
  EXPECT_TRUE(platform.EventsOf("open-read").empty());
}

TEST_F(AllOptionTest, CheckListsTheJvmsWithTheDefaultsAndLooksForNoLauncher) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\n";
  EXPECT_EQ(Run({"--all", "--check"}), 0);
  // The defaults are not echoed; no PARAMETERS line is asked for.
  EXPECT_EQ(platform.output, std::string(kAllEcho) + "./config.dat: the settings are ready\n");
  // PAUSE's default is told, as the echo does not show it.
  EXPECT_EQ(
      platform.EventsOf("warn"),
      (std::vector<std::string>{std::string("--all: ") + kPauseLine,
                                "--all: JVM 301 shop.jar: watched, measured by SCOPE process"}));
  // With --all no JVM is launched, so the launcher is not looked for and a machine without one can
  // still be ready.
  EXPECT_TRUE(platform.EventsOf("can-run").empty());
  EXPECT_TRUE(platform.EventsOf("launch").empty());
  // BREAK attach by default: where there is no such way, that is told.
  platform = {};
  SetUp();
  platform.attachAvailable = false;
  platform.files["./config.dat"] = "CPU 70\nTIME 600\n";
  EXPECT_EQ(Run({"--all", "--check"}), 0);
  // Attach is the default with --all, so its absence is told although the file has no BREAK line.
  // It comes first, ahead of the PAUSE line, and does not make the settings unready.
  EXPECT_EQ(platform.EventsOf("warn").front(), AttachUnavailableWarning("no attach here"));
  // A BREAK given is kept.
  platform = {};
  SetUp();
  platform.attachAvailable = false;
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nBREAK signal\n";
  EXPECT_EQ(Run({"--all", "--check"}), 0);
  // The two are the PAUSE line and JVM 301. A third would mean that attach was chosen over the
  // BREAK signal in the file.
  EXPECT_EQ(platform.EventsOf("warn").size(), 2u);
  EXPECT_EQ(platform.EventsOf("warn").front(), std::string("--all: ") + kPauseLine);
}

TEST_F(AllOptionTest, ScopeMachineIsRefusedAndAnUnknownScopeIsProcess) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE machine\n";
  EXPECT_EQ(Run({"--all", "--check"}), 1);
  const std::string refusal =
      "SCOPE machine cannot be used with --all: it would break every JVM whenever the machine "
      "is busy; use SCOPE process, thread or container";
  // The refusal stands alone: neither the PAUSE default nor a list of JVMs is told for settings
  // that cannot be used.
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{"not ready: " + refusal});
  EXPECT_TRUE(platform.output.ends_with("./config.dat: the settings are not ready\n"));
  // A run is refused with the same reason, after the echo; nothing starts.
  platform = {};
  SetUp();
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE machine\n";
  EXPECT_EQ(Run({"--all"}), 1);
  // The same reason as in the check, without "not ready" in front, as a run gives no verdict.
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{refusal});
  EXPECT_EQ(platform.output,
            "COMMAND    = /jdk/bin/java \nPARAMETERS =  \nCPU        = 70 \n"
            "TIME       = 600 \nSCOPE      = machine \n\n\n");
  EXPECT_TRUE(platform.EventsOf("launch").empty());
  EXPECT_TRUE(platform.EventsOf("sleep").empty());
  // An unknown word falls back to process with --all, to machine without.
  platform = {};
  SetUp();
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE node\n";
  // Status 1 although a usable scope was found: the word in the file does not do what it seems to,
  // and that counts against the settings.
  EXPECT_EQ(Run({"--all", "--check"}), 1);
  EXPECT_EQ(platform.EventsOf("warn").front(),
            "./config.dat line 3: SCOPE \"node\" is none of machine, container, process or "
            "thread: process is used");
  EXPECT_NE(platform.output.find("SCOPE      = process \n"), std::string::npos);
  platform = {};
  SetUp();
  // The same word without --all, so the default scope depends on the mode. A PARAMETERS line is
  // added because this mode launches its JVM.
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE node\nPARAMETERS  java Main\n";
  EXPECT_EQ(Run({"--check"}), 1);
  EXPECT_NE(platform.output.find("SCOPE      = machine \n"), std::string::npos);
}

TEST_F(AllOptionTest, JvmsIsEchoedWhenGivenAndIgnoredWithoutAll) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nJVMS *cart*\n";
  // A pattern that fits none of the running JVMs is no fault, so the status stays 0; shop.jar is
  // listed as left out, which shows why it would not be watched.
  EXPECT_EQ(Run({"--all", "--check"}), 0);
  EXPECT_EQ(platform.output,
            "COMMAND    = /jdk/bin/java \nPARAMETERS =  \nCPU        = 70 \n"
            "TIME       = 600 \nJVMS       = *cart* \n\n\n"
            "./config.dat: the settings are ready\n");
  EXPECT_EQ(platform.EventsOf("warn"),
            (std::vector<std::string>{std::string("--all: ") + kPauseLine,
                                      "--all: JVM 301 shop.jar: left out by JVMS"}));
  platform = {};
  SetUp();
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nPARAMETERS  java Main\nJVMS *cart*\n";
  // Without --all the key has no effect and is told as such, but the settings still count as
  // ready, and no scan for JVMs is made.
  EXPECT_EQ(Run({"--check"}), 0);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{kJvmsWithoutAll});
  EXPECT_TRUE(platform.EventsOf("jvm-scan").empty());
}

TEST_F(AllOptionTest, ParametersAreToldAsNotUsed) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nPARAMETERS  java Main\n";
  // A leftover PARAMETERS line does not make the settings unready, so one file can serve both
  // modes.
  EXPECT_EQ(Run({"--all", "--check"}), 0);
  const std::vector<std::string> told = platform.EventsOf("warn");
  // Checked before front is used, which needs a list that is not empty. The notice comes first,
  // before the default PAUSE and the JVMs.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(),
            "every JVM is watched (--all): the PARAMETERS line is not used, and no JVM is "
            "started");
}

}  // namespace
