/*
 * Splits a dump's text into threads in one forward pass and later takes a thread's name apart.
 * ThreadsInDump checks the two heading lines, then lets a ThreadListReader classify each following
 * line and files it under the thread being built or the last one finished. The results hold views,
 * so the dump's bytes must outlive them; only the name from ReadThreadName is a copy.
 */
#include "dumps/dump_threads.h"

#include "dumps/thread_list.h"

namespace dumps {

std::vector<DumpThread> ThreadsInDump(std::string_view dump) {
  std::vector<DumpThread> threads;
  // The time line, then the "Full thread dump" line, then the threads.
  const std::size_t first = dump.find('\n');
  const std::size_t second = dump.find('\n', first + 1);
  // With no line feed at all, `first + 1` wraps to 0 and the second search fails too, so this test
  // covers both.
  if (second == std::string_view::npos ||
      !IsTimestampLine(WithoutCarriageReturn(dump.substr(0, first))) ||
      !IsFullThreadDumpLine(WithoutCarriageReturn(dump.substr(first + 1, second - first - 1)))) {
    return threads;
  }
  dump.remove_prefix(second + 1);
  ThreadListReader reader;
  // The thread being read, and whether its empty line has come.
  DumpThread thread;
  // Starts true so that a body line before the first thread never reaches `threads.back()` on an
  // empty vector.
  bool bodyEnded = true;
  while (!dump.empty()) {
    const std::size_t lineFeed = dump.find('\n');
    const std::string_view line = WithoutCarriageReturn(dump.substr(0, lineFeed));
    dump.remove_prefix(lineFeed == std::string_view::npos ? dump.size() : lineFeed + 1);
    switch (reader.Take(line)) {
      case ThreadListReader::Line::kPreamble:
        break;
      case ThreadListReader::Line::kThreadLine:
        thread.line.push_back(line);
        break;
      case ThreadListReader::Line::kThreadLineEnd:
        thread.line.push_back(line);
        thread.ids = reader.ids();
        threads.push_back(std::move(thread));
        thread = DumpThread();
        bodyEnded = false;
        break;
      case ThreadListReader::Line::kThreadBody:
        if (bodyEnded) break;
        if (IsBlank(line)) {
          bodyEnded = true;
        } else {
          threads.back().body.push_back(line);
        }
        break;
      // A thread line still unfinished here is dropped, while a finished thread stays even without
      // its empty line.
      case ThreadListReader::Line::kEnd:
      case ThreadListReader::Line::kAfterEnd:
        return threads;
    }
  }
  return threads;
}

ThreadLineName ReadThreadName(const std::vector<std::string_view>& line) {
  std::string joined;
  for (const std::string_view part : line) {
    if (!joined.empty()) joined += '\n';
    joined += part;
  }
  const std::size_t last = joined.rfind('"');
  if (joined.empty() || joined.front() != '"' || last == 0 || last == std::string::npos) {
    return {std::string(), line.empty() ? std::string_view() : line.back()};
  }
  // The rest is on the last line: a name's quote ends before the ids.
  const std::string_view lastLine = line.back();
  // For the parts `"a` and `b" #12`, the name is `a`, a line feed and `b`, and the rest is ` #12`.
  const std::size_t quote = lastLine.rfind('"');
  return {joined.substr(1, last - 1), lastLine.substr(quote + 1)};
}

}  // namespace dumps
