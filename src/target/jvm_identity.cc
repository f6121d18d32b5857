#include "target/jvm_identity.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace target {
namespace {

// The launcher's options whose value is the next word.
constexpr std::array<std::string_view, 16> kOptionsWithValue = {"-cp",
                                                                "-classpath",
                                                                "--class-path",
                                                                "-p",
                                                                "--module-path",
                                                                "--add-opens",
                                                                "--add-exports",
                                                                "--add-modules",
                                                                "--add-reads",
                                                                "--patch-module",
                                                                "--limit-modules",
                                                                "--upgrade-module-path",
                                                                "--enable-native-access",
                                                                "--describe-module",
                                                                "-d",
                                                                "--source"};

// Only the bare option matches. One written with "=" carries its value in the same word, so the
// word after it must not be skipped.
bool TakesValue(std::string_view word) {
  return std::find(kOptionsWithValue.begin(), kOptionsWithValue.end(), word) !=
         kOptionsWithValue.end();
}

// The words of a command line whose words each end with a zero byte.
std::vector<std::string_view> Words(std::string_view commandLine) {
  // The words are views into the command line and must not outlive it. An empty word between two
  // zero bytes is kept, so that an option's empty value still counts as its value.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < commandLine.size()) {
    std::size_t end = commandLine.find('\0', at);
    if (end == std::string_view::npos) end = commandLine.size();
    words.push_back(commandLine.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A container's id: 64 lower-case hexadecimal digits.
bool IsContainerId(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), IsHex);
}

// A pod's UID as a group's name writes it (8-4-4-4-12 digits with "-", or
// "_" in a systemd slice; a static pod's UID is 32 digits alone), with its
// dashes; empty when `text` is none.
std::string PodUid(std::string_view text) {
  std::string uid(text);
  std::replace(uid.begin(), uid.end(), '_', '-');
  if (uid.size() == 32 && std::all_of(uid.begin(), uid.end(), IsHex)) return uid;
  if (uid.size() != 36) return {};
  // The dashes of 8-4-4-4-12 fall at 8, 13, 18 and 23; a dash elsewhere, or a digit there, refuses
  // the whole text.
  for (std::size_t i = 0; i < uid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uid[i] != '-' : !IsHex(uid[i])) return {};
  }
  return uid;
}

// The pod that one folder of a group's path names: "pod<uid>" (cgroupfs) or
// "kubepods[-<class>]-pod<uid>.slice" (systemd); empty for any other.
std::string PodOfFolder(std::string_view folder) {
  if (folder.starts_with("pod")) return PodUid(folder.substr(3));
  constexpr std::string_view kSlice = ".slice";
  if (!folder.starts_with("kubepods") || !folder.ends_with(kSlice)) return {};
  folder.remove_suffix(kSlice.size());
  // In "kubepods-burstable-pod<uid>.slice" the last "-pod" is at 18, so the UID begins at 22. A
  // slice of the class alone has no "-pod" and names no pod.
  const std::size_t pod = folder.rfind("-pod");
  return pod == std::string_view::npos ? std::string() : PodUid(folder.substr(pod + 4));
}

// The container that one folder of a group's path names, after the folder
// `parent`; nothing for any other.
std::optional<Container> ContainerOfFolder(std::string_view folder, std::string_view parent) {
  if (IsContainerId(folder)) {
    // cgroupfs: /docker/<id>; in a pod's group the runtime is not told.
    return Container{parent == "docker" ? "docker" : "", std::string(folder), {}};
  }
  if (folder.ends_with(".scope")) folder.remove_suffix(6);
  struct Prefix {
    std::string_view prefix;
    std::string_view runtime;
  };
  static constexpr std::array<Prefix, 5> kPrefixes = {{{"cri-containerd-", "containerd"},
                                                       {"crio-", "cri-o"},
                                                       {"docker-", "docker"},
                                                       {"libpod-", "podman"},
                                                       {"nerdctl-", "containerd"}}};
  for (const Prefix& p : kPrefixes) {
    // The whole rest must be an id: "crio-conmon-<id>.scope" has the prefix "crio-", but
    // "conmon-<id>" is no id, so a monitor is not taken for its container.
    if (folder.starts_with(p.prefix) && IsContainerId(folder.substr(p.prefix.size())))
      return Container{std::string(p.runtime), std::string(folder.substr(p.prefix.size())), {}};
  }
  return std::nullopt;
}

