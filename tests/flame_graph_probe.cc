// A test driver of the flame graph: the profile of the thread dumps in files
// DUMP... (each a dump from its time line on, in the order taken) drawn as
// the SVG file OUT; the folded stacks go to the standard output. Exit status:
// 0 done, 1 a file could not be read or written, 2 a usage error.
//
//   flame_graph_probe OUT DUMP...
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dumps/flame_graph.h"
#include "dumps/folded_stacks.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() < 2) {
    std::cerr << "usage: flame_graph_probe OUT DUMP...\n";
    return 2;
  }
  std::vector<std::string> dumps;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::ifstream file(arguments[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file) {
      std::cerr << "flame_graph_probe: cannot read " << arguments[i] << "\n";
      return 1;
    }
    dumps.push_back(bytes.str());
  }
  std::vector<dumps::ProfileSnapshot> snapshots;
  snapshots.reserve(dumps.size());
  for (const std::string& dump : dumps) snapshots.push_back({dump, {}});
  const std::vector<dumps::FoldedStack> stacks = dumps::FoldStacks(dumps::SampleThreads(snapshots));
  std::ofstream out(arguments[0], std::ios::binary);
  out << dumps::FlameGraphSvg(stacks, "Flame graph of " + std::to_string(dumps.size()) + " dumps");
  out.close();
  if (!out) {
    std::cerr << "flame_graph_probe: cannot write " << arguments[0] << "\n";
    return 1;
  }
  std::cout << dumps::FoldedText(stacks);
  return 0;
}
