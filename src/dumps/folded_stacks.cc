#include "dumps/folded_stacks.h"

#include <algorithm>
#include <map>
#include <optional>

#include "dumps/dump_lines.h"
#include "dumps/dump_threads.h"

namespace dumps {
namespace {

constexpr std::string_view kVirtualRoot = "virtual thread";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "\tat Class.method(Source.java:12)" → "Class.method".
std::string_view FrameOf(std::string_view line) {
  line.remove_prefix(std::string_view("\tat ").size());
  return line.substr(0, line.find('('));
}

using Lines = std::vector<std::string_view>;

// On a carrier that prints its virtual thread's frames, the line before them;
// else the body's end.
Lines::const_iterator MountedFrames(const Lines& body) {
  const auto mounted = std::find_if(body.begin(), body.end(), IsMountedVirtualThreadLine);
  return std::any_of(mounted, body.end(), IsFrameLine) ? mounted : body.end();
}

// The frames, innermost first; a carrier's are its virtual thread's. Of a
// stack of more than kMostFoldedFrames, the outermost kMostFoldedFrames,
// after one frame that counts the others.
std::vector<std::string> FramesOf(const Lines& body) {
  std::vector<std::string_view> lines;
  const auto mounted = MountedFrames(body);
  for (auto line = mounted == body.end() ? body.begin() : mounted; line != body.end(); ++line) {
    if (IsFrameLine(*line)) lines.push_back(*line);
  }
  const std::size_t more = lines.size() > kMostFoldedFrames ? lines.size() - kMostFoldedFrames : 0;
  std::vector<std::string> frames;
  frames.reserve(lines.size() - more + (more > 0 ? 1 : 0));
  if (more > 0) frames.push_back(MoreFramesName(more));
  for (std::size_t i = more; i < lines.size(); ++i) frames.push_back(FrameName(FrameOf(lines[i])));
  return frames;
}

// Whether a thread was RUNNABLE at the dump: by its "java.lang.Thread.State:"
// line; without one (HotSpot's own threads, a carrier of JDK 25), by the word
// HotSpot prints after its ids ("runnable", "waiting on condition"), and a
// carrier that has a virtual thread mounted runs it.
bool IsRunnable(const Lines& body, std::string_view rest) {
  constexpr std::string_view kState = "   java.lang.Thread.State: ";
  for (const std::string_view line : body) {
    if (line.substr(0, kState.size()) == kState) {
      return line.substr(kState.size(), 8) == "RUNNABLE";
    }
    if (line.substr(0, 26) == "   Carrying virtual thread") return true;
  }
  std::size_t at = rest.find(" runnable");
  for (; at != std::string_view::npos; at = rest.find(" runnable", at + 1)) {
    const std::size_t end = at + std::string_view(" runnable").size();
    if (end == rest.size() || rest[end] == ' ') return true;
  }
  return false;
}

// Charges the processor time of the interval that ends at `now` (its `time`)
// to the stacks at its ends: `before`, the same thread's sample in the dump
// before, if any.
void Charge(ThreadSample* before, ThreadSample& now) {
  const bool runnableBefore = before != nullptr && before->runnable;
  if (runnableBefore && now.runnable) {
    before->charged += now.time / 2;
    now.charged += now.time - now.time / 2;
  } else if (now.runnable) {
    now.charged += now.time;
  } else if (runnableBefore) {
    before->charged += now.time;
  } else {
    now.between += now.time;
  }
}

}  // namespace

std::string PoolName(std::string_view name) {
  std::size_t digits = name.size();
  while (digits > 0 && IsDigit(name[digits - 1])) --digits;
  if (digits == name.size() || digits < 2) return std::string(name);
  const char before = name[digits - 1];
  if (before == '-' || before == '_' || before == '#' || before == '.' || before == ' ') {
    return std::string(name.substr(0, digits));
  }
  return std::string(name);
}

std::string FrameName(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ';') {
      text += ':';
    } else if (byte < 0x20 || byte == 0x7f) {
      text += '?';
    } else {
      text += c;
    }
  }
  return text;
}