// The container and pod of one group's path.
Container ContainerOfPath(std::string_view path) {
  Container found;
  std::string_view parent;
  std::size_t at = 0;
  // The bound lets the position equal the size, which gives one empty folder after a final slash
  // or for an empty path. Empty folders are passed over and do not become the parent.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view folder = path.substr(at, end - at);
    if (!folder.empty()) {
      if (std::string pod = PodOfFolder(folder); !pod.empty()) found.podUid = std::move(pod);
      // The last one: podman's own group inside its scope comes after it.
      if (std::optional<Container> container = ContainerOfFolder(folder, parent)) {
        // Only the runtime and the id are taken over. The folder's own result has an empty podUid,
        // and assigning it whole would erase the pod that an earlier folder named.
        found.runtime = std::move(container->runtime);
        found.id = std::move(container->id);
      }
      parent = folder;
    }
    at = end + 1;
  }
  return found;
}

// The base name of a path.
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Where the bytes of `text` past `size` would cut a character's UTF-8
// sequence: the size to cut at instead.
std::size_t WholeCharacters(std::string_view text, std::size_t size) {
  // `size` must not exceed the text's length. For "a" and a two-byte character (C3 A9), a cut at 2
  // finds the lead byte C3 with one of its two bytes kept and gives 1; a cut at 3 keeps both and
  // stays 3.
  std::size_t start = size;
  // The last sequence's first byte, at most 3 bytes back.
  while (start > 0 && size - start < 4 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return size;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  // The byte found is no lead byte, so there is no sequence to keep whole and the cut stays where
  // it was.
  if (lead < 0xC0) return size;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return size - (start - 1) < length ? start - 1 : size;
}

// `c` as PrintableText writes it; with `keepLines` a line feed and a tab
// stay as they are (PrintableLines).
void AppendPrintable(std::string& text, char c, bool keepLines = false) {
  const auto byte = static_cast<unsigned char>(c);
  const bool kept = keepLines && (c == '\n' || c == '\t');
  if (c == '\n' && !kept) {
    text += "\\n";
  } else if (c == '\r') {
    text += "\\r";
  } else if (c == '\t' && !kept) {
    text += "\\t";
  } else if ((byte < 0x20 && !kept) || byte == 0x7F) {
    char escaped[5];
    static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\x%02x", byte));
    text += escaped;
  } else {
    text += c;
  }
}

// `bytes` as PrintableText, cut at `most` bytes of text (never within a
// character's bytes or an escape) with the mark that says so; with
// `wordsSeparated`, zero bytes (a command line's ends of words) as spaces.
std::string CutPrintable(std::string_view bytes, std::size_t most, std::string_view what,
                         bool wordsSeparated) {
  std::string text;
  text.reserve(std::min(bytes.size(), most));
  for (const char c : bytes) {
    const std::size_t before = text.size();
    AppendPrintable(text, wordsSeparated && c == '\0' ? ' ' : c);
    if (text.size() > most) {
      text.resize(WholeCharacters(text, before));
      return text.append(" [cut: the ")
          .append(what)
          .append(" is ")
          .append(std::to_string(bytes.size()))
          .append(" bytes long]");
    }
  }
  return text;
}

}  // namespace

// The first word that settles the main ends the walk, so a later -jar among the program's own
// arguments is not seen.
JavaMain MainOfCommandLine(std::string_view commandLine) {
  const std::vector<std::string_view> words = Words(commandLine);
  bool argFiles = true;
  bool source = false;
  std::string_view lastArgFile;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool hasNext = i + 1 < words.size();
    if (word == "-jar") {
      // A -jar without a following word gives no main at all, even when an argument file came
      // before it.
      if (!hasNext) return {};
      return {MainKind::kJar, std::string(words[i + 1])};
    }
    if (word == "-m" || word == "--module") {
      if (!hasNext) return {};
      return {MainKind::kModule, std::string(words[i + 1])};
    }
    if (word.starts_with("--module=")) return {MainKind::kModule, std::string(word.substr(9))};
    if (word == "--disable-@files") {
      argFiles = false;
      continue;
    }
    if (argFiles && word.starts_with("@")) {
      lastArgFile = word.substr(1);
      continue;
    }
    if (TakesValue(word)) {
      // Noted before the value is skipped, since the main comes later: in "java --source 21
      // Script" the 21 is passed over and Script becomes a source file, though it does not end in
      // .java.
      source = source || word == "--source";
      ++i;
      continue;
    }
    source = source || word.starts_with("--source=");
    if (word.starts_with("-")) continue;
    if (word.empty()) continue;
    return {source || word.ends_with(".java") ? MainKind::kSourceFile : MainKind::kClass,
            std::string(word)};
  }
  // Reached only when the words ran out without a main.
  if (!lastArgFile.empty()) return {MainKind::kArgFile, std::string(lastArgFile)};
  return {};
}

