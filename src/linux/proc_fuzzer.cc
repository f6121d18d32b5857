// libFuzzer target for the parsers of Linux's /proc files and of the control
// groups' files: every parser is given the input as its file's text (for the
// control group's files, the part before the first zero byte as
// /proc/self/cgroup and the part after it as /proc/self/mountinfo; without
// one, the whole text as both; for the attach route's readers, the parts
// as command line and environment; for --all's search, as /proc/loadavg and
// a listing of /proc). None may fault, and what they say keeps to
// what their headers promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/attach_parsers.h"
#include "linux/cgroup.h"
#include "linux/jvm_search_parsers.h"
#include "linux/proc_pid.h"
#include "linux/proc_stat.h"
#include "linux/process_tree.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "proc_fuzzer: %s\n", what);
  std::abort();
}

bool Within(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

void ProcStat(std::string_view text) {
  platform::CpuTimes times{};
  Check(!platform::ParseProcStatCpuLine(text, 0, times), "no reading without the tick rate");
  if (platform::ParseProcStatCpuLine(text, 100, times))
    Check(text.substr(0, 4) == "cpu ", "only a \"cpu\" line is read");
}

void ProcPid(std::string_view text) {
  platform::PidStat stat;
  if (platform::ParsePidStat(text, stat)) {
    Check(Within(stat.name, text), "the name is part of the line");
    Check(stat.name.data() + stat.name.size() == text.data() + text.rfind(')'),
          "the name ends at the last ')'");
  }

  std::vector<int> ids;
  platform::ParseIdList(text, ids);
  for (const int id : ids) Check(id > 0, "a process id is positive");

  for (const int signal : {-1, 0, 1, 3, 9, 15, 31, 32, 64, 65, 1000})
    platform::SignalCaught(text, signal);

  const std::size_t count = platform::NamespaceIdCount(text);
  const std::optional<std::uint32_t> last = platform::LastNamespaceId(text);
  Check((count == 0) == !last, "a last namespace id exactly when there are ids");
  if (last) Check(*last >= 1 && *last <= 4'194'304, "a namespace id is a pid");
  platform::ThreadGroupId(text);

  // A tree whose line N lists the children of the processes numbered N
  // modulo the count of lines.
  std::vector<std::vector<int>> children;
  std::size_t start = 0;
  while (start <= text.size() && children.size() < 64) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    children.emplace_back();
    platform::ParseIdList(text.substr(start, end - start), children.back());
    start = end + 1;
  }
  const auto childrenOf = [&children](int pid, std::vector<int>& into) {
    const std::vector<int>& listed = children[static_cast<std::size_t>(pid) % children.size()];
    into.insert(into.end(), listed.begin(), listed.end());
  };
  std::vector<int> found{1, 2, 1};
  platform::CollectTree(found, childrenOf);
  std::vector<int> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  Check(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
        "each process is found once");
  Check(found.size() >= 2 && found[0] == 1 && found[1] == 2, "the roots come first");
  for (const int pid : found) {
    std::vector<int> below;
    childrenOf(pid, below);
    for (const int child : below)
      Check(std::binary_search(sorted.begin(), sorted.end(), child), "every child is found");
  }
}

// What the attach route reads: the answer's status line, the status file's
// ids, the maps file, the command line and the environment (the parts
// before and after the first zero byte).
void Attach(std::string_view text) {
  const platform::AnswerStatus status = platform::ReadAnswerStatus(text);
  if (status.shape == platform::AnswerStatus::Shape::kStatus) {
    Check(status.length >= 2 && status.length <= text.size(), "the line is part of the answer");
    Check(text[status.length - 1] == '\n', "the line ends with its line feed");
  }
  platform::AttachIds ids;
  if (platform::ReadAttachIds(text, ids) && ids.ownId)
    Check(*ids.ownId >= 1 && *ids.ownId <= 4'194'304, "the own id is a pid");
  if (platform::NamesJvmLibrary(text))
    Check(text.find("/libjvm.so") != std::string_view::npos, "the library is named");
  const std::size_t zero = text.find('\0');
  const bool disabled = platform::AttachDisabled(
      text.substr(0, zero), zero == std::string_view::npos ? "" : text.substr(zero + 1));
  if (disabled)
    Check(text.find("-XX:+DisableAttachMechanism") != std::string_view::npos,
          "attach is off only where it is turned off");
}

