#pragma once
// The reduced scenes of cards whose scene holds more shapes than a card can show. A card would
// otherwise copy and paint every shape each frame; instead its scene is reduced once per change,
// on a thread of its own so that the frame goes on meanwhile, and the card paints the reduction
// (or the last one made, or a line saying it is being prepared).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "orvane/scene/scene_graph.hpp"
#include "orvane/viz/shared_state.hpp"

namespace orvane::ui::viewer {

class CardScenes {
 public:
  explicit CardScenes(viz::SharedVisualizationState state) : state_(std::move(state)) {}
  ~CardScenes();
  CardScenes(const CardScenes&) = delete;
  CardScenes& operator=(const CardScenes&) = delete;

  /// The reduction of `key`'s scene as of its entry's change `revision`, asking for it when it is
  /// not made yet; until then the last one made for the key, or null.
  std::shared_ptr<const scene::SceneGraph> get(const std::string& key, std::uint64_t revision);
  const viz::SharedVisualizationState& state() const { return state_; }
  /// Drops the reductions of every other key (a dismissed session gives its memory back).
  void keep_only(const std::set<std::string>& keys);

 private:
  struct Made {
    std::uint64_t revision = 0;
    std::shared_ptr<const scene::SceneGraph> scene;
  };
  void work(std::stop_token stop);

  viz::SharedVisualizationState state_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, Made> made_;
  int trims_left_ = 0;  // frames after a binding went that hand the freed memory back
  std::map<std::string, std::uint64_t> asked_;  // key → the last revision asked for
  std::deque<std::string> queue_;                // keys to make, oldest first
  std::jthread worker_;  // started with the first request
};

}  // namespace orvane::ui::viewer