std::int64_t CpuField(std::string_view line) {
  const std::size_t at = line.find(" cpu=");
  if (at == std::string_view::npos) return -1;
  std::string_view number = line.substr(at + 5);
  std::int64_t whole = 0;
  std::size_t i = 0;
  for (; i < number.size() && IsDigit(number[i]); ++i) {
    if (whole > 1'000'000'000'000) return -1;
    whole = whole * 10 + (number[i] - '0');
  }
  if (i == 0) return -1;
  // Tenths of a microsecond: four decimals of a millisecond.
  std::int64_t fraction = 0;
  int places = 0;
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && IsDigit(number[i]); ++i) {
      if (places < 4) {
        fraction = fraction * 10 + (number[i] - '0');
        ++places;
      }
    }
  }
  for (; places < 4; ++places) fraction *= 10;
  if (number.substr(i, 2) != "ms") return -1;
  return whole * 10'000 + fraction;
}

std::string MoreFramesName(std::size_t count) {
  std::string name = std::to_string(count);
  name.insert(0, 1, '[');
  name += " frames more]";
  return name;
}

std::uint64_t Milliseconds(std::uint64_t time) { return (time + 5'000) / 10'000; }

std::vector<ThreadSample> SampleThreads(const std::vector<ProfileSnapshot>& snapshots) {
  std::vector<ThreadSample> samples;
  // The "cpu=" of each thread of the dump before, by id.
  std::optional<std::unordered_map<std::uint64_t, std::int64_t>> before;
  // The samples of the dump before, by id.
  std::unordered_map<std::uint64_t, std::size_t> earlier;
  for (std::size_t index = 0; index < snapshots.size(); ++index) {
    const ProfileSnapshot& snapshot = snapshots[index];
    std::unordered_map<std::uint64_t, std::int64_t> cpu;
    std::unordered_map<std::uint64_t, std::size_t> current;
    for (const DumpThread& thread : ThreadsInDump(snapshot.dump)) {
      ThreadSample sample;
      sample.snapshot = index;
      sample.id = thread.ids.Id();
      ThreadLineName name = ReadThreadName(thread.line);
      sample.name = std::move(name.name);
      sample.root = MountedFrames(thread.body) != thread.body.end()
                        ? std::string(kVirtualRoot)
                        : FrameName(PoolName(sample.name));
      sample.frames = FramesOf(thread.body);
      sample.runnable = IsRunnable(thread.body, name.rest);
      const std::int64_t now = CpuField(name.rest);
      if (now >= 0) cpu[sample.id] = now;
      const auto given = snapshot.threadTimes.find(sample.id);
      // A thread of the dump before by its id, unless its time went back: then
      // the id is another thread's, one that began since.
      const bool wasBefore = before && before->count(sample.id) > 0 && before->at(sample.id) <= now;
      const bool wentBack = before && before->count(sample.id) > 0 && now >= 0 && !wasBefore;
      if (now >= 0 && wasBefore) {
        sample.time = static_cast<std::uint64_t>(now - before->at(sample.id));
      } else if (given != snapshot.threadTimes.end()) {
        sample.time = given->second;
      } else if (now >= 0 && before) {
        // A thread the dump before did not have began since.
        sample.time = static_cast<std::uint64_t>(now);
      }
      const auto sameThread = earlier.find(sample.id);
      Charge(sameThread != earlier.end() && !wentBack ? &samples[sameThread->second] : nullptr,
             sample);
      current[sample.id] = samples.size();
      samples.push_back(std::move(sample));
    }
    before = std::move(cpu);
    earlier = std::move(current);
  }
  return samples;
}

std::vector<FoldedStack> FoldStacks(const std::vector<ThreadSample>& samples) {
  std::map<std::vector<std::string>, std::uint64_t> folded;
  for (const ThreadSample& sample : samples) {
    if (sample.charged > 0) {
      std::vector<std::string> frames{sample.root};
      frames.insert(frames.end(), sample.frames.rbegin(), sample.frames.rend());
      folded[frames] += sample.charged;
    }
    if (sample.between > 0) {
      folded[{sample.root, std::string(kRanBetweenDumps)}] += sample.between;
    }
  }
  std::vector<FoldedStack> stacks;
  stacks.reserve(folded.size());
  for (auto& [frames, time] : folded) stacks.push_back({frames, time});
  return stacks;
}

std::string FoldedText(const std::vector<FoldedStack>& stacks) {
  std::string text;
  for (const FoldedStack& stack : stacks) {
    const std::uint64_t ms = Milliseconds(stack.time);
    if (ms == 0) continue;
    for (std::size_t i = 0; i < stack.frames.size(); ++i) {
      if (i > 0) text += ';';
      text += stack.frames[i];
    }
    text += ' ';
    text += std::to_string(ms);
    text += '\n';
  }
  return text;
}

}  // namespace dumps
