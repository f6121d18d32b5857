/*
 * Works out which control group files tell the watchdog's processor use and limits, and reads the
 * figures in them. Nothing here opens a file: the caller hands in text and gets back paths or
 * numbers. FindFiles turns the membership and mount tables into paths under cgroup v1 or v2, and
 * the parsers for usage, quotas and processor lists take the contents of such files. Usage comes
 * out in units of 100 nanoseconds and limits in thousandths of a processor, whichever version they
 * came from. A missing, malformed or unlimited figure is none, which the final reckoning in
 * ProcessorsThousandths passes over.
 */
#include "linux/cgroup.h"

#include <algorithm>

#include "platform/digits.h"

namespace platform::cgroup {
namespace {

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part, never an empty
// list. The parts are views into `text`, so they must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The largest number a control group's file is read to hold. The few 64-bit
// values above it have always been refused; no counter or limit comes near.
constexpr std::uint64_t kLargestNumber = 18'446'744'073'709'551'609u;

// The text, blanks around it aside, when it is all digits.
std::optional<std::uint64_t> Number(std::string_view text) {
  text = Trim(text);
  const DecimalDigits digits = ReadDecimalDigits(text, Overflow::kFail, kLargestNumber);
  // The whole text must be digits, so the words for no limit, "max" in v2 and "-1" in v1, come out
  // as none, as does an empty text.
  if (digits.length == 0 || digits.length != text.size() || digits.pastLimit) return std::nullopt;
  return digits.value;
}

// mountinfo writes blanks, tabs, line feeds and backslashes as \ooo.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte (\377 is 255). A backslash not
    // followed by three such digits is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0')));
      // The loop's own step passes the fourth character.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Strictly below `folder`: the slash is required so that /docker/abcd is not taken to lie in
// /docker/abc. A `folder` of "/" would not work here, which is why FolderOf handles that root
// first.
bool Within(const std::string& path, const std::string& folder) {
  return path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() &&
         path[folder.size()] == '/';
}

// The folder of `path` under `mount`. A group outside what is mounted is
// recorded in `files` and the mount's own folder is given instead.
std::string FolderOf(const Mount& mount, const std::string& path, Files& files) {
  // Inside a cgroup namespace a group outside the namespace's root is named
  // from it with "..".
  const bool escapes = path == "/.." || path.compare(0, 4, "/../") == 0;
  // Without this test a mount whose root is "/" would accept "/../other" and give a path that
  // climbs out of the mount point.
  if (!escapes) {
    if (mount.root == "/") return path == "/" ? mount.mountPoint : mount.mountPoint + path;
    if (path == mount.root) return mount.mountPoint;
    // With root /docker/abc mounted at /sys/fs/cgroup, the group /docker/abc/x is found at
    // /sys/fs/cgroup/x.
    if (Within(path, mount.root)) return mount.mountPoint + path.substr(mount.root.size());
  }
  // The group lies outside what is mounted: the mount is the nearest thing
  // to it, as the JVM takes it too, and the user is told (once for a mount
  // that carries several controllers).
  const bool known =
      std::any_of(files.substitutes.begin(), files.substitutes.end(), [&](const Substitute& told) {
        return told.own == path && told.mountPoint == mount.mountPoint;
      });
  if (!known) files.substitutes.push_back(Substitute{path, mount.root, mount.mountPoint});
  return mount.mountPoint;
}

// The folder and its ancestors up to the mount point, nearest first.
std::vector<std::string> Lineage(const std::string& folder, const std::string& mountPoint) {
  std::vector<std::string> folders{folder};
  std::string current = folder;
  // From /sys/fs/cgroup/a/b with the mount point /sys/fs/cgroup this adds /sys/fs/cgroup/a and
  // then /sys/fs/cgroup, where the sizes are equal and the loop ends. The folder must be the mount
  // point or lie below it, as FolderOf gives it; only lengths are compared.
  while (current.size() > mountPoint.size()) {
    const std::size_t slash = current.rfind('/');
    // For a mount point of "/" the last slash is at 0, and cutting there would leave an empty
    // path.
    if (slash == std::string::npos || slash < mountPoint.size()) break;
    current.resize(slash);
    folders.push_back(current);
  }
  return folders;
}

// A group of the watchdog's and the mount of its hierarchy.
struct MountedGroup {
  Mount mount;
  std::string path;  // as /proc/self/cgroup names it
};

// The watchdog's group in the v1 hierarchy that carries `controller`, and
// where that hierarchy is mounted.
std::optional<MountedGroup> FindV1Group(const std::vector<Membership>& memberships,
                                        const std::vector<Mount>& mounts,
                                        std::string_view controller) {
  for (const Membership& membership : memberships) {
    // Names are compared whole, so "cpu" matches neither "cpuacct" nor "cpuset". A membership
    // whose hierarchy has no mount here is passed over and the search goes on.
    if (!Contains(membership.controllers, controller)) continue;
    for (const Mount& mount : mounts)
      if (mount.fsType == "cgroup" && Contains(mount.superOptions, controller))
        return MountedGroup{mount, membership.path};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Membership> ParseProcCgroup(std::string_view text) {
  std::vector<Membership> memberships;
  for (const std::string_view line : Split(text, '\n')) {
    const std::size_t first = line.find(':');
    // Only the first two colons separate fields, as the path may hold colons itself. A line with
    // no colon at all leaves `second` at npos too, so one test covers both cases.
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::optional<std::uint64_t> id = Number(line.substr(0, first));
    // The bound keeps the conversion to int below from losing anything.
    if (!id || *id > 1'000'000) continue;
    Membership membership;
    membership.hierarchy = static_cast<int>(*id);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // The v2 line, "0::/path", names no controller. Splitting its empty field would add one empty
    // name, and FindFiles knows the v2 membership by its list being empty.
    if (!controllers.empty())
      for (const std::string_view name : Split(controllers, ','))
        membership.controllers.emplace_back(name);
    membership.path = std::string(line.substr(second + 1));
    if (membership.path.empty() || membership.path[0] != '/') continue;
    memberships.push_back(std::move(membership));
  }
  return memberships;
}

std::vector<Mount> ParseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  for (const std::string_view line : Split(text, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // Six fields come before the optional ones, whose number varies, so the type and options are
    // found from the dash. The dash and the three fields after it make up the four, and six and
    // four the ten.
    if (fields.size() < 10 || dash == fields.end() || fields.end() - dash < 4 ||
        dash - fields.begin() < 6)
      continue;
    Mount mount;
    // Unescaped only after the line is split, since a blank within a path would otherwise separate
    // fields.
    mount.root = Unescape(fields[3]);
    mount.mountPoint = Unescape(fields[4]);
    mount.fsType = std::string(dash[1]);
    for (const std::string_view option : Split(dash[3], ','))
      mount.superOptions.emplace_back(option);
    if (mount.fsType == "cgroup" || mount.fsType == "cgroup2") mounts.push_back(std::move(mount));
  }
  return mounts;
}

Files FindFiles(std::string_view procSelfCgroup, std::string_view mountInfo) {
  const std::vector<Membership> memberships = ParseProcCgroup(procSelfCgroup);
  const std::vector<Mount> mounts = ParseMountInfo(mountInfo);
  Files files;
  // v1 is tried first: on a machine that mounts both versions, a controller bound to a v1
  // hierarchy is not available in v2, so the v2 files would lack its figures.
  if (const auto cpuacct = FindV1Group(memberships, mounts, "cpuacct")) {
    files.version = 1;
    const std::string group = FolderOf(cpuacct->mount, cpuacct->path, files);
    files.usage = group + "/cpuacct.usage";
    files.rootMarker = group + "/release_agent";
    // Each controller is looked up by itself, as v1 may mount them apart with different groups.
    // The quotas of all ancestors are listed because a limit on any of them binds the group too.
    if (const auto cpu = FindV1Group(memberships, mounts, "cpu"))
      for (const std::string& folder :
           Lineage(FolderOf(cpu->mount, cpu->path, files), cpu->mount.mountPoint))
        files.quotas.push_back(folder + "/cpu.cfs_quota_us");
    if (const auto cpuset = FindV1Group(memberships, mounts, "cpuset"))
      files.cpuset = FolderOf(cpuset->mount, cpuset->path, files) + "/cpuset.effective_cpus";
    return files;
  }
  for (const Membership& membership : memberships) {
    // Hierarchy 0 without controllers is the v2 entry; v1 hierarchies have other numbers, even a
    // named one that carries no controller.
    if (membership.hierarchy != 0 || !membership.controllers.empty()) continue;
    for (const Mount& mount : mounts) {
      if (mount.fsType != "cgroup2") continue;
      const std::string folder = FolderOf(mount, membership.path, files);
      files.version = 2;
      files.usage = folder + "/cpu.stat";
      for (const std::string& level : Lineage(folder, mount.mountPoint))
        files.quotas.push_back(level + "/cpu.max");
      files.cpuset = folder + "/cpuset.cpus.effective";
      files.rootMarker = folder + "/cgroup.type";
      return files;
    }
  }
  return files;
}

// The marker means the opposite in the two versions: release_agent exists only in a v1 root,
// cgroup.type only in v2 groups below the root.
bool IsHierarchyRoot(const Files& files, bool rootMarkerExists) {
  if (files.version == 1) return rootMarkerExists;
  return files.version == 2 && !rootMarkerExists;
}

// Empty when FolderOf recorded nothing. Substitutes with the same own and measured groups share
// one clause that lists their mount points, and further pairs follow after "; and".
std::string SubstituteWarning(const Files& files) {
  std::string text;
  std::vector<bool> told(files.substitutes.size());
  for (std::size_t i = 0; i < files.substitutes.size(); ++i) {
    if (told[i]) continue;
    const Substitute& first = files.substitutes[i];
    text.append(text.empty() ? "SCOPE container measures" : "; and")
        .append(" the control group ")
        .append(first.measured)
        .append(", not ")
        .append("the watchdog's")
        .append(" own ")
        .append(first.own)
        .append(": only ")
        .append(first.measured)
        .append(" of its hierarchy is mounted here (at ");
    // Every mount that shows this group in place of the same own group.
    const char* separator = "";
    // Starting at `i` is enough: an earlier entry of the same pair would have marked this one as
    // told.
    for (std::size_t j = i; j < files.substitutes.size(); ++j) {
      const Substitute& other = files.substitutes[j];
      if (other.own != first.own || other.measured != first.measured) continue;
      text.append(separator).append(other.mountPoint);
      separator = ", ";
      told[j] = true;
    }
    text.push_back(')');
  }
  return text;
}

std::optional<std::uint64_t> ParseCpuStatUsage(std::string_view text) {
  for (const std::string_view line : Split(text, '\n')) {
    constexpr std::string_view kKey = "usage_usec ";
    if (line.substr(0, kKey.size()) != kKey) continue;
    const std::optional<std::uint64_t> microseconds = Number(line.substr(kKey.size()));
    // Microseconds to units of 100 nanoseconds: 1500 becomes 15000.
    if (microseconds) return *microseconds * 10;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseCpuacctUsage(std::string_view text) {
  const std::optional<std::uint64_t> nanoseconds = Number(text);
  if (!nanoseconds) return std::nullopt;
  // The same unit as ParseCpuStatUsage gives: 1500000 nanoseconds become 15000. The remainder is
  // dropped.
  return *nanoseconds / 100;
}

namespace {

// A quota of `quota` every `period` (the same unit) in thousandths of a
// processor: at least 1, at most what 32 bits hold; none for no period.
std::optional<std::uint32_t> QuotaInThousandths(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return std::nullopt;
  // A quota of 50000 in a period of 100000 gives 500, half a processor. The callers keep the quota
  // within 44 bits, so the product fits in 64. A result of 0, as from 10 in 100000, is raised to 1
  // below.
  const std::uint64_t thousandths = quota * 1000 / period;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(thousandths, 1), 0xFFFFFFFFu));
}

}  // namespace

// Takes "quota period" on one line: "150000 100000" gives 1500, while "max 100000" sets no limit
// and gives none.
std::optional<std::uint32_t> ParseCpuMax(std::string_view text) {
  const std::vector<std::string_view> words = Split(Trim(text), ' ');
  if (words.size() != 2) return std::nullopt;
  const std::optional<std::uint64_t> quota = Number(words[0]);
  const std::optional<std::uint64_t> period = Number(words[1]);
  if (!quota || !period || *quota > 0xFFFFFFFFFFFu) return std::nullopt;
  return QuotaInThousandths(*quota, *period);
}

// The v1 form of the same limit, its quota and period read from two texts. A quota of -1, no
// limit, is not all digits and so gives none.
std::optional<std::uint32_t> ParseCfsQuota(std::string_view quota, std::string_view period) {
  const std::optional<std::uint64_t> quotaValue = Number(quota);
  const std::optional<std::uint64_t> periodValue = Number(period);
  if (!quotaValue || !periodValue || *quotaValue > 0xFFFFFFFFFFFu) return std::nullopt;
  return QuotaInThousandths(*quotaValue, *periodValue);
}

// "0-3,8" counts 4 + 1 = 5. One bad part, such as "3-1", makes the whole list none rather than a
// count that is too small.
std::optional<std::uint32_t> CountCpuList(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const std::string_view part : Split(text, ',')) {
    const std::size_t dash = part.find('-');
    const std::optional<std::uint64_t> first = Number(part.substr(0, dash));
    const std::optional<std::uint64_t> last =
        dash == std::string_view::npos ? first : Number(part.substr(dash + 1));
    if (!first || !last || *last < *first || *last > 1'000'000) return std::nullopt;
    count += *last - *first + 1;
  }
  return static_cast<std::uint32_t>(count);
}

// Quotas that are none do not take part: of none, 1500 and 500 the result is 500. It is none when
// no level sets a limit.
std::optional<std::uint32_t> TightestQuota(
    const std::vector<std::optional<std::uint32_t>>& quotas) {
  std::optional<std::uint32_t> tightest;
  for (const std::optional<std::uint32_t>& quota : quotas)
    if (quota && (!tightest || *quota < *tightest)) tightest = quota;
  return tightest;
}

std::uint32_t ProcessorsThousandths(const std::vector<std::optional<std::uint32_t>>& quotas,
                                    std::optional<std::uint32_t> cpusetSize, std::uint32_t online) {
  // The online count serves only where the cpuset gave no size, and a count of 0 is taken as 1.
  const std::uint32_t processors = std::max<std::uint32_t>(cpusetSize.value_or(online), 1);
  // Multiplied in 64 bits and cut to 32 at the end. Four processors give 4000: a quota of 1500
  // lowers that to 1500, one of 8000 leaves it alone.
  std::uint64_t thousandths = std::uint64_t{processors} * 1000;
  if (const std::optional<std::uint32_t> quota = TightestQuota(quotas))
    thousandths = std::min<std::uint64_t>(thousandths, *quota);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(thousandths, 0xFFFFFFFFu));
}

}  // namespace platform::cgroup
