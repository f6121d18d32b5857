"""Black-box tests of METRICS: the file the watchdog writes for Prometheus,
read while the watchdog runs with the stand-in JVM, parsed with
prometheus_client's parser, checked by `promtool check metrics`, and served
by node_exporter's textfile collector. The tools are Debian's packages
(python3-prometheus-client, prometheus, prometheus-node-exporter); a test
whose tool is absent is skipped, saying so."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.request

from dumps_test import FIXTURE, DumpsRun, config
from watchdog_run import RUNNER, WATCHDOG, WINDOWS, WatchdogRun, read, wait_until

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # the package is absent: the tests that need it are skipped
    text_string_to_metric_families = None

posix_only = unittest.skipIf(WINDOWS, "POSIX behaviour")
needs_parser = unittest.skipIf(text_string_to_metric_families is None,
                               "python3-prometheus-client is not installed")
PROMTOOL = shutil.which("promtool")
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")


def version():
    """The watchdog's version, as --version says it."""
    out = subprocess.run(RUNNER + [WATCHDOG, "--version"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True, timeout=120).stdout
    return re.match(rb"jvm-watchdog (\S+)", out).group(1).decode()


def samples(text):
    """The file's samples: (name, labels as sorted tuple pairs) to value."""
    found = {}
    for family in text_string_to_metric_families(text.decode()):
        for sample in family.samples:
            found[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return found


def jvm(pid, **more):
    return tuple(sorted({"pid": str(pid), "container": "", **more}.items()))


class MetricsRun(DumpsRun):
    """A run with DUMPS, METRICS and the stand-in, which prints a dump after
    each break (on Windows, where Wine delivers no break, every second)."""

    def __init__(self, *lines):
        env = {"STAND_IN_DUMP": "dump.txt", "STAND_IN_SECONDS": "600"}
        if WINDOWS:
            env["STAND_IN_DUMP_EVERY"] = "1"
        super().__init__(config("PARAMETERS  java", "DUMPS dumps", *lines), env=env)
        with open(FIXTURE, "rb") as f:
            self.write_file("dump.txt", f.read())
        self.metrics_folder = os.path.join(self.folder, "metrics")
        os.mkdir(self.metrics_folder)
        self.metrics = os.path.join(self.metrics_folder, "jvm.prom")

    def stand_in_pid(self):
        return int(re.search(rb"stand-in: pid (\d+)", self.wait_for_log(b"ready")).group(1))

    def wait_for_metrics(self, predicate, what, timeout=90.0):
        """Waits until the file's samples satisfy predicate; returns the
        file's bytes then."""
        def holds():
            text = read(self.metrics)
            return text if text and predicate(samples(text)) else None
        return wait_until(holds, what, timeout)


@needs_parser
class MetricsFileTest(unittest.TestCase):
    def test_the_file_names_the_jvm_counts_its_breaks_and_dumps_and_goes_at_the_end(self):
        with MetricsRun("CPU 0", "TIME 200", "PAUSE 1000", "METRICS metrics/jvm.prom") as run:
            pid = run.stand_in_pid()
            # Written soon after the start, before any break.
            first = samples(run.wait_for_metrics(lambda s: True, "the first metrics file", 30))
            self.assertEqual(first[("jvm_watchdog_build_info", (("version", version()),))], 1)
            self.assertEqual(first[("jvm_watchdog_jvms_watched", ())], 1)
            self.assertEqual(first[("jvm_watchdog_threshold_ratio", jvm(pid))], 0)
            usage = first[("jvm_watchdog_usage_ratio", jvm(pid))]
            self.assertTrue(0 <= usage <= 1, usage)
            # A later file counts the dumps saved and says when the last was.
            text = run.wait_for_metrics(
                lambda s: s.get(("jvm_watchdog_dumps_saved_total", jvm(pid)), 0) >= 1,
                "a file that counts a saved dump")
            found = samples(text)
            saved = len([n for n in run.dump_files() if n.startswith("threaddump-")])
            self.assertGreaterEqual(saved, found[("jvm_watchdog_dumps_saved_total", jvm(pid))])
            last = found[("jvm_watchdog_last_dump_timestamp_seconds", jvm(pid))]
            self.assertLess(abs(time.time() - last), 600, last)
            breaks = {outcome: found[("jvm_watchdog_breaks_total", jvm(pid, outcome=outcome))]
                      for outcome in ("sent", "no_receiver", "failed")}
            if WINDOWS:
                # Wine delivers no console break: each break that came due is
                # counted all the same, by what became of it.
                self.assertGreaterEqual(sum(breaks.values()), 1, breaks)
            else:
                self.assertGreaterEqual(breaks["sent"], 1, breaks)
                self.assertEqual((breaks["no_receiver"], breaks["failed"]), (0, 0), breaks)
            # Nothing else stands in the folder once a write is over: the
            # temporary file was renamed into place.
            self.assertEqual(os.listdir(run.metrics_folder), ["jvm.prom"])
            if PROMTOOL:
                check = subprocess.run([PROMTOOL, "check", "metrics"], input=text,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       timeout=120)
                self.assertEqual((check.returncode, check.stdout), (0, b""), text.decode())
            if WINDOWS:
                return
            # A stop goes on to the JVM (DUMPS: the watchdog lives with it),
            # and the watchdog's clean end removes the file.
            run.process.send_signal(signal.SIGTERM)
            self.assertEqual(run.exit_status(60), 128 + signal.SIGTERM)
            self.assertEqual(os.listdir(run.metrics_folder), [])
        if not PROMTOOL:
            self.skipTest("promtool (Debian's prometheus) is not installed: the file was not "
                          "checked by it")

    @posix_only
    def test_a_watched_process_is_labelled_by_its_id_and_a_stop_removes_the_file(self):
        folder = os.path.join(os.path.dirname(WATCHDOG), "metrics-test-pid")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        target = subprocess.Popen(["sleep", "600"], start_new_session=True)
        self.addCleanup(target.wait, 30)
        self.addCleanup(os.killpg, target.pid, signal.SIGKILL)
        path = os.path.join(folder, "pid.prom")
        with WatchdogRun(b"CPU 90\nTIME 1000\nMETRICS %s\n" % path.encode(), java_home=None,
                         arguments=["--pid", str(target.pid)]) as run:
            text = wait_until(lambda: read(path), "the metrics file", 30)
            self.assertEqual(samples(text)[("jvm_watchdog_jvms_watched", ())], 1)
            self.assertIn(("jvm_watchdog_usage_ratio", jvm(target.pid)), samples(text))
            self.assertTrue(run.running())
            # The stop is kept until the file is removed, then acts as it
            # would have without METRICS: by its default action.
            run.process.send_signal(signal.SIGTERM)
            self.assertEqual(run.exit_status(60), -signal.SIGTERM)
            self.assertEqual(os.listdir(folder), [])
            self.assertIn(b"METRICS    = %s \n\n\n" % path.encode(), run.stdout())

    def test_a_folder_that_cannot_be_written_is_told_and_the_watchdog_goes_on(self):
        with WatchdogRun(config("CPU 90", "TIME 1000", "PARAMETERS  java",
                                "METRICS missing/jvm.prom")) as run:
            run.wait_for_lines(3, 60)
            self.assertTrue(run.running())
            told = re.findall(rb"METRICS: the metrics file cannot be written \(([^)]*)\); the "
                              rb"watchdog tries again every 10 s, and says so again only after "
                              rb"it has written it\r?\n", run.stderr())
            self.assertEqual(len(told), 1, run.stderr())
            self.assertIn(b"jvm.prom", told[0])


def free_port():
    """A loopback port no one listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@needs_parser
@unittest.skipIf(NODE_EXPORTER is None, "prometheus-node-exporter is not installed")
class NodeExporterTest(unittest.TestCase):
    def test_node_exporters_textfile_collector_serves_the_file(self):
        with MetricsRun("CPU 90", "TIME 1000", "METRICS metrics/jvm.prom") as run:
            pid = run.stand_in_pid()
            run.wait_for_metrics(lambda s: True, "the metrics file", 30)
            port = free_port()
            exporter = subprocess.Popen(
                [NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                 f"--collector.textfile.directory={run.metrics_folder}",
                 f"--web.listen-address=127.0.0.1:{port}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

            def stop():
                with contextlib.suppress(ProcessLookupError):
                    os.kill(exporter.pid, signal.SIGTERM)
                exporter.communicate(timeout=30)
            self.addCleanup(stop)

            def scrape():
                with contextlib.suppress(OSError):
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics",
                                                timeout=10) as answer:
                        return answer.read()
                self.assertIsNone(exporter.poll(), "node_exporter ended")
                return None
            served = samples(wait_until(scrape, "node_exporter's answer", 60))
            self.assertEqual(served[("jvm_watchdog_jvms_watched", ())], 1)
            self.assertEqual(served[("jvm_watchdog_threshold_ratio", jvm(pid))], 0.9)
            self.assertEqual(served[("node_textfile_scrape_error", ())], 0)


if __name__ == "__main__":
    unittest.main()
