#include "linux/process_tree.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Tree = std::map<int, std::vector<int>>;

std::vector<int> Collect(const Tree& tree, std::vector<int> roots, std::vector<int>* asked) {
  platform::CollectTree(roots, [&](int pid, std::vector<int>& children) {
    if (asked != nullptr) asked->push_back(pid);
    const auto found = tree.find(pid);
    if (found != tree.end())
      children.insert(children.end(), found->second.begin(), found->second.end());
  });
  return roots;
}

TEST(CollectTreeTest, FindsEveryProcessBelowTheRootsBreadthFirst) {
  struct Case {
    const char* name;
    Tree tree;
    std::vector<int> roots;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"no roots", {{1, {2}}}, {}, {}},
      {"a root alone", {}, {40}, {40}},
      // The target with a child and a grandchild, and an adopted orphan.
      {"target and orphan",
       {{40, {41, 42}}, {41, {43}}, {43, {44}}, {50, {51}}},
       {40, 50},
       {40, 50, 41, 42, 51, 43, 44}},
      // A child read in two threads' lists, and a root listed twice.
      {"listed twice", {{40, {41, 42}}, {42, {41, 43}}}, {40, 40}, {40, 41, 42, 43}},
      // A process whose parent is below it cannot be, but must not loop.
      {"a cycle", {{40, {41}}, {41, {40}}}, {40}, {40, 41}},
  };
  for (const Case& c : cases) {
    std::vector<int> asked;
    EXPECT_EQ(Collect(c.tree, c.roots, &asked), c.expected) << c.name;
    // Each process's children are asked for once.
    EXPECT_EQ(asked, c.expected) << c.name;
  }
}

}  // namespace
