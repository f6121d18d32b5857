// Walking a tree of processes, whatever tells the children of each.
#pragma once

#include <functional>
#include <vector>

namespace platform {

// Extends `found`, which holds the roots, by every process below them, each
// once, breadth first. `childrenOf(pid, children)` appends the children of
// process `pid` to `children`. A process listed twice (it moved from one
// thread's list of children to another's while they were read) is taken once.
void CollectTree(std::vector<int>& found,
                 const std::function<void(int pid, std::vector<int>& children)>& childrenOf);

}  // namespace platform
