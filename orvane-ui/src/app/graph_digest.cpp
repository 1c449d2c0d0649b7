#include "orvane/ui/app/graph_digest.hpp"

#include <mutex>
#include <utility>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/ui/dashboards/trust_dashboard.hpp"

namespace orvane::ui::app {

template <class T>
struct GraphDigest<T>::Making {
  std::mutex m;
  bool busy = false;
  std::optional<std::pair<std::uint64_t, T>> made;  // the stamp it was made at, and the value
};

template <class T>
GraphDigest<T>::GraphDigest(std::size_t in_frame) : in_frame_(in_frame), making_(std::make_shared<Making>()) {}
// A making still under way finishes into its own state and is dropped with it.
template <class T>
GraphDigest<T>::~GraphDigest() = default;

template <class T>
std::optional<T> GraphDigest<T>::of(const core::GraphEngine& g, const paint::SharedGraph& graph, core::Runtime* runtime,
                                    Make make) {
  if (!runtime || !graph || g.nodes().size() <= in_frame_) return make(g);
  const std::uint64_t stamp = g.change_stamp();
  std::lock_guard lock(making_->m);
  if (making_->made && making_->made->first == stamp) return making_->made->second;
  if (making_->busy) return std::nullopt;
  making_->busy = true;
  try {
    // Under its own read lock: the graph may have changed since, so the value keeps the stamp it
    // was made at, and a value of another stamp is never given out.
    runtime->spawn_blocking([making = making_, graph, make] {
      std::optional<std::pair<std::uint64_t, T>> made;
      try {
        if (auto lock = graph->read(); !lock.poisoned()) made.emplace(lock->change_stamp(), make(*lock));
      } catch (const std::exception&) {
      }
      std::lock_guard lock(making->m);
      if (made) making->made = std::move(made);
      making->busy = false;
    });
  } catch (const std::exception&) {
    making_->busy = false;  // the runtime is stopping
  }
  return std::nullopt;
}

template class GraphDigest<std::uint64_t>;
template class GraphDigest<dashboards::TrustTally>;

}  // namespace orvane::ui::app
