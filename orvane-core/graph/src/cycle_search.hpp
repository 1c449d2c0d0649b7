#pragma once
// Depth-first cycle search over adjacency lists, iterative so that a long chain cannot exhaust
// the stack. `targets(id)` gives a pointer to the ids an edge from `id` leads to.

#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane::core::detail {

/// True when the walk from `start` meets a node on its current path. `visited` carries over
/// between calls, so every node is walked once across several starts.
template <class Targets>
bool cycle_from(std::string_view start, const Targets& targets, std::unordered_set<std::string_view>& visited) {
  struct Frame {
    std::string_view id;
    const std::vector<std::string_view>* next;
    std::size_t pos;
  };
  std::unordered_set<std::string_view> on_path;
  std::vector<Frame> stack;
  visited.insert(start);
  on_path.insert(start);
  stack.push_back({start, targets(start), 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos < f.next->size()) {
      const std::string_view to = (*f.next)[f.pos++];
      if (visited.contains(to)) {
        if (on_path.contains(to)) return true;
        continue;
      }
      visited.insert(to);
      on_path.insert(to);
      stack.push_back({to, targets(to), 0});
    } else {
      on_path.erase(f.id);
      stack.pop_back();
    }
  }
  return false;
}

}  // namespace orvane::core::detail
