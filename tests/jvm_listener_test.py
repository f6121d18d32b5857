"""A plain break (BREAK signal, DUMPS) that meets the start of the JVM's attach
listener, with a real JVM the watchdog starts: while the listener is down, a
SIGQUIT that finds a trigger file .attach_pid<pid> (as the first jcmd, or
another watchdog's BREAK attach, writes it) starts the listener and prints no
dump. The watchdog sends that break again, and the breaks go on. Runs on
Debian's JDK and, where the machine has one under /usr/lib/jvm, on a newer
JDK too."""

import os
import re
import stat
import unittest

from jvm_test import OnOneJdk, on_each_jdk
from watchdog_run import WatchdogRun, read, remove_socket, wait_until

NOTE = b"jvm-watchdog: the JVM's attach listener started as a break went out"
NO_DUMP = b"the JVM printed no thread dump within 10 s of a break"


class ListenerCases(OnOneJdk):
    classes_prefix = "watchdog-listener-classes-"

    def test_a_break_the_listeners_start_took_is_sent_again(self):
        config = (f"TIME 1000\nCPU 0\nPAUSE 2000\nBREAK signal\nDUMPS dumps\n"
                  f"PARAMETERS  java -Xmx64m -cp {self.classes} DumpTarget\n")
        with WatchdogRun(config, java_home=self.home) as run:
            out = run.wait_for(lambda o: re.search(rb"dump-target: pid (\d+)\n", o), 90)
            pid = int(re.search(rb"dump-target: pid (\d+)\n", out).group(1))
            self.addCleanup(remove_socket, pid)
            folder = os.path.join(run.folder, "dumps")

            def saved():
                return sorted(n for n in os.listdir(folder)
                              if re.fullmatch(r"threaddump-.*\.txt", n)) if os.path.isdir(folder) else []
            wait_until(lambda: saved(), "the first dump", 90)
            # Another process's trigger in the JVM's folder, and no SIGQUIT of
            # its own: the watchdog's next break starts the listener.
            trigger = os.path.join(run.folder, f".attach_pid{pid}")
            open(trigger, "w").close()
            self.addCleanup(lambda: os.path.exists(trigger) and os.unlink(trigger))
            socket = f"/tmp/.java_pid{pid}"
            wait_until(lambda: os.path.exists(socket) and stat.S_ISSOCK(os.lstat(socket).st_mode),
                       "the listener's start by a break", 60)
            os.unlink(trigger)
            before = len(saved())
            # The break the listener's start took brings its dump all the
            # same, and the next break goes out after it.
            wait_until(lambda: len(saved()) >= before + 2, "two more dumps", 60)
            later = [read(os.path.join(folder, name)) for name in saved()[before - 1:]]
            err = run.stderr()
        self.assertEqual(err.count(NOTE), 1, err)
        self.assertNotIn(NO_DUMP, err)
        breaks = [int(re.search(rb"^# Break (\d+) of this run", text, re.M).group(1))
                  for text in later]
        # Each of the breaks from the one before the listener's start on
        # has its dump, in turn, none of them late.
        self.assertEqual(breaks, list(range(breaks[0], breaks[0] + len(breaks))), breaks)
        for text in later:
            self.assertNotIn(b"# It came late", text)


ListenerDebianJdkTest, ListenerNewerJdkTest = on_each_jdk(
    ListenerCases, "ListenerDebianJdkTest", "ListenerNewerJdkTest")


if __name__ == "__main__":
    unittest.main()
