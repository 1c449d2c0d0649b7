#pragma once
// Paints a retained scene graph with the window's painter, and records which screen rectangle
// each painted primitive covers (the hit map that hover, click and selection look up).
//
// Scene units are points: the scene origin sits at the widget origin, y grows downwards. Only
// positions go through a node's world transform; radii, widths and font sizes are used as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/scene/color.hpp"
#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/scene/style.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::compiler {
struct RenderPlan;
}

namespace orvane::paint {

/// Where one painted rectangle came from.
struct PixelProvenance {
  std::string node_id;
  std::optional<std::string> data_id;
  /// Position in the frame's flattened paint order, unpainted primitives counted too.
  std::uint64_t primitive_index = 0;
  /// The primitive's origin under its world transform (widget origin not added).
  scene::Point2D world_position;
  bool operator==(const PixelProvenance&) const = default;
};

/// The painted rectangles of one frame in paint order; the last one holding a point wins.
class FrameHitMap {
 public:
  using Entry = std::pair<desktop::Rect, PixelProvenance>;
  void register_entry(desktop::Rect rect, PixelProvenance provenance) {
    entries_.emplace_back(rect, std::move(provenance));
  }
  /// Bounds inclusive; a not-a-number point or an inverted rectangle matches nothing.
  const PixelProvenance* query(float x, float y) const;
  void reserve(std::size_t n) { entries_.reserve(n); }
  /// Empties the map, keeping its storage for the next frame.
  void clear() { entries_.clear(); }
  /// Overwrites entry `at` (appends when `at` is the number held) in the storage already there,
  /// so a map refilled each frame keeps its strings' buffers; `truncate` drops what is left over.
  void set_entry(std::size_t at, desktop::Rect rect, std::string_view node_id, const std::string* data_id,
                 std::uint64_t primitive_index, scene::Point2D world_position);
  void truncate(std::size_t count) {
    if (count < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(count), entries_.end());
  }
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

/// One colour channel as a byte: clamped to 0..1, times 255, truncated; not-a-number gives 0.
std::uint8_t channel_byte(float c);
/// Scene colour to 8-bit: each channel clamped, times 255, truncated (0.5 gives 127); alpha 0
/// gives the fully transparent colour.
desktop::Color32 to_color32(const scene::Color& c);
struct Stroke {
  float width = 0;
  desktop::Color32 color{0, 0, 0, 0};
};
Stroke to_plendra_stroke(const scene::StrokeStyle& s);
/// A colour faded by a node opacity below 1: alpha times opacity, rounded half away from zero.
desktop::Color32 with_opacity(desktop::Color32 c, float opacity);

/// The primitive's reference point in its own space.
scene::Point2D primitive_origin(const scene::Primitive& p);
/// The kit's text anchor for a scene anchor point.
desktop::Anchor to_anchor(scene::AnchorPoint a);
/// A rectangle from two mapped corners: a mirroring transform swaps them, so each axis is ordered.
desktop::Rect normalised(desktop::Vec2 a, desktop::Vec2 b);
/// Scene position to screen: the world transform in double precision, then the widget origin
/// added in single precision.
desktop::Vec2 world_to_screen(const scene::Transform2D& world, desktop::Vec2 origin, double x, double y);
std::vector<desktop::Vec2> world_points_to_screen(const scene::Transform2D& world, desktop::Vec2 origin,
                                                  const std::vector<scene::Point2D>& points);

/// A pan-and-zoom view of a scene: screen = widget origin + pan + scene position × zoom. Radii,
/// corner radii, stroke widths and font sizes grow with the zoom too, so the view is a magnified
/// picture; the hit map holds the rectangles as painted.
struct SceneCamera {
  desktop::Vec2 pan{0, 0};
  float zoom = 1.0f;
};

/// Paints one primitive; its screen bounds (min below max), or nothing when it painted nothing.
std::optional<desktop::Rect> paint_primitive(desktop::Painter& painter, const scene::Primitive& p,
                                             const scene::Transform2D& world, desktop::Vec2 origin, float opacity);

void paint_scene(desktop::Painter& painter, const scene::SceneGraph& scene, desktop::Vec2 origin,
                 SceneCamera camera = {});
FrameHitMap paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, desktop::Vec2 origin,
                                SceneCamera camera = {});
/// The same, refilling `into` so that its storage serves frame after frame.
void paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, desktop::Vec2 origin,
                         SceneCamera camera, FrameHitMap& into);
void paint_plan(desktop::Painter& painter, const compiler::RenderPlan& plan, desktop::Vec2 origin);
FrameHitMap paint_plan_tracked(desktop::Painter& painter, const compiler::RenderPlan& plan, desktop::Vec2 origin);

/// The one way the window shows a scene: an area of `size` answering clicks and drags, the
/// scene painted at its top-left corner, and the hit map refilled when one is given.
struct SceneWidget {
  const scene::SceneGraph& scene;
  desktop::Vec2 size;
  FrameHitMap* hit_map = nullptr;
  std::string_view id = "scene";
  SceneCamera camera{};
  desktop::Response show(desktop::Ui& ui) const;
};

}  // namespace orvane::paint
