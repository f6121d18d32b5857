"""The three places that tell a user what the watchdog takes stay true to each
other: --help (from the program itself), the manual page and the configuration
reference (docs/configuration.md); the documents' links lead somewhere."""

import os
import re
import shutil
import subprocess
import tempfile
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
        cls.reference = read("docs", "configuration.md")

    def documented_keys(self):
        """The keys that --help, the manual page and the reference describe."""
        return (set(re.findall(r"^  ([A-Z]+) ", self.help, re.M)),
                set(re.findall(r'^\.BI ([A-Z]+) ', self.man, re.M)),
                set(re.findall(r"^\| `([A-Z]+)` \|", self.reference, re.M)))

    def test_every_key_is_in_the_help_the_manual_and_the_reference(self):
        in_help, in_man, in_reference = self.documented_keys()
        self.assertEqual(in_help, {"TIME", "CPU", "PARAMETERS", "URL", "THREADS", "SCOPE", "DUMPS",
                                   "KEEP", "KEEPBYTES", "LIFETIME", "PAUSE", "SAMPLES", "BREAK",
                                   "WARMUP", "METRICS", "JVMS", "PROFILE"})
        self.assertEqual(in_man, in_help)
        self.assertEqual(in_reference, in_help)

    def test_the_documents_describe_the_keys_of_the_table(self):
        # The program reads config.dat by its table of keys; each row names
        # its key as `.name = "KEY"`. Read from the source, so that no option
        # of the program is needed for it.
        table = re.findall(r'\.name = "([A-Z_]+)"', read("src", "watchdog", "config_keys.cc"))
        self.assertIn("TIME", table)
        self.assertEqual(len(table), len(set(table)), table)
        in_help, in_man, in_reference = self.documented_keys()
        self.assertEqual(in_help, set(table))
        self.assertEqual(in_man, set(table))
        self.assertEqual(in_reference, set(table))
        # The rows read are the program's keys: each, written in small
        # letters, is named back in capitals, and a word of no row is not.
        # Ten keys to a file: a file's first 20 warnings are told.
        folder = tempfile.mkdtemp(prefix="watchdog-keys-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        settings = os.path.join(folder, "settings")
        words = table + ["NOKEY"]
        said = ""
        for start in range(0, len(words), 10):
            with open(settings, "w") as f:
                f.write("".join(f"{key.lower()} 1\n" for key in words[start:start + 10]))
            said += subprocess.run([WATCHDOG, "-c", settings, "--check"], cwd=folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=60).stderr.decode()
        for key in table:
            self.assertIn(f'"{key.lower()}" is ignored: keys are written in capitals, {key}\n',
                          said)
        self.assertIn('"nokey" is no key of config.dat and is ignored', said)

    def test_version_and_exit_statuses_agree(self):
        self.assertIn(f'"jvm-watchdog {self.version}"', self.man.splitlines()[1])
        statuses = set(re.findall(r"^\.B (\d+)$", self.man, re.M))
        self.assertEqual(statuses, {"0", "1", "2", "3", "127"})
        for status in statuses:
            self.assertRegex(self.help, rf"\b{status}\b")
        self.assertEqual(set(re.findall(r"^\| (\d+) \|", self.reference, re.M)), statuses)
        for flag in ("--help", "-h", "--version", "--config", "--check", "--pid"):
            self.assertIn(flag.replace("-", r"\-"), self.man)
            self.assertIn(flag, self.help)
            self.assertIn(f"`{flag}", self.reference)

    def test_the_manual_page_formats_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z",
                                 os.path.join(ROOT, "docs", "jvm-watchdog.1")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")


def markdown_files():
    """The Markdown documents of the project: the root's, docs/'s, bench/'s,
    examples/' (paths relative to the root)."""
    found = [name for name in os.listdir(ROOT) if name.endswith(".md")]
    for folder in ("docs", "bench", "examples"):
        for path, _, names in os.walk(os.path.join(ROOT, folder)):
            found += [os.path.relpath(os.path.join(path, name), ROOT)
                      for name in names if name.endswith(".md")]
    return sorted(found)


def relative_links(text):
    """The targets of a Markdown text's inline links and images that name a
    file of the project: no scheme, no anchor of the page itself; without
    their own anchors. Code spans and blocks are left out."""
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    targets = []
    for target in re.findall(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", text):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
            continue
        targets.append(target.split("#", 1)[0])
    return targets


class LinksTest(unittest.TestCase):
    def test_every_relative_link_points_at_a_file_that_exists(self):
        documents = markdown_files()
        self.assertIn("README.md", documents)
        checked = 0
        for document in documents:
            folder = os.path.dirname(os.path.join(ROOT, document))
            for target in relative_links(read(document)):
                checked += 1
                self.assertTrue(os.path.exists(os.path.join(folder, target)),
                                f"{document} links to {target}, which does not exist")
        self.assertGreater(checked, 0)

    def test_the_link_finder_takes_files_and_leaves_out_the_rest(self):
        text = ("[a](docs/guide.md) [b](docs/guide.md#keys \"title\") ![c](bench/plot.svg) "
                "[d](https://example.org/x) [e](#section) [f](mailto:x@example.org) "
                "`[g](not/a/link.md)`\n```\n[h](in/a/block.md)\n```\n")
        self.assertEqual(relative_links(text),
                         ["docs/guide.md", "docs/guide.md", "bench/plot.svg"])


def configmap_config(yaml_text):
    """The config.dat of the ConfigMap in deployment.yaml: the block under
    `config.dat: |`, without its indent."""
    lines = yaml_text.splitlines()
    start = lines.index("  config.dat: |") + 1
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:] + "\n")
    return "".join(block)