Container ContainerOfCgroup(std::string_view procPidCgroup) {
  std::optional<Container> podOnly;
  std::size_t at = 0;
  while (at < procPidCgroup.size()) {
    std::size_t end = procPidCgroup.find('\n', at);
    if (end == std::string_view::npos) end = procPidCgroup.size();
    const std::string_view line = procPidCgroup.substr(at, end - at);
    at = end + 1;
    // "hierarchy:controllers:path"; the path may hold ":" itself.
    const std::size_t first = line.find(':');
    // Only the first two colons separate: in "0::/docker/<id>" they are at 1 and 2, and the path
    // begins at 3.
    const std::size_t second =
        first == std::string_view::npos ? std::string_view::npos : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    Container container = ContainerOfPath(line.substr(second + 1));
    if (!container.id.empty()) return container;
    // A line with only a pod is kept aside while later lines are still searched for a container
    // id.
    if (!container.podUid.empty() && !podOnly) podOnly = std::move(container);
  }
  return podOnly.value_or(Container{});
}

std::string ContainerIdText(const Container& container) {
  if (container.id.empty() || container.runtime.empty()) return container.id;
  return container.runtime + "://" + container.id;
}

std::optional<Pod> PodOfLogFolders(const std::vector<std::string>& folderNames,
                                   std::string_view podUid) {
  // Without this, an empty UID would match a folder name that ends in its second "_".
  if (podUid.empty()) return std::nullopt;
  for (const std::string& folder : folderNames) {
    const std::size_t first = folder.find('_');
    if (first == std::string::npos || first == 0) continue;
    const std::size_t second = folder.find('_', first + 1);
    if (second == std::string::npos || second == first + 1) continue;
    // All that follows the second "_" must equal the UID; a folder whose name only begins or ends
    // like it is passed over.
    if (std::string_view(folder).substr(second + 1) != podUid) continue;
    return Pod{folder.substr(0, first), folder.substr(first + 1, second - first - 1)};
  }
  return std::nullopt;
}

std::string IdentityLabel(const JvmIdentity& identity) {
  // Made of our words and the process's bytes; as one printable text at the
  // end, cut to kLabelMost.
  std::string label = std::to_string(identity.processId);
  const JavaMain& main = identity.main;
  switch (main.kind) {
    case MainKind::kNone:
      break;
    case MainKind::kClass:
    case MainKind::kModule:
      label += ' ';
      label += main.name;
      break;
    case MainKind::kJar:
    case MainKind::kSourceFile:
      label += ' ';
      label += BaseName(main.name);
      break;
    case MainKind::kArgFile:
      label += " @";
      label += BaseName(main.name);
      break;
  }
  const std::string shortId = identity.container.id.substr(0, 12);
  if (identity.pod) {
    label += " in pod " + identity.pod->nameSpace + "/" + identity.pod->name;
  } else if (!identity.container.podUid.empty()) {
    label += " in pod " + identity.container.podUid;
  }
  if (!shortId.empty()) {
    const bool inPod = identity.pod || !identity.container.podUid.empty();
    label += (inPod ? ", container " : " in container ") + shortId;
  }
  return CutText(label, kLabelMost, "label");
}

std::string PrintableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) AppendPrintable(text, c);
  return text;
}

std::string PrintableLines(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) AppendPrintable(text, c, true);
  return text;
}

std::string CutText(std::string_view bytes, std::size_t most, std::string_view what) {
  return CutPrintable(bytes, most, what, false);
}

std::string CommandLineText(std::string_view commandLine, std::size_t most) {
  // Programs that write over their words leave zero bytes at the end.
  while (!commandLine.empty() && commandLine.back() == '\0') commandLine.remove_suffix(1);
  return CutPrintable(commandLine, most, "command line", true);
}

}  // namespace target
