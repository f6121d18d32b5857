/*
 * Walks the tree with `found` as both result and queue: each process is asked for its children in
 * turn, and new ones join the end.
 */
#include "linux/process_tree.h"

#include <algorithm>

namespace platform {

void CollectTree(std::vector<int>& found,
                 const std::function<void(int pid, std::vector<int>& children)>& childrenOf) {
  // Kept sorted for the binary search, which `found` in its breadth-first order would not allow.
  std::vector<int> seen;
  std::vector<int> children;
  const auto firstTime = [&seen](int pid) {
    const auto place = std::lower_bound(seen.begin(), seen.end(), pid);
    if (place != seen.end() && *place == pid) return false;
    seen.insert(place, pid);
    return true;
  };
  std::size_t kept = 0;
  for (const int root : std::vector<int>(found))
    if (firstTime(root)) found[kept++] = root;
  found.resize(kept);
  // By index, as push_back may move the elements.
  for (std::size_t next = 0; next < found.size(); ++next) {
    children.clear();
    childrenOf(found[next], children);
    for (const int child : children)
      if (firstTime(child)) found.push_back(child);
  }
}

}  // namespace platform
