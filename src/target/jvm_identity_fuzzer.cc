// libFuzzer target for the readers of a JVM's identity: the input is given as
// a command line (words ended by zero bytes), as a control group file, and its
// lines as /var/log/pods' folder names. None may fault, and what they say keeps
// to what jvm_identity.h promises: an id of 64 hexadecimal digits, a pod's UID
// of its form, a pod whose folder is there, and text for lines that never
// holds a control byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "target/jvm_identity.h"

namespace {

// Aborts rather than returning a result, since libFuzzer saves the input that ends the process as
// a reproducer. The message goes to stderr first, so the broken promise is named beside the stack
// trace. Unlike assert, it also works in a build with NDEBUG.
void Check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "jvm_identity_fuzzer: %s\n", what);
  std::abort();
}

// Lower case only: an id or UID handed on with capitals would fail the checks in Cgroup.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The cast matters where char is signed: 0xC3, the first byte of an é in UTF-8, would be negative
// there, so below 0x20, and be taken for a control byte.
bool Printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

void Main(std::string_view text) {
  const target::JavaMain main = target::MainOfCommandLine(text);
  // One way only: a kind other than kNone may still come with an empty name.
  Check(main.kind != target::MainKind::kNone || main.name.empty(), "no main has no name");
  Check(main.name.find('\0') == std::string::npos, "a main is one word");
  // The name must stand in the input byte for byte, so a reader that changed or joined words would
  // be caught.
  Check(main.name.empty() || text.find(main.name) != std::string_view::npos,
        "a main is part of the command line");
}

target::Container Cgroup(std::string_view text) {
  target::Container container = target::ContainerOfCgroup(text);
  // An empty id is allowed, as most inputs name no container; one that is there must be whole.
  Check(container.id.empty() || (container.id.size() == 64 &&
                                 std::all_of(container.id.begin(), container.id.end(), IsHex)),
        "a container id is 64 hexadecimal digits");
  Check(container.runtime.empty() || !container.id.empty(), "a runtime only with an id");
  const std::string& uid = container.podUid;
  // 36 is the dashed form (8-4-4-4-12 digits and four dashes), 32 the same digits without dashes,
  // as a static pod's UID has them.
  Check(uid.empty() || uid.size() == 32 || uid.size() == 36, "a pod's UID has its length");
  Check(std::all_of(uid.begin(), uid.end(), [](char c) { return IsHex(c) || c == '-'; }),
        "a pod's UID is hexadecimal digits and dashes");
  const std::string id = target::ContainerIdText(container);
  Check(id.empty() == container.id.empty(), "an id's text exactly with an id");
  return container;
}

void Pods(std::string_view text, const target::Container& container) {
  std::vector<std::string> folders;
  std::size_t at = 0;
  // The bound is <= so that an empty input still gives one empty folder name, which front() below
  // relies on. After the last line, at becomes size + 1 and the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    folders.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  // A UID from the input itself: the part after the last "_" of its first line.
  const std::string& first = folders.front();
  // Random input rarely holds a control group path and a matching folder at once. So without a pod
  // from the cgroup, the UID is taken from the first line: "shop_cart_12" gives "12", and the
  // search has a folder it could match.
  const std::string uid = container.podUid.empty() && first.rfind('_') != std::string::npos
                              ? first.substr(first.rfind('_') + 1)
                              : container.podUid;
  const std::optional<target::Pod> pod = target::PodOfLogFolders(folders, uid);
  if (!pod) return;
  Check(!pod->nameSpace.empty() && !pod->name.empty(), "a pod has a namespace and a name");
  Check(pod->nameSpace.find('_') == std::string::npos && pod->name.find('_') == std::string::npos,
        "a namespace and a name hold no _");
  // Puts the folder's name together again from the parts returned: a split at the wrong "_" or a
  // pod made up from nothing gives a name that is not in the list.
  Check(std::find(folders.begin(), folders.end(), pod->nameSpace + "_" + pod->name + "_" + uid) !=
            folders.end(),
        "the pod's folder is there");
}

void Lines(std::string_view text, const target::Container& container) {
  Check(Printable(target::PrintableText(text)), "printable text holds no control byte");
  // Bound 0 leaves no room for any text, 7 falls within short inputs, and the last is the one used
  // by default.
  for (const std::size_t most : {std::size_t{0}, std::size_t{7}, target::kCommandLineMost}) {
    const std::string line = target::CommandLineText(text, most);
    Check(Printable(line), "a command line's text holds no control byte");
    // Searched from the end, because the input may itself hold these words; the mark that
    // CommandLineText adds comes last.
    const std::size_t cut = line.rfind(" [cut: the command line is ");
    Check(line.size() <= most || cut != std::string::npos, "a long command line says it was cut");
    if (line.size() > most) Check(cut <= most, "a command line is cut at its bound");
  }
  // The raw input also stands as namespace and name, so control bytes reach the label through the
  // pod as well as through the main.
  const target::JvmIdentity identity{4242, target::MainOfCommandLine(text), container,
                                     target::Pod{std::string(text), std::string(text)}};
  const std::string label = target::IdentityLabel(identity);
  Check(Printable(label), "a label holds no control byte");
  Check(label.starts_with("4242"), "a label begins with the pid");
  const std::size_t cut = label.rfind(" [cut: the label is ");
  Check(
      label.size() <= target::kLabelMost || (cut != std::string::npos && cut <= target::kLabelMost),
      "a long label is cut at its bound and says so");
  // Line feeds and tabs are taken out first, as they may stay; a carriage return left in the text
  // still fails.
  std::string lines = target::PrintableLines(text);
  std::erase_if(lines, [](char c) { return c == '\n' || c == '\t'; });
  Check(Printable(lines), "a dump's lines hold no control byte but line feeds and tabs");
}

}  // namespace

// The view borrows libFuzzer's buffer, which is valid for this call only. Cgroup runs before Pods
// and Lines because both use the container it found.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Main(text);
  const target::Container container = Cgroup(text);
  Pods(text, container);
  Lines(text, container);
  return 0;
}
