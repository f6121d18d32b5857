/*
 * Answers a command line that asks just for the help text or the version, and holds that help text
 * as one constant. The argument list is compared with the known words, and on a match the answer
 * goes to the console and the exit status 0 comes back. Anything else yields an empty optional
 * with nothing printed, so the caller can tell "answered, end now" from "not mine, carry on". No
 * state is kept between calls, and neither settings nor a JVM are touched on the way.
 */
#include "watchdog/flags.h"

#include <string>

#include "platform/console.h"

// Adjacent literals join into one string with nothing between them, so each line has to carry its
// own \n; without it, two lines of the help would run together. The column layout is made of plain
// spaces, and a continued description has to be indented by hand to stay under its first line. The
// figures in it, such as the 200 ms samples, the KEEP default of 50 or the exit statuses, are
// fixed text: nothing here derives them from the code that uses them, so a change there needs the
// same change here.
const char* const kUsage =
    "Usage: jvm-watchdog [-c FILE | --config FILE] [--check] [--pid PID | --all]\n"
    "       jvm-watchdog --help | --version\n"
    "\n"
    "Starts $JAVA_HOME/bin/java with the command line that config.dat gives, as a process\n"
    "group of its own on this console, prints the CPU usage every 200 ms, and when the\n"
    "usage has stayed at or above a threshold for a time window has the JVM print all its\n"
    "threads (SIGQUIT on Linux, the console break on Windows). Runs until it is ended\n"
    "(Ctrl+C); the JVM outlives it. With DUMPS the JVM's output passes through the\n"
    "watchdog and the two end together, as they do with LIFETIME jvm. There a second\n"
    "stop of the same kind (Ctrl+C again) kills the JVM's process group (SIGKILL) and\n"
    "the watchdog ends with status 137 (128 + 9); on Windows a second Ctrl+C or\n"
    "Ctrl+Break ends the JVM and the watchdog.\n"
    "\n"
    "Options (without them, arguments are ignored):\n"
    "  -c, --config FILE  read the settings from FILE, for reading only, instead of\n"
    "                     config.dat (which the watchdog opens for reading and writing);\n"
    "                     a pipe or a FIFO will do, a device is refused\n"
    "  --check            read the settings, echo them with their warnings, check that\n"
    "                     the launcher can be run, the DUMPS folder written (one\n"
    "                     that is missing: whether it could be made; it is not), the\n"
    "                     METRICS file's folder written and the SCOPE read; say\n"
    "                     whether they are ready, start nothing\n"
    "  --pid PID          watch the running process PID instead of starting a JVM:\n"
    "                     its breaks go to it alone, the watchdog ends when it ends;\n"
    "                     PARAMETERS and JAVA_HOME are not used (Linux only)\n"
    "  --all              watch every JVM this machine runs (each process that maps a\n"
    "                     libjvm.so), each with its own rule, found again every 10 s;\n"
    "                     SCOPE process, BREAK attach and SAMPLES high unless given;\n"
    "                     SCOPE machine is refused; with --check, list the JVMs\n"
    "                     found and what each would be measured by (Linux only)\n"
    "\n"
    "Settings: config.dat in the current folder, a key and its value on each line.\n"
    "Keys are written in capitals; other lines are ignored.\n"
    "  TIME n             the time window in milliseconds, counted in 200 ms samples\n"
    "  CPU n              the threshold in percent\n"
    "  PARAMETERS  text   the JVM's command line: the key, two spaces, then the text\n"
    "  URL word           a word appended to the command line\n"
    "  THREADS n          list the JVM's n busiest threads before each dump\n"
    "  SCOPE s            what busy means: machine (default), container, process or\n"
    "                     thread (the JVM's busiest thread against one processor;\n"
    "                     every thread counts, its compiler and GC threads too)\n"
    "  DUMPS folder       save each thread dump in a file of its own in this folder,\n"
    "                     and with THREADS print the busiest threads' stacks after it;\n"
    "                     no break goes out while the last one's dump has not begun\n"
    "  KEEP n             how many dump files the folder keeps, the newest written\n"
    "                     (50; 0 or less: all)\n"
    "  LIFETIME l         jvm: end with the JVM, passing on its status and the stop\n"
    "                     signals; forever (default): sample on after it\n"
    "  PAUSE n            after a break, no further break for n milliseconds\n"
    "  SAMPLES s          which sample lines are printed: every (default), high (at\n"
    "                     or above the threshold) or none\n"
    "  BREAK b            how a dump is asked for: signal (default: SIGQUIT, the\n"
    "                     console break on Windows) or attach (Linux: the JVM's\n"
    "                     attach socket, which gives the dump to the watchdog, so\n"
    "                     it is saved or printed by the watchdog, not in the\n"
    "                     JVM's own output; root or the JVM's user; a JVM that\n"
    "                     cannot be asked so is told once and sent SIGQUIT)\n"
    "  WARMUP n           no break while the JVM is younger than n milliseconds\n"
    "  METRICS file       write the usage, threshold, breaks and dumps to this file\n"
    "                     for Prometheus (node_exporter's textfile collector), at\n"
    "                     the start and every 10 s; removed when the watchdog ends\n"
    "  JVMS pattern       with --all, watch only the JVMs whose command line, main,\n"
    "                     container id or pod (namespace/name) the pattern matches\n"
    "                     as a whole (* any run of characters, ? one)\n"
    "  PROFILE n          with DUMPS: each break takes n dumps in all (2 to 100),\n"
    "                     500 ms apart, and saves their profile beside them: folded\n"
    "                     stacks, a flame graph and a summary (use BREAK attach)\n"
    "JAVA_HOME is read from the environment, not from config.dat.\n"
    "\n"
    "Exit status:\n"
    "  0    ended normally; after --help or --version; --check found the settings\n"
    "       ready\n"
    "  1    config.dat, or the settings file of an option, cannot be opened or read;\n"
    "       --check found the settings not ready; the program cannot start up;\n"
    "       SCOPE machine with --all\n"
    "  2    a usage error on the command line (also --pid and --all on Windows)\n"
    "  3    the process that --pid names cannot be watched\n"
    "  127  the JVM cannot be started, where the watchdog ends with its JVM\n"
    "  otherwise the JVM's own status (128 + the signal's number when a signal ended\n"
    "       it), where the watchdog ends with its JVM (as a container's first process,\n"
    "       with DUMPS or with LIFETIME jvm); else it runs until it is ended\n"
    "\n"
    "More: man jvm-watchdog, and the README.\n";