void ControlGroup(std::string_view cgroup, std::string_view mountInfo, std::string_view text) {
  for (const platform::cgroup::Membership& membership : platform::cgroup::ParseProcCgroup(cgroup)) {
    Check(membership.hierarchy >= 0 && membership.hierarchy <= 1'000'000, "a hierarchy's id");
    Check(!membership.path.empty() && membership.path[0] == '/', "a group's path");
  }
  for (const platform::cgroup::Mount& mount : platform::cgroup::ParseMountInfo(mountInfo))
    Check(mount.fsType == "cgroup" || mount.fsType == "cgroup2", "only control groups' mounts");

  const platform::cgroup::Files files = platform::cgroup::FindFiles(cgroup, mountInfo);
  Check(files.version >= 0 && files.version <= 2, "a version");
  Check((files.version == 0) == files.usage.empty(), "a usage file exactly when a group");
  // v1 has quota files only with a cpu hierarchy; v2 always.
  Check(files.version != 0 || files.quotas.empty(), "no quota files without a group");
  Check(files.version != 2 || !files.quotas.empty(), "quota files with a v2 group");
  platform::cgroup::SubstituteWarning(files);
  platform::cgroup::IsHierarchyRoot(files, true);

  platform::cgroup::ParseCpuStatUsage(text);
  platform::cgroup::ParseCpuacctUsage(text);
  std::vector<std::optional<std::uint32_t>> quotas{
      platform::cgroup::ParseCpuMax(text), platform::cgroup::ParseCfsQuota(cgroup, mountInfo)};
  for (const std::optional<std::uint32_t>& quota : quotas)
    if (quota) Check(*quota >= 1, "a quota is at least a thousandth of a processor");
  const std::optional<std::uint32_t> cpus = platform::cgroup::CountCpuList(text);
  if (cpus) Check(*cpus >= 1, "a cpuset names a processor at least");
  const std::uint32_t thousandths = platform::cgroup::ProcessorsThousandths(quotas, cpus, 2);
  Check(thousandths >= 1 &&
            thousandths <= std::uint64_t{std::max<std::uint32_t>(cpus.value_or(2), 1)} * 1000,
        "a group may use between a thousandth and all of its processors");
}

}  // namespace

// --all's search: /proc/loadavg's last id, a listing's records (the input as
// what getdents64 returned), and the new ids looked up as threads.
void JvmSearch(std::string_view text) {
  platform::LastGivenId(text);
  std::vector<platform::IdEntry> entries;
  platform::ReadIdEntries(text, entries);
  for (const platform::IdEntry& entry : entries) Check(entry.id > 0, "a listed id is positive");
  platform::IdPositionOffset(entries);
  std::vector<std::uint32_t> listed;
  for (const platform::IdEntry& entry : entries) listed.push_back(entry.id % 40);
  const std::uint32_t from = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]) % 40;
  const std::uint32_t to = text.size() < 2 ? 0 : static_cast<std::uint8_t>(text[1]) % 40;
  const std::vector<std::uint32_t> picked = platform::UnlistedIds(from, to, 39, listed, 7);
  Check(picked.size() <= 7, "no more ids than asked for");
  for (const std::uint32_t id : picked) {
    Check(platform::GivenBetween(id, from, to), "an id picked lies in the stretch");
    Check(std::find(listed.begin(), listed.end(), id) == listed.end(), "an id picked is unlisted");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ProcStat(text);
  ProcPid(text);
  Attach(text);
  JvmSearch(text);
  const std::size_t zero = text.find('\0');
  if (zero == std::string_view::npos) {
    ControlGroup(text, text, text);
  } else {
    ControlGroup(text.substr(0, zero), text.substr(zero + 1), text);
  }
  return 0;
}
