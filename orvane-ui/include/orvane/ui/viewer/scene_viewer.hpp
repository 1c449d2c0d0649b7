#pragma once
// The scene viewer: what other services pushed into the shared visualization state, either every
// binding at once as a gallery of cards or one binding at full size with its toolbar, parameter
// strip, pan and zoom, hover, click selection and selection bar.
//
// One operation per frame on the interface thread. It keeps nothing of its own: cameras,
// selections, strip settings and animation start times live in the window's per-id memory under
// ids made of a purpose and the binding key, so the single view and the card of one binding
// share their selection. What the frame shows is copied under the state's read lock, which is
// released before anything is painted: a render or stream update over IPC never waits for a
// frame. The subscriber registry is tried once a frame without waiting (see interaction.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/compiler/grammar.hpp"
#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/ui/viewer/interaction.hpp"
#include "orvane/viz/shared_state.hpp"

namespace orvane::ui::viewer {

/// A binding key: the session id, ":" and the binding's own id; a grammar, dashboard or
/// submitted scene has the bare session id.
std::string binding_key(std::string_view session_id, std::string_view binding_id);
/// The keys the state holds, in byte order, with the binding each names.
std::vector<std::pair<std::string, const viz::CompiledBinding*>> binding_keys(const viz::VisualizationState& state);
/// The binding of a key, or null.
/// With `revision`, the order of the last change of the binding's entry goes there too.
const viz::CompiledBinding* find_binding(const viz::VisualizationState& state, std::string_view key,
                                         std::uint64_t* revision = nullptr);
/// The name a binding goes by: its grammar's title, else its key.
std::string binding_name(const compiler::GrammarExpr& grammar, std::string_view key);

/// One binding as a frame shows it, copied out of the state.
struct BindingCopy {
  std::string key;
  std::string name;
  scene::SceneGraph scene;
  compiler::GrammarExpr grammar;
  std::optional<types::DataBinding> data;  // copied only when the parameter strip will recompile
  bool has_previous_scene = false;
};

/// What the person asked of the viewer in a frame: the single view of `key` (a double click on
/// its card, or Enter on the card last clicked or under the pointer), or the gallery again
/// (`key` empty: Escape in the single view). The caller pins or unpins its key.
struct ViewerChange {
  std::optional<std::string> key;
  bool operator==(const ViewerChange&) const = default;
};

/// Draws the viewer for this frame. `key` pins it to one binding; without it the gallery shows.
/// Events go to `registry` when given, and its push work items to `push` when given.
std::optional<ViewerChange> render_with_interaction(desktop::Ui& ui, const viz::SharedVisualizationState& state,
                                                    const std::optional<std::string>& key,
                                                    const viz::SharedInteractionSubscribers& registry,
                                                    const PushSender* push = nullptr);
/// The same without subscribers: selection works, no event leaves the viewer.
std::optional<ViewerChange> render(desktop::Ui& ui, const viz::SharedVisualizationState& state,
                                   const std::optional<std::string>& key);

/// The gallery's layout for an available width: columns (3 above 900, 2 above 500, else 1) and
/// the size of the scene inside each card.
struct CardLayout {
  int columns = 1;
  desktop::Vec2 card;
};
CardLayout card_layout(float width);
/// The entrance value of card `index`, `elapsed` seconds after it was first drawn: 0 until its
/// turn, then eased in over 0.6 s.
float card_entrance(double elapsed, std::size_t index);
/// The group of a key: up to its first ':', or the whole key.
std::string_view group_of(std::string_view key);

}  // namespace orvane::ui::viewer