// The result has two layers: whether the call was answered, and with which exit status. An
// answered call holds 0, which still counts as a value, so a caller has to test whether the
// optional is filled and not whether the number is nonzero. For {"--version"} it holds 0; for
// {"--all"} or an empty list it is empty. The arguments are read during the call and not kept.
std::optional<int> AnswerFlag(platform::Console& console,
                              const std::vector<std::string_view>& arguments) {
  // This test also guards the arguments[0] below, which would be out of bounds on an empty list.
  // With two or more arguments nothing is answered, even if one is a help flag: {"--check",
  // "--help"} returns empty.
  if (arguments.size() != 1) return std::nullopt;
  // The comparison is exact and case-sensitive, so "--Help" or "--help=all" does not match. The
  // short form gives the same text and status as the long one.
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    console.Print(kUsage);
    return 0;
  }
  if (arguments[0] == "--version") {
    // Starting from a std::string makes each + a concatenation; two plain literals cannot be added
    // with +. The newline is added here, as the usage text already ends with its own.
    console.Print(std::string("jvm-watchdog ") + WATCHDOG_VERSION + "\n");
    return 0;
  }
  // A single argument that is none of these words, a valid option such as "--check" as well as an
  // unknown one, ends here without a message; this function does not judge whether it is an error.
  return std::nullopt;
}
