/*
 * Pins down what the identity readers and the text functions return, mostly through tables of
 * inputs with their expected results. The first tests cover the readers: command line to main,
 * control group to container and pod, log folders to pod name. The later ones cover what is
 * printed from them: the label, the escaping of control bytes and the cut at a bound. Expected
 * texts are written out in full, marks and byte counts included, so a change of wording in the
 * label or the cut mark needs a change here too.
 */
#include "target/jvm_identity.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace target {
namespace {

using namespace std::string_literals;

// 64 hexadecimal digits, as every runtime's container ids.
const std::string kId = "3f9a1c0e7b2d4a6f8e1c3b5d7f9a2c4e6b8d0f1a3c5e7b9d2f4a6c8e0b1d3f5a";
// The dashed form, which the tests expect back whichever way the path wrote it.
const std::string kUid = "1b2c3d4e-5f6a-7b8c-9d0e-f1a2b3c4d5e6";
// The same UID as kUid with underscores, since a dash in a systemd slice's name separates its
// levels. The two must be kept in step: the cases put this one in and expect kUid out.
const std::string kSlicedUid = "1b2c3d4e_5f6a_7b8c_9d0e_f1a2b3c4d5e6";

// A command line as /proc/PID/cmdline holds it: each word ended by a zero byte.
std::string Argv(std::initializer_list<std::string> words) {
  // Appends a char, not the literal "\0", which as a C string is empty and would add nothing.
  // Argv({"java", "Main"}) is thus 10 bytes: 4 + 1 + 4 + 1.
  std::string text;
  for (const std::string& word : words) text += word + '\0';
  return text;
}

// Each case pairs a command line with the kind and name it must give. Those with words after the
// main, as "Other" after the jar or the second -jar, show that reading stops there; those that end
// in an option or its value show that nothing is made up.
TEST(MainOfCommandLineTest, FindsTheMainPastTheLaunchersOptions) {
  struct {
    // A std::string, not a const char*, because the text holds zero bytes. A plain literal would
    // end at the first one, hence the s suffix on the case that is written without Argv.
    std::string commandLine;
    MainKind kind;
    // The name as the command line has it: a jar keeps its folder, while an argument file loses
    // its @. Shortening is left to IdentityLabel.
    std::string name;
  } const cases[] = {
      {Argv({"java", "com.example.Main"}), MainKind::kClass, "com.example.Main"},
      {Argv({"/usr/lib/jvm/java-17/bin/java", "-Xmx1g", "-XX:+UseG1GC", "-Dapp.mode=a b", "-cp",
             "lib/*:app.jar", "com.example.Main", "--port", "8080"}),
       MainKind::kClass, "com.example.Main"},
      {Argv({"java", "-classpath", "x.jar", "Main", "arg"}), MainKind::kClass, "Main"},
      {Argv({"java", "--class-path", "x.jar", "Main"}), MainKind::kClass, "Main"},
      {Argv({"java", "--class-path=x.jar", "Main"}), MainKind::kClass, "Main"},
      // The value of an option is never taken for the main, even one that looks like it.
      {Argv({"java", "--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-exports",
             "java.base/sun.nio.ch=ALL-UNNAMED", "--add-modules", "jdk.incubator.vector",
             "--add-reads", "a=b", "--patch-module", "m=p.jar", "--limit-modules", "java.base",
             "--upgrade-module-path", "u", "--enable-native-access", "ALL-UNNAMED", "Main"}),
       MainKind::kClass, "Main"},
      {Argv({"java", "--add-opens=java.base/java.lang=ALL-UNNAMED", "Main"}), MainKind::kClass,
       "Main"},
      {Argv({"java", "-Xss512k", "-ea", "-verbose:gc", "-javaagent:/opt/agent.jar=x",
             "-agentlib:jdwp=transport=dt_socket", "-jar", "/opt/app/app.jar", "Other"}),
       MainKind::kJar, "/opt/app/app.jar"},
      {Argv({"java", "-jar", "app.jar", "-jar", "b.jar"}), MainKind::kJar, "app.jar"},
      {Argv({"java", "-p", "mods", "-m", "app/com.example.Main", "x"}), MainKind::kModule,
       "app/com.example.Main"},
      {Argv({"java", "--module-path", "mods", "--module", "app"}), MainKind::kModule, "app"},
      {Argv({"java", "--module=app/com.example.Main"}), MainKind::kModule, "app/com.example.Main"},
      // Source-file mode.
      {Argv({"java", "Hello.java", "a"}), MainKind::kSourceFile, "Hello.java"},
      {Argv({"java", "--source", "21", "script"}), MainKind::kSourceFile, "script"},
      {Argv({"java", "--source=21", "script"}), MainKind::kSourceFile, "script"},
      // Argument files: the options they hold are skipped; where no main
      // follows them, it is in one of them.
      {Argv({"java", "@jvm.args", "@/etc/app/more.args", "com.example.Main"}), MainKind::kClass,
       "com.example.Main"},
      {Argv({"java", "-Xmx1g", "@jvm.args", "@/etc/app/app.args"}), MainKind::kArgFile,
       "/etc/app/app.args"},
      {Argv({"java", "--disable-@files", "@Weird"}), MainKind::kClass, "@Weird"},
      // Nothing named.
      {Argv({"java", "-version"}), MainKind::kNone, ""},
      {Argv({"java", "-cp", "x.jar"}), MainKind::kNone, ""},
      {Argv({"java", "-jar"}), MainKind::kNone, ""},
      {Argv({"java", "-m"}), MainKind::kNone, ""},
      {Argv({"java"}), MainKind::kNone, ""},
      {"", MainKind::kNone, ""},
      // The last word without its zero byte.
      {"java\0-cp\0x.jar\0Main"s, MainKind::kClass, "Main"},
  };
  for (const auto& c : cases) {
    const JavaMain main = MainOfCommandLine(c.commandLine);
    // The command line serves as the case's name in a failure; CommandLineText turns its zero
    // bytes into spaces so that it can be read.
    EXPECT_EQ(main.kind, c.kind) << CommandLineText(c.commandLine);
    EXPECT_EQ(main.name, c.name) << CommandLineText(c.commandLine);
  }
}

// The cases go through runtimes, cgroup drivers and both cgroup versions, then through paths that
// must give nothing. Runtime, id and UID are compared each time, so a form that gives only some of
// them, as a pod's own group, also proves the others empty.
TEST(ContainerOfCgroupTest, ReadsTheContainerAndPodOfEachForm) {
  struct {
    // Says in words which setup the path comes from; it is printed when the case fails, as the
    // paths themselves look much alike.
    const char* form;
    std::string cgroup;
    // Empty also where an id is found but the path does not tell the runtime, as with
    // /kubepods/burstable/pod<uid>/<id>.
    std::string runtime;
    std::string id;
    std::string podUid;
  } const cases[] = {
      {"containerd, systemd driver, v2",
       "0::/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + kSlicedUid +
           ".slice/cri-containerd-" + kId + ".scope\n",
       "containerd", kId, kUid},
      {"containerd, systemd driver, guaranteed pod",
       "0::/kubepods.slice/kubepods-pod" + kSlicedUid + ".slice/cri-containerd-" + kId + ".scope\n",
       "containerd", kId, kUid},
      {"CRI-O, systemd driver, v1",
       "12:pids:/kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod" + kSlicedUid +
           ".slice/crio-" + kId + ".scope\n" +
           "11:cpu,cpuacct:/kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod" +
           kSlicedUid + ".slice/crio-" + kId + ".scope\n" +
           "1:name=systemd:/kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod" +
           kSlicedUid + ".slice/crio-" + kId + ".scope\n",
       "cri-o", kId, kUid},
      {"Docker as the pod's runtime, systemd driver",
       "0::/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + kSlicedUid +
           ".slice/docker-" + kId + ".scope\n",
       "docker", kId, kUid},
      {"a pod's group outside the reader's cgroup namespace",
       "0::/../../kubepods-burstable.slice/kubepods-burstable-pod" + kSlicedUid +
           ".slice/cri-containerd-" + kId + ".scope\n",
       "containerd", kId, kUid},
      {"cgroupfs driver, v1: the runtime is not told",
       "11:cpu,cpuacct:/kubepods/burstable/pod" + kUid + "/" + kId + "\n" +
           "1:name=systemd:/kubepods/burstable/pod" + kUid + "/" + kId + "\n",
       "", kId, kUid},
      {"cgroupfs driver, guaranteed pod, v2", "0::/kubepods/pod" + kUid + "/" + kId + "\n", "", kId,
       kUid},
      {"CRI-O, cgroupfs driver", "0::/kubepods/besteffort/pod" + kUid + "/crio-" + kId + "\n",
       "cri-o", kId, kUid},
      {"a static pod's UID", "0::/kubepods/burstable/pod0123456789abcdef0123456789abcdef/" + kId,
       "", kId, "0123456789abcdef0123456789abcdef"},
      {"Docker, cgroupfs driver", "12:memory:/docker/" + kId + "\n4:cpu,cpuacct:/docker/" + kId,
       "docker", kId, ""},
      {"Docker, systemd driver", "0::/system.slice/docker-" + kId + ".scope\n", "docker", kId, ""},
      {"podman, systemd driver", "0::/machine.slice/libpod-" + kId + ".scope\n", "podman", kId, ""},
      {"podman, its own group inside the scope",
       "0::/machine.slice/libpod-" + kId + ".scope/container\n", "podman", kId, ""},
      {"podman, rootless",
       "0::/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + kId + ".scope\n",
       "podman", kId, ""},
      {"podman, cgroupfs", "0::/libpod_parent/libpod-" + kId + "\n", "podman", kId, ""},
      {"containerd alone (nerdctl)", "0::/system.slice/nerdctl-" + kId + ".scope\n", "containerd",
       kId, ""},
      {"a pod's own group: the pod alone",
       "0::/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + kSlicedUid +
           ".slice\n",
       "", "", kUid},
      {"no line feed at the end", "0::/kubepods/besteffort/pod" + kUid + "/crio-" + kId, "cri-o",
       kId, kUid},
      // No container.
      {"a systemd service", "0::/system.slice/ssh.service\n", "", "", ""},
      {"the Docker daemon itself", "0::/system.slice/docker.service\n", "", "", ""},
      {"a user's session", "0::/user.slice/user-1000.slice/session-3.scope\n", "", "", ""},
      {"a v1 user's session",
       "12:pids:/user.slice/user-1000.slice/session-3.scope\n1:name=systemd:/user.slice/"
       "user-1000.slice/session-3.scope\n",
       "", "", ""},
      {"the root", "0::/\n", "", "", ""},
      {"the init scope", "0::/init.scope\n", "", "", ""},
      {"CRI-O's monitor", "0::/system.slice/crio-conmon-" + kId + ".scope\n", "", "", ""},
      {"podman's monitor", "0::/machine.slice/libpod-conmon-" + kId + ".scope\n", "", "", ""},
      {"an id too short", "0::/docker/" + kId.substr(0, 12) + "\n", "", "", ""},
      {"an id in capitals", "0::/docker/3F9A" + kId.substr(4) + "\n", "", "", ""},
      {"not a pod's UID", "0::/kubepods/burstable/podXYZ/x\n", "", "", ""},
      {"no path", "0:\n", "", "", ""},
      {"nothing", "", "", "", ""},
  };
  // The refused ids each break one rule: the short one has 12 digits, while the one in capitals
  // keeps all 64 (4 new ones and 60 of kId), so only its case can be the reason. The monitors
  // carry a full, valid id and are refused for the conmon in their name.
  for (const auto& c : cases) {
    const Container container = ContainerOfCgroup(c.cgroup);
    EXPECT_EQ(container.runtime, c.runtime) << c.form;
    EXPECT_EQ(container.id, c.id) << c.form;
    EXPECT_EQ(container.podUid, c.podUid) << c.form;
  }
}

// The order of lines decides only among those of the same worth: a line with a container id wins
// over an earlier one that names just a pod.
TEST(ContainerOfCgroupTest, TakesTheFirstLineThatNamesAContainer) {
  // A hybrid machine: the v2 line says nothing, a v1 line does.
  EXPECT_EQ(ContainerOfCgroup("0::/\n3:cpu:/docker/" + kId + "\n").id, kId);
  // A pod alone on one line, the container on a later one.
  const Container later = ContainerOfCgroup("1:name=systemd:/kubepods/pod" + kUid +
                                            "\n0::/kubepods/pod" + kUid + "/crio-" + kId + "\n");
  // Stopping at the first line would leave this empty, as that line ends at the pod.
  EXPECT_EQ(later.id, kId);
  EXPECT_EQ(later.podUid, kUid);
}

// Aggregate initialization follows the order of Container's members: runtime, id, podUid. Swapping
// two of them there would still compile, as all are strings, and break these cases.
TEST(ContainerIdTextTest, NamesTheRuntimeAsClusterMetricsDo) {
  EXPECT_EQ(ContainerIdText({"containerd", kId, kUid}), "containerd://" + kId);
  EXPECT_EQ(ContainerIdText({"cri-o", kId, ""}), "cri-o://" + kId);
  EXPECT_EQ(ContainerIdText({"docker", kId, ""}), "docker://" + kId);
  // No runtime, so no "://" either: the bare id, not "://" before it.
  EXPECT_EQ(ContainerIdText({"", kId, kUid}), kId);
  // A pod's UID alone gives no text, since it names no container.
  EXPECT_EQ(ContainerIdText({"", "", kUid}), "");
}

// Beside the pod's own folder, the list holds another pod's, one whose UID is kUid with a digit
// more, one without a namespace and one that has no "_" at all.
TEST(PodOfLogFoldersTest, FindsThePodsFolderByItsUid) {
  const std::vector<std::string> folders = {
      "kube-system_kube-proxy-x2x4z_0a1b2c3d-0000-1111-2222-333344445555",
      "shop_cart-7d9f8-x2x4z_" + kUid,
      "shop_cart-7d9f8-abcde_" + kUid + "0",
      "_nameless_" + kUid,
      "not a pod folder",
  };
  const std::optional<Pod> pod = PodOfLogFolders(folders, kUid);
  ASSERT_TRUE(pod.has_value());
  EXPECT_EQ(pod->nameSpace, "shop");
  EXPECT_EQ(pod->name, "cart-7d9f8-x2x4z");

  // Differs from kUid in its first digit only, so the UID has to be compared whole.
  EXPECT_FALSE(PodOfLogFolders(folders, "2b2c3d4e-5f6a-7b8c-9d0e-f1a2b3c4d5e6").has_value());
  // The UID matches in both folders, but the namespace is empty in the first and the name in the
  // second, and neither makes a pod.
  EXPECT_FALSE(PodOfLogFolders({"_x_" + kUid, "ns__" + kUid}, kUid).has_value());
  // An empty UID is what a process outside a pod has; it must not match a folder by chance.
  EXPECT_FALSE(PodOfLogFolders(folders, "").has_value());
  EXPECT_FALSE(PodOfLogFolders({}, kUid).has_value());
}

// The cases show how parts are left out and joined: "in" comes once, before the first part known,
// and a comma separates pod from container. A pod's name takes the place of its UID.
TEST(IdentityLabelTest, SaysWhatIsKnownInAFewWords) {
  struct {
    JvmIdentity identity;
    // The class and the module keep their whole name, even with a slash in it, while jar, source
    // file and argument file lose their folder. The argument file gets back the @ that
    // MainOfCommandLine took off.
    std::string label;
  } const cases[] = {
      {{12918, {MainKind::kJar, "/opt/app/app.jar"}, {}, std::nullopt}, "12918 app.jar"},
      {{7, {MainKind::kClass, "com.example.Main"}, {"docker", kId, ""}, std::nullopt},
       "7 com.example.Main in container 3f9a1c0e7b2d"},
      {{7, {MainKind::kModule, "app/com.example.Main"}, {"", kId, kUid}, Pod{"shop", "cart-1"}},
       "7 app/com.example.Main in pod shop/cart-1, container 3f9a1c0e7b2d"},
      {{7, {MainKind::kSourceFile, "/tmp/Hello.java"}, {"", kId, kUid}, std::nullopt},
       "7 Hello.java in pod " + kUid + ", container 3f9a1c0e7b2d"},
      {{7, {MainKind::kArgFile, "/etc/app/app.args"}, {"", "", kUid}, std::nullopt},
       "7 @app.args in pod " + kUid},
      {{7, {}, {}, std::nullopt}, "7"},
      // Whatever the command line holds, one line.
      {{7, {MainKind::kClass, "Evil\nCPU System  : 0% "}, {}, std::nullopt},
       "7 Evil\\nCPU System  : 0% "},
  };
  for (const auto& c : cases) EXPECT_EQ(IdentityLabel(c.identity), c.label);
}

TEST(IdentityLabelTest, ALongOneIsCutAndSaysSo) {
  // A main class of 120,000 characters: the label's first 200 bytes, then the mark.
  const std::string name = "com.example." + std::string(120'000 - 12, 'A');
  // The whole label would be 5 bytes for "4242 ", 120,000 for the name, 14 for " in container "
  // and 12 for the id: 120,031, the length the mark gives. Of the 200 bytes kept, 17 are "4242
  // com.example.", which leaves 183 for the A's. The container falls behind the cut and is not
  // shown.
  const JvmIdentity identity{4242, {MainKind::kClass, name}, {"", kId, ""}, std::nullopt};
  EXPECT_EQ(IdentityLabel(identity), "4242 com.example." + std::string(200 - 17, 'A') +
                                         " [cut: the label is 120031 bytes long]");
  // At the bound exactly, nothing is cut; one byte more is.
  const JvmIdentity atBound{7, {MainKind::kClass, std::string(198, 'b')}, {}, std::nullopt};
  // 2 bytes for "7 " and 198 for the name make 200, which is kLabelMost.
  EXPECT_EQ(IdentityLabel(atBound), "7 " + std::string(198, 'b'));
  const JvmIdentity past{7, {MainKind::kClass, std::string(199, 'b')}, {}, std::nullopt};
  EXPECT_EQ(IdentityLabel(past),
            "7 " + std::string(198, 'b') + " [cut: the label is 201 bytes long]");
  // Never within an escape: the byte that would pass the bound is left out whole.
  const JvmIdentity escaped{
      7, {MainKind::kClass, std::string(196, 'b') + "\x1b"}, {}, std::nullopt};
  // The bound counts the bytes after escaping, the mark those before. The label has 2 + 196 + 1 =
  // 199 bytes, under the bound, but the escape byte becomes the four characters \x1b and would
  // make 202. So the text ends at 198, and the mark names a length below 200.
  EXPECT_EQ(IdentityLabel(escaped),
            "7 " + std::string(196, 'b') + " [cut: the label is 199 bytes long]");
}

// The two bytes of é pass through, as does the backslash before the e. So a backslash and an n
// already in the input look the same as an escaped line feed: the text is for reading, not for
// turning back into bytes. The zero is added as a char because it must be part of the string.
TEST(PrintableTextTest, NoByteBreaksALine) {
  EXPECT_EQ(PrintableText("a\nb\rc\td\x01\x1f\x7f\\e\xc3\xa9"s + '\0'),
            "a\\nb\\rc\\td\\x01\\x1f\\x7f\\e\xc3\xa9\\x00");
}

// The line feed and tab stay, but the carriage return before the line feed is escaped, as it could
// move the cursor back and let text overwrite a line. The escape bytes come out as text, so the
// terminal does not act on them.
TEST(PrintableTextTest, PrintableLinesKeepLinesAndIndents) {
  // A thread named to set the terminal's title and clear the screen.
  EXPECT_EQ(PrintableLines("\"\x1b]0;pwned\x07\x1b[2J\" #12\n\tat A.b(A.java:1)\r\n"),
            "\"\\x1b]0;pwned\\x07\\x1b[2J\" #12\n\tat A.b(A.java:1)\\r\n");
  EXPECT_EQ(PrintableLines("a\x7f"s + '\0' + "b"), "a\\x7f\\x00b");
  EXPECT_EQ(PrintableLines(""), "");
}

// Words are joined without quotes: the space in -Dx=a b looks like the one between two words, so
// the result cannot be split into words again.
TEST(CommandLineTextTest, JoinsTheWordsOnOneLine) {
  EXPECT_EQ(CommandLineText(Argv({"java", "-Dx=a b", "-jar", "app.jar"})),
            "java -Dx=a b -jar app.jar");
  // A launch's one text is shown as it was written.
  EXPECT_EQ(CommandLineText("java -cp \"a b.jar\" Main"), "java -cp \"a b.jar\" Main");
  // Zero bytes at the end give no trailing spaces, however many there are.
  EXPECT_EQ(CommandLineText("java\0Main\0\0\0\0"s), "java Main");
  // The line feed sits inside a word and is escaped; left as it is, the rest would stand as a line
  // of its own in the output.
  EXPECT_EQ(CommandLineText(Argv({"java", "-Dx=1\n# Time: forged", "Main"})),
            "java -Dx=1\\n# Time: forged Main");
  EXPECT_EQ(CommandLineText(""), "");
}

TEST(CommandLineTextTest, ALongOneIsCutAndSaysSo) {
  const std::string word(5000, 'a');
  // The length counts the separators but not the last zero byte: 4 + 1 + 3 + 1 + 5000 + 1 + 4 =
  // 5014. "java -cp " takes 9 of the 3900 bytes kept, the a's the other 3891. The mark comes on
  // top of the bound.
  const std::string cut = CommandLineText(Argv({"java", "-cp", word, "Main"}));
  EXPECT_EQ(cut, "java -cp " + std::string(kCommandLineMost - 9, 'a') +
                     " [cut: the command line is 5014 bytes long]");
  // At the bound exactly, nothing is cut.
  EXPECT_EQ(CommandLineText(std::string(10, 'b'), 10), std::string(10, 'b'));
  // The bound holds for the text before the mark, so the whole result is longer than 10 bytes.
  EXPECT_EQ(CommandLineText(std::string(11, 'b'), 10),
            std::string(10, 'b') + " [cut: the command line is 11 bytes long]");
  // Never within an escape or a character's bytes.
  EXPECT_EQ(CommandLineText("abcdefgh\n", 9), "abcdefgh [cut: the command line is 9 bytes long]");
  // The é takes bytes 9 and 10, so only its first half would fit. It is left out whole, and so is
  // the z after it: nothing is taken up again past the cut.
  EXPECT_EQ(CommandLineText("abcdefgh\xc3\xa9z", 9),
            "abcdefgh [cut: the command line is 11 bytes long]");
  // Seven letters and the three bytes of the euro sign make 10. Two of its bytes would fit under
  // 9, but the text goes back to the 7 before it.
  EXPECT_EQ(CommandLineText("abcdefg\xe2\x82\xac", 9),
            "abcdefg [cut: the command line is 10 bytes long]");
  // With one letter fewer the sign ends at byte 9 exactly, so it stays and there is no mark.
  EXPECT_EQ(CommandLineText("abcdef\xe2\x82\xac", 9), "abcdef\xe2\x82\xac");
}

}  // namespace
}  // namespace target
