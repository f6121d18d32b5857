"""The Kubernetes DaemonSet of examples/kubernetes/, tried on a real engine:
there is no Kubernetes here, so podman runs the recipe's container as the
recipe says (kube_recipe builds the run from the YAML), in the host's PID
namespace, with the recipe's settings, beside two JVMs in two containers of
their own: a busy one (user 1234, half a processor) and a quiet one (user
2345, in a user namespace of its own). The containers' root is this
machine's own, behind an overlay (no image is pulled); the watchdog's image
holds the static watchdog alone."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from jvm_test import debian_java_home
from jvm_thread_test import thread_load_classes
from watchdog_run import WATCHDOG, control_group, wait_until

PODMAN = ["podman", "--runtime", "runc", "--cgroup-manager", "cgroupfs"]


class DaemonSetTest(unittest.TestCase):
    IMAGE = f"localhost/jvm-watchdog-node-test:{os.getpid()}"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or shutil.which("podman") is None or shutil.which("runc") is None:
            raise unittest.SkipTest("this machine cannot run a container (needs root, podman, runc)")
        try:
            import kube_recipe
        except ImportError as error:
            raise unittest.SkipTest(f"the recipe cannot be read here: {error}")
        if subprocess.run(["ldd", WATCHDOG], capture_output=True).returncode == 0:
            raise unittest.SkipTest("this build is not linked statically, so it cannot run in an "
                                    "image that holds nothing else (the sanitizer build)")
        cls.recipe = kube_recipe.Recipe()
        cls.folder = tempfile.mkdtemp(prefix="watchdog-node-")
        os.chmod(cls.folder, 0o755)
        cls.conf = os.path.join(cls.folder, "containers.conf")
        with open(cls.conf, "w") as f:
            f.write("[containers]\ndefault_ulimits = []\n")
        context = os.path.join(cls.folder, "context")
        os.makedirs(context)
        shutil.copy(WATCHDOG, os.path.join(context, "jvm-watchdog"))
        with open(os.path.join(context, "Containerfile"), "w") as f:
            f.write("FROM scratch\nCOPY jvm-watchdog /usr/local/bin/jvm-watchdog\n")
        built = cls.podman("build", "-q", "-t", cls.IMAGE, context)
        if built.returncode != 0:
            raise AssertionError(built.stderr.decode(errors="replace"))
        # The JVMs' program, readable through the overlay of this machine's root.
        cls.classes = thread_load_classes("watchdog-node-classes-")

    @classmethod
    def tearDownClass(cls):
        cls.podman("rmi", "-f", cls.IMAGE)
        shutil.rmtree(cls.folder, ignore_errors=True)
        shutil.rmtree(cls.classes, ignore_errors=True)

    @classmethod
    def podman(cls, *args):
        return subprocess.run([*PODMAN, *args], env=dict(os.environ, CONTAINERS_CONF=cls.conf),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def start(self, name, *args):
        """`podman run -d` as `name`, removed when the test ends."""
        self.addCleanup(self.podman, "rm", "-f", "-t", "0", name)
        started = self.podman("run", "-d", "--name", name, *args)
        self.assertEqual(started.returncode, 0, started.stderr.decode(errors="replace"))
        return started.stdout.decode().strip()

    def start_jvm(self, name, user, cpus, arguments, own_user_namespace=False):
        """A JVM in a container of its own on this machine's root (behind an
        overlay), as `user`; its id in this machine's PID namespace and its
        container's id."""
        java = [os.path.join(debian_java_home(), "bin", "java"), "-Xmx64m", "-cp", self.classes,
                "ThreadLoad", *arguments]
        if own_user_namespace:
            java = ["/usr/bin/unshare", "--user", "--map-root-user", *java]
        # Under a parent group of the test's, which comes first on a busy
        # machine: the container gets its share of a processor.
        parent = self.enterContext(control_group())
        container = self.start(name, "--user", f"{user}:{user}", "--cpus", str(cpus),
                               "--cgroup-parent", parent.path, "--rootfs", "/:O", *java)
        pids = []

        def found():
            inspect = self.podman("top", name, "hpid", "args")
            pids[:] = [int(line.split()[0]) for line in inspect.stdout.decode().splitlines()[1:]
                       if "ThreadLoad" in line and "unshare" not in line.split()[1]]
            return pids

        wait_until(found, f"the JVM of {name}", 60)
        return pids[0], container

    def run_watchdog(self, name, drop=()):
        """The recipe's container, with its settings and the host's folders
        under the test's own; the host's folder of dumps and of metrics."""
        settings = os.path.join(self.folder, f"settings-{name}")
        host = os.path.join(self.folder, f"host-{name}")
        os.makedirs(settings)
        self.recipe.write_settings(settings)
        # The recipe's settings, and one line: this machine runs other tests'
        # JVMs beside these, which the watchdog is to leave alone.
        with open(os.path.join(settings, "config.dat"), "a") as f:
            f.write(f"JVMS *{self.classes}*\n")
        self.start(name, *self.recipe.podman_run(self.IMAGE, settings, host, drop))
        return host

    def logs(self, name):
        return self.podman("logs", name).stderr.decode(errors="replace")

    def test_the_busy_jvm_is_dumped_under_its_containers_name_and_both_are_in_the_metrics(self):
        tag = f"{os.getpid()}"
        busy_pid, busy = self.start_jvm(f"watchdog-node-busy-{tag}", 1234, 0.5, ["spin", "10"])
        quiet_pid, quiet = self.start_jvm(f"watchdog-node-quiet-{tag}", 2345, 0.5, ["idle", "10"],
                                          own_user_namespace=True)
        name = f"watchdog-node-{tag}"
        host = self.run_watchdog(name)
        dumps = os.path.join(host, "var/lib/jvm-watchdog/dumps")
        metrics = os.path.join(host, "var/lib/node-exporter/textfile/jvm-watchdog.prom")

        def dumped():
            return [p for p in glob.glob(os.path.join(dumps, "**", "*.txt"), recursive=True)]

        wait_until(lambda: dumped() and os.path.exists(metrics),
                   f"a dump and the metrics file:\n{self.logs(name)}", 120)
        for path in dumped():
            with open(path, "rb") as f:
                text = f.read()
            self.assertIn(f"# Thread dump of process {busy_pid},".encode(), text)
            self.assertIn(b"Full thread dump", text)
            # Under its container's identity: the label and the whole id.
            self.assertIn(f"# JVM: {busy_pid} ThreadLoad in container {busy[:12]}\n".encode(),
                          text)
            self.assertRegex(text, rb"\n# Container: (\w+://)?" + busy.encode() + rb"\n")
        with open(metrics) as f:
            exported = f.read()
        for pid, container in ((busy_pid, busy), (quiet_pid, quiet)):
            self.assertRegex(exported, rf'pid="{pid}"')
        self.assertIn(busy, exported)
        for path in dumped():
            self.assertNotIn(f"-{quiet_pid}.", os.path.basename(path))

    def test_without_a_capability_the_watchdog_says_what_it_cannot_do(self):
        tag = f"{os.getpid()}-control"
        busy_pid, _ = self.start_jvm(f"watchdog-node-busy-{tag}", 1234, 0.5, ["spin", "10"])
        name = f"watchdog-node-{tag}"
        # Without KILL no JVM of another user can be signalled: each is told
        # once, and left alone.
        self.run_watchdog(name, drop=("KILL",))
        wait_until(lambda: f"jvm-watchdog: process {busy_pid} cannot be watched (it cannot be "
                   f"signalled: error 1, Operation not permitted): it is left alone while it "
                   f"runs" in self.logs(name),
                   f"the watchdog's word on process {busy_pid}", 120)


if __name__ == "__main__":
    unittest.main()
