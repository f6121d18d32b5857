"""The three places that tell a user what the watchdog takes stay true to each
other: --help (from the program itself), the manual page and the README."""

import os
import re
import subprocess
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
WATCHDOG = os.environ.get("WATCHDOG", "")


def read(*path):
    with open(os.path.join(ROOT, *path)) as f:
        return f.read()


class DocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def run(flag):
            return subprocess.run([WATCHDOG, flag], stdout=subprocess.PIPE, check=True,
                                  cwd="/").stdout.decode()
        cls.help = run("--help")
        cls.version = run("--version").split()[1]
        cls.man = read("docs", "jvm-watchdog.1")
        cls.readme = read("README.md")

    def test_every_key_is_in_the_help_the_manual_and_the_readme(self):
        in_help = set(re.findall(r"^  ([A-Z]+) ", self.help, re.M))
        in_man = set(re.findall(r'^\.BI ([A-Z]+) ', self.man, re.M))
        in_readme = set(re.findall(r"^\| `([A-Z]+)` \|", self.readme, re.M))
        self.assertEqual(in_help, {"TIME", "CPU", "PARAMETERS", "URL", "THREADS", "SCOPE", "DUMPS",
                                   "KEEP", "LIFETIME", "PAUSE", "SAMPLES"})
        self.assertEqual(in_man, in_help)
        self.assertEqual(in_readme, in_help)

    def test_version_and_exit_statuses_agree(self):
        self.assertIn(f'"jvm-watchdog {self.version}"', self.man.splitlines()[1])
        statuses = set(re.findall(r"^\.B (\d+)$", self.man, re.M))
        self.assertEqual(statuses, {"0", "1", "127"})
        for status in statuses:
            self.assertRegex(self.help, rf"\b{status}\b")
        for flag in ("--help", "-h", "--version"):
            self.assertIn(flag.replace("-", r"\-"), self.man)

    def test_the_manual_page_formats_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z",
                                 os.path.join(ROOT, "docs", "jvm-watchdog.1")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
