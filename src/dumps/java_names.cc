/*
 * Gives threads recorded under the system's names the names a dump has for the same ids, parsing
 * the dump's text once and then searching its threads anew for each thread to rename.
 */
#include "dumps/java_names.h"

#include <algorithm>

namespace dumps {
namespace {

void NameAsTheDump(const std::vector<DumpThread>& dumped, ThreadUse& thread) {
  const auto found = std::find_if(dumped.begin(), dumped.end(),
                                  [&](const DumpThread& t) { return t.ids.Names(thread.id); });
  if (found == dumped.end()) return;
  ThreadLineName named = ReadThreadName(found->line);
  if (!named.name.empty()) thread.name = std::move(named.name);
}

}  // namespace

void NameAsTheDump(const std::vector<DumpThread>& dumped, std::vector<ThreadUse>& threads) {
  for (ThreadUse& thread : threads) NameAsTheDump(dumped, thread);
}

void NameAsTheDump(std::string_view dump, BreakCause& cause) {
  // With neither a list nor a thread to rename, the dump is not parsed.
  if (!cause.busiest && !cause.thread) return;
  const std::vector<DumpThread> dumped = ThreadsInDump(dump);
  if (cause.busiest) NameAsTheDump(dumped, cause.busiest->threads);
  if (cause.thread) NameAsTheDump(dumped, *cause.thread);
}

}  // namespace dumps
