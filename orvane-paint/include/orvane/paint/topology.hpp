#pragma once
// The topology view: the shared graph painted with pan and zoom, edges with arrow heads, the
// particle and pulse overlay, a drag-to-connect line and a statistics window; and the pointer
// and key handling that zooms, pans, selects and, in interactive mode, edits the graph.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/graph/spatial_index.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/paint/animation.hpp"
#include "orvane/paint/node_painter.hpp"

namespace orvane::paint {

using desktop::Vec2;
using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;
using SharedAnimation = std::shared_ptr<core::Guarded<AnimationEngine>>;

struct ConnectionValid {};
struct ConnectionWarning {
  std::string message;
};
struct ConnectionInvalid {
  std::string message;
};
using ConnectionValidation = std::variant<ConnectionValid, ConnectionWarning, ConnectionInvalid>;

ConnectionValidation validate_connection(const core::VeltanInfo& source, const core::VeltanInfo& target);
bool has_coordination_capability(const std::vector<std::string>& capabilities);
std::string interactive_node_id(std::size_t index);    // "interactive-node-{index + 1}"
std::string interactive_node_name(std::size_t index);  // "Node {index + 1}"

/// What the view's keys did in a frame, beside the area's pointer record.
struct ViewKeys {
  float scroll_y = 0;          // raw vertical scroll, points
  bool delete_pressed = false; // Delete or Backspace
  bool text_field_active = false;
};

class Visual2DRenderer {
 public:
  /// Past this many nodes near the area, nodes are painted as density dots of `kDotPixels` or
  /// more; past `kDetailedEdges` edges near it, edges lose their arrow heads; past
  /// `kMaxEdgeLines`, only an even share of them is drawn.
  static constexpr std::size_t kDetailedNodes = 3000;
  static constexpr std::size_t kDetailedEdges = 6000;
  static constexpr std::size_t kMaxEdgeLines = 60000;
  static constexpr float kDotPixels = 3.0f;

  /// Past this many nodes the view's index is made on a thread of its own, and the frames
  /// meanwhile paint from the one made before.
  static constexpr std::size_t kIndexInFrame = 200'000;

  explicit Visual2DRenderer(SharedGraph graph);
  ~Visual2DRenderer();
  Visual2DRenderer(Visual2DRenderer&&) noexcept;
  Visual2DRenderer& operator=(Visual2DRenderer&&) noexcept;

  /// Paints one frame into what is left of the current panel.
  void render(desktop::Ui& ui);

  /// z clamped to [0.1, 10]; a value that is not finite is ignored.
  void set_zoom(float z);
  /// Zoom and pan that show every node in the area the view was painted into last (before its
  /// first frame, a square of 480 points, and the fit is made again in that frame). Nodes too
  /// far apart to show at the least zoom: the group holding most of them is fitted.
  void fit_to_view();
  /// The camera of a fresh view (zoom 1, the world's origin in the centre) when every node is in
  /// the area there; else the fit, at zoom 1 at most. A large graph's answer waits for its index,
  /// as the fit does, with the fresh camera meanwhile.
  void reset_view();
  /// The first frame with nodes resets the view, unless the camera is set before.
  void reset_view_when_shown() { initial_camera_ = true; }
  void navigate_to_node(std::string_view id);
  void select_node(std::optional<std::string_view> id);
  void set_selected_node(std::optional<std::string> id);
  void set_animation_engine(SharedAnimation engine) { animation_engine_ = std::move(engine); }

  // Input and editing, run by `render` before painting.
  void handle_input(const desktop::Response& area, Vec2 centre, const ViewKeys& keys);
  /// Adds a node at the world point with the smallest free number from count + 1, and selects it.
  void create_node_at(Vec2 world);
  void delete_node(std::string_view id);
  void try_complete_edge_on_drag_release(const desktop::Response& area, Vec2 centre);

  Vec2 to_screen(core::Position p, Vec2 centre) const;
  Vec2 to_world(Vec2 screen, Vec2 centre) const;
  /// The statistics window's lines as shown.
  std::vector<std::string> stats_lines() const;
  /// The node a press at the world point takes: the first in node order whose disc holds it,
  /// leaving out nodes of the id `skip`.
  std::optional<core::VeltanId> node_at(Vec2 world, std::string_view skip = {});

  std::optional<core::VeltanId> selected_node;
  std::optional<core::VeltanId> dragging_node;
  Vec2 pan;
  std::optional<core::VeltanId> edge_drag_source;
  Vec2 edge_drag_pointer;
  float zoom = 1.0f;
  bool is_panning = false;
  bool show_animation = false;
  bool show_stats = true;
  bool interactive_mode = false;

  const SharedGraph& graph() const { return graph_; }
  /// The area the view was painted into last.
  const std::optional<desktop::Rect>& view_area() const { return area_; }

 private:
  /// Logs the poisoning once, until the lock is sound again.
  bool poisoned(bool now_poisoned);
  std::optional<core::VeltanId> node_at(const core::GraphEngine& g, Vec2 world, std::string_view skip = {});
  void paint(desktop::Ui& ui, desktop::Painter& p, const desktop::Rect& area, Vec2 centre);
  void paint_shapes(desktop::Painter& p, const desktop::Rect& area, Vec2 centre, const core::GraphEngine& graph);
  void stats_window(desktop::Ui& ui, const desktop::Rect& area, std::size_t nodes, std::size_t edges);
  void paint_density(desktop::Painter& p, const desktop::Rect& area, Vec2 centre, const core::GraphEngine& graph,
                     std::size_t visible);

  bool fit(float max_zoom);
  /// Whether every node of the index lies in the area at the current camera.
  bool all_in_view() const;

  SharedGraph graph_;
  SharedAnimation animation_engine_;
  std::optional<desktop::Rect> area_;
  bool fit_pending_ = false;       // a fit asked for before the first frame
  bool initial_camera_ = false;    // the first frame with nodes resets the camera
  // A fit (its greatest zoom), or a reset, waiting for a large graph's index.
  struct Deferred {
    float max_zoom = 1.0f;
    bool reset = false;
  };
  std::optional<Deferred> deferred_;
  bool poison_logged_ = false;
  // Where the graph's nodes and edges lie, made again when the graph's change stamp moves.
  class IndexMaker;
  /// The index painted from: made now for a small graph, else the newest the maker has made.
  /// False while it is not yet of the graph as it is now.
  bool update_index(const core::GraphEngine& graph);
  std::shared_ptr<const core::SpatialIndex> index_ = std::make_shared<const core::SpatialIndex>();
  std::unique_ptr<IndexMaker> maker_;
  // Scratch of a frame: the edges that may meet the area (a bit each), the nodes near it.
  std::vector<std::uint64_t> edge_marks_;
  std::vector<std::uint32_t> near_nodes_;
  // Each node's look, as of the graph's change stamp it was worked out at.
  static constexpr std::size_t kKeptLooks = 4 * kDetailedNodes;
  struct KeptLook {
    std::optional<std::uint64_t> stamp;
    NodeLook look;
  };
  std::vector<KeptLook> looks_;
  // Where each animated edge's ends were last found in the node list, of the graph's structure
  // at that stamp.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> particle_ends_;
  std::uint64_t particle_structure_ = 0;
  // The density cells painted this frame.
  std::vector<bool> cells_;
};

}  // namespace orvane::paint
