// Which JVM a process is, as plain functions on the texts the platform reads
// about it: its main class or jar from its command line, the container and
// the Kubernetes pod it runs in from its control group file, and the pod's
// namespace and name from the node's /var/log/pods folder. Nothing here reads
// a file: every text comes from the caller, so each form is tried on fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace target {

// What a JVM runs, as its launcher's command line names it.
enum class MainKind {
  kNone,        // nothing named (only options, as `java -version`), or no words at all
  kClass,       // a main class:               java -cp app.jar com.example.Main
  kJar,         // the jar's path:             java -jar /opt/app/app.jar
  kModule,      // module/class (or module):   java -m app/com.example.Main
  kSourceFile,  // source-file mode:           java Hello.java, java --source 21 Script
  kArgFile,     // an @argument file, which the launcher reads and this does not: where
                // no main follows the files, the main is in one of them, and the last
                // one is named (java @app.args)
};

struct JavaMain {
  MainKind kind = MainKind::kNone;
  std::string name;  // as the command line has it; empty for kNone
};

// The main of the command line `commandLine`: the words as /proc/PID/cmdline
// holds them, each ended by a zero byte (the last one's may be missing). The
// first word is the program and is skipped; then the launcher's options are
// skipped (the value of those that take one in the next word, as -cp,
// -classpath, --class-path, -p, --module-path, --add-opens, --add-exports,
// --add-modules, --add-reads, --patch-module, --limit-modules,
// --upgrade-module-path, --enable-native-access, --describe-module and -d;
// --source N or --source=N makes the main a source file), up to the first
// word that is no option: the main class or source file (a name ending in
// .java). -jar names the jar that follows it,
// -m and --module (also --module=X) the module and class. An @argument file
// is skipped as the options it may hold; after --disable-@files a word that
// begins with @ is taken as any other. Nothing is read after the main: the
// program's own arguments follow.
JavaMain MainOfCommandLine(std::string_view commandLine);

// The container a process runs in, as its control group's path names it.
struct Container {
  // The runtime's scheme as cluster metrics write it ("containerd", "cri-o",
  // "docker", "podman"); empty where the path does not tell the runtime (a
  // Kubernetes pod's group made by the cgroupfs driver: /kubepods/.../pod<uid>/<id>).
  std::string runtime;
  // The container's id: 64 hexadecimal digits; empty where the path names none.
  std::string id;
  // The Kubernetes pod's UID with its dashes (a systemd slice writes them as
  // underscores); empty outside a pod.
  std::string podUid;
};

// The container of the process whose /proc/PID/cgroup is `procPidCgroup`
// (every line "hierarchy:controllers:path", v1 and v2): the first line whose
// path names a container id gives it, with the pod of that line; else the
// first one that names a pod. The forms (any folders may come before them,
// also the "/.." of a group outside the reader's cgroup namespace):
//   systemd driver .../kubepods-burstable-pod<uid_with_underscores>.slice/cri-containerd-<id>.scope
//                    .../crio-<id>.scope, .../docker-<id>.scope, .../libpod-<id>.scope[/container],
//                    .../nerdctl-<id>.scope
//   cgroupfs driver  /kubepods/burstable/pod<uid>/<id>, /kubepods/pod<uid>/crio-<id>,
//                    /docker/<id>, /libpod_parent/libpod-<id>
// A systemd service, a user's session, the root and the monitors of CRI-O
// and podman (crio-conmon-<id>.scope, libpod-conmon-<id>.scope) give nothing.
Container ContainerOfCgroup(std::string_view procPidCgroup);

// The container's id as cluster metrics name it: "<runtime>://<id>"
// ("containerd://0123…"); the bare id where the runtime is not known; empty
// without an id.
std::string ContainerIdText(const Container& container);

// A Kubernetes pod's namespace and name.
struct Pod {
  std::string nameSpace;
  std::string name;
};

// The pod whose UID is `podUid` among the names of the folders of the node's
// /var/log/pods (each "<namespace>_<name>_<uid>"; namespaces and pod names
// hold no "_"); none when no folder is that pod's.
std::optional<Pod> PodOfLogFolders(const std::vector<std::string>& folderNames,
                                   std::string_view podUid);

// One JVM as the watchdog knows it.
struct JvmIdentity {
  std::uint32_t processId = 0;
  JavaMain main;
  Container container;
  std::optional<Pod> pod;
};

// The JVM in a few words, for the watchdog's lines: its process id, what it
// runs (a class as named, a jar's or source file's name without its folder,
// module/class), the pod (namespace/name, or its UID where its name is not
// known) and the container (the id's first 12 digits, as the runtimes' own
// tools show it); what is not known is left out:
//   12918 app.jar
//   12918 com.example.Main in container 0123456789ab
//   12918 app.jar in pod shop/cart-7d9f8-x2x4z, container 0123456789ab
// Whatever the command line holds, the label is one line of printable text
// (PrintableText), cut at kLabelMost bytes as CutText cuts it:
//   4242 com.example.AAAA…AAA [cut: the label is 120005 bytes long]
constexpr std::size_t kLabelMost = 200;
std::string IdentityLabel(const JvmIdentity& identity);

// `bytes` as text that never breaks a line: a line feed, a carriage return
// and a tab as \n, \r, \t, other control bytes (zero included) as \xHH; the
// rest, also a backslash and bytes above 127, as they are.
std::string PrintableText(std::string_view bytes);

// `bytes` as lines of printable text, for a thread dump the watchdog prints
// itself: as PrintableText, but a line feed and a tab stay as they are, so
// that the lines and their indents stay those the JVM printed.
std::string PrintableLines(std::string_view bytes);

// `bytes` as PrintableText, cut where that passes `most` bytes (never within
// a character's bytes or an escape), and then saying so after it, `what`
// naming it: " [cut: the label is 120005 bytes long]" (the length of `bytes`).
std::string CutText(std::string_view bytes, std::size_t most, std::string_view what);

// A command line (the words of /proc/PID/cmdline, each ended by a zero byte,
// or a launch's one text) as one line of printable text: the words
// separated by a space, then as PrintableText. One longer than `most` bytes
// (kCommandLineMost) is cut there (never within a character's bytes) and
// says so after it: " [cut: the command line is 12345 bytes long]". The
// bound leaves room for the words before it on a line of at most 4 KiB.
constexpr std::size_t kCommandLineMost = 3900;
std::string CommandLineText(std::string_view commandLine, std::size_t most = kCommandLineMost);

}  // namespace target