class ExampleFilesTest(unittest.TestCase):
    def test_the_configmap_holds_the_container_recipes_config_dat(self):
        # The image's default and what deployment.yaml mounts over it are the
        # same settings, so the README's one description fits both.
        self.assertEqual(configmap_config(read("examples", "container", "deployment.yaml")),
                         read("examples", "container", "config.dat"))
        # The fault this catches: a setting changed in one place only.
        changed = read("examples", "container", "deployment.yaml").replace("CPU 90", "CPU 80")
        self.assertNotEqual(configmap_config(changed), read("examples", "container", "config.dat"))

    def test_the_settings_path_is_the_same_in_the_recipe_and_the_deployment(self):
        option = '"-c", "/etc/jvm-watchdog/config.dat"'
        self.assertIn(option, read("examples", "container", "Dockerfile"))
        deployment = read("examples", "container", "deployment.yaml")
        self.assertIn(option, deployment)
        self.assertIn("mountPath: /etc/jvm-watchdog\n              readOnly: true", deployment)


class ExampleSettingsTest(unittest.TestCase):
    """The examples' settings read as their comments and the README say:
    every key known and echoed with its value, the demo's ready to run. This
    needs -c, --check and the keys PAUSE and SAMPLES."""

    ECHO = {"SCOPE": "SCOPE      = {} \n", "PAUSE": "PAUSE      = {} \n",
            "SAMPLES": "SAMPLES    = {} \n", "THREADS": "THREADS    = {} \n",
            "CPU": "CPU        = {} \n", "TIME": "TIME       = {} \n",
            "DUMPS": "DUMPS      = {} \n"}

    def check(self, *path):
        folder = tempfile.mkdtemp(prefix="watchdog-example-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "jhome", "bin"))
        shutil.copy("/bin/true", os.path.join(folder, "jhome", "bin", "java"))
        result = subprocess.run([WATCHDOG, "-c", os.path.join(ROOT, *path), "--check"],
                                cwd=folder, env=dict(os.environ, JAVA_HOME="jhome"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        out = result.stdout.decode()
        for line in read(*path).splitlines():
            words = line.split()
            if words and words[0] in self.ECHO:
                self.assertIn(self.ECHO[words[0]].format(" ".join(words[1:])), out, path)
        warnings = [line for line in result.stderr.decode().splitlines()
                    if re.search(r"line \d+", line) and "SCOPE container" not in line]
        self.assertEqual(warnings, [], path)
        return result

    def test_the_demos_settings_are_ready(self):
        result = self.check("examples", "config.dat")
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())

    def test_the_container_recipes_settings_are_read_as_meant(self):
        # SCOPE container here measures this machine's own group, which may
        # be a hierarchy's root: a warning about the machine, not the file.
        self.check("examples", "container", "config.dat")


if __name__ == "__main__":
    unittest.main()
