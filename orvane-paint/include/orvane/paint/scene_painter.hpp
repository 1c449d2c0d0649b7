#pragma once
// Paints a retained scene graph with the window's painter, and records which screen rectangle
// each painted primitive covers (the hit map that hover, click and selection look up).
//
// Scene units are points: the scene origin sits at the widget origin, y grows downwards. Only
// positions go through a node's world transform; radii, widths and font sizes are used as given.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
///
/// A painter refills it every frame, so entries are kept compact (48 bytes; the ids' bytes in one
/// buffer of the map's own, under 4 GiB, and primitive indices below 2^32, as a painted scene's
/// are) and a `PixelProvenance` is made only when asked for, by `query` or `entries`: those
/// build it on demand under a lock of the map's own, so readers on several threads may share a
/// map that nobody changes.
class FrameHitMap {
 public:
  using Entry = std::pair<desktop::Rect, PixelProvenance>;
  /// One entry without copies; its texts live in the map until it next changes.
  struct EntryView {
    desktop::Rect rect;
    std::string_view node_id;
    std::optional<std::string_view> data_id;
    std::uint64_t primitive_index = 0;
    scene::Point2D world_position;
  };

  void register_entry(desktop::Rect rect, const PixelProvenance& provenance) {
    add(rect, provenance.node_id, provenance.data_id ? &*provenance.data_id : nullptr, provenance.primitive_index,
        provenance.world_position);
  }
  /// Appends an entry, copying the ids' bytes; std::length_error when the index or the bytes
  /// pass the map's bounds (nothing is added then).
  void add(desktop::Rect rect, std::string_view node_id, const std::string* data_id, std::uint64_t primitive_index,
           scene::Point2D world_position);
  /// Names the node whose entries `add_to_node` appends next; its bytes must stay in place
  /// until the next call of this or `clear` (a painter holds the scene for that long).
  void begin_node(std::string_view node_id) {
    pending_node_ = node_id;
    node_pending_ = true;
  }
  /// `add` for an entry of the node named by `begin_node`, without comparing node ids: a
  /// painter adds one entry per painted primitive.
  [[gnu::always_inline]] void add_to_node(desktop::Rect rect, const std::string* data_id,
                                          std::uint64_t primitive_index, scene::Point2D world_position) {
    const std::size_t data_size = data_id ? data_id->size() : 0;
    if (node_pending_ || primitive_index > UINT32_MAX || compact_.size() >= UINT32_MAX ||
        data_size >= UINT32_MAX - text_.size()) [[unlikely]] {
      add(rect, node_pending_ || nodes_.empty() ? pending_node_ : node_text_of_last(), data_id, primitive_index,
          world_position);
      node_pending_ = false;
      return;
    }
    append_entry(rect, data_id, primitive_index, world_position);
  }
  /// Bounds inclusive; a not-a-number point or an inverted rectangle matches nothing. The
  /// answer stays valid until the map next changes.
  const PixelProvenance* query(float x, float y) const;
  void reserve(std::size_t n) { compact_.reserve(n); }
  /// Empties the map, keeping its storage for the next frame.
  void clear();
  /// Every entry with its provenance, built when first asked for after a change.
  const std::vector<Entry>& entries() const;
  std::size_t size() const { return compact_.size(); }
  EntryView at(std::size_t i) const;
  bool empty() const { return compact_.empty(); }

 private:
  static constexpr std::uint32_t kNoData = UINT32_MAX;
  // Where one id's bytes lie in text_.
  struct Span {
    std::uint32_t at = 0, size = 0;
  };
  struct Compact {
    desktop::Rect rect;
    scene::Point2D world_position;
    std::uint32_t node = 0;  // into nodes_: runs of entries from one node share it
    std::uint32_t data_at = 0, data_size = kNoData;
    std::uint32_t primitive_index = 0;
  };
  static_assert(sizeof(Compact) == 48, "a frame of a large scene writes one per primitive");
  // The ids' bytes, kept 16 bytes ahead of their end so that a short id moves in as one block.
  class Bytes {
   public:
    std::size_t size() const { return size_; }
    const char* data() const { return buf_.data(); }
    void clear() { size_ = 0; }
    void append(std::string_view s) {
      if (buf_.size() - size_ < s.size() + 16) buf_.resize(std::max(buf_.size() * 2, size_ + s.size() + 16));
      if (!s.empty()) std::memcpy(buf_.data() + size_, s.data(), s.size());
      size_ += s.size();
    }
    // A std::string's buffer holds capacity() + 1 bytes and its capacity is never below 15, so
    // 16 bytes can be read from a short one.
    [[gnu::always_inline]] void append(const std::string& s) {
      if (s.size() <= 16 && s.capacity() >= 15 && buf_.size() - size_ >= 16) [[likely]] {
        std::memcpy(buf_.data() + size_, s.data(), 16);
        size_ += s.size();
        return;
      }
      append(std::string_view(s));
    }

   private:
    std::vector<char> buf_;
    std::size_t size_ = 0;
  };
  std::string_view text(std::uint32_t at, std::uint32_t size) const { return {text_.data() + at, size}; }
  std::string_view node_text(const Compact& c) const { return text(nodes_[c.node].at, nodes_[c.node].size); }
  std::string_view node_text_of_last() const { return text(nodes_.back().at, nodes_.back().size); }
  // An entry of the last node, its bounds checked. Fields go straight into the vector: an entry
  // built aside and copied in stalls on reading back its own partial writes.
  [[gnu::always_inline]] void append_entry(desktop::Rect rect, const std::string* data_id,
                                           std::uint64_t primitive_index, scene::Point2D world_position) {
    Compact& c = compact_.emplace_back();
    c.rect = rect;
    c.world_position = world_position;
    c.node = static_cast<std::uint32_t>(nodes_.size() - 1);
    if (data_id) {
      c.data_at = static_cast<std::uint32_t>(text_.size());
      c.data_size = static_cast<std::uint32_t>(data_id->size());
      text_.append(*data_id);
    }
    c.primitive_index = static_cast<std::uint32_t>(primitive_index);
    entries_built_ = false;
  }
  void fill(PixelProvenance& p, const Compact& c) const;

  std::vector<Compact> compact_;
  std::vector<Span> nodes_;
  Bytes text_;
  std::string_view pending_node_;  // named by begin_node, copied in with its first entry
  bool node_pending_ = false;
  // A copy or move of the map gets a mutex of its own.
  struct CacheMutex {
    std::mutex m;
    CacheMutex() = default;
    CacheMutex(const CacheMutex&) noexcept {}
    CacheMutex& operator=(const CacheMutex&) noexcept { return *this; }
  };
  // Built on demand: every entry, or the ones `query` answered with (a deque keeps them in place).
  mutable CacheMutex cache_mutex_;
  mutable std::vector<Entry> entries_;
  mutable bool entries_built_ = true;
  mutable std::deque<std::pair<std::size_t, PixelProvenance>> answered_;
};

/// One colour channel as a byte: clamped to 0..1, times 255, truncated; not-a-number gives 0.
/// (Inline with the next: a scene converts a colour or two per shape each frame.)
[[gnu::always_inline]] inline std::uint8_t channel_byte(float c) {
  const float v = std::min(std::max(c * 255.0f, 0.0f), 255.0f);
  return v >= 0 ? static_cast<std::uint8_t>(v) : 0;  // a not-a-number channel gives 0
}
/// Scene colour to 8-bit: each channel clamped, times 255, truncated (0.5 gives 127); alpha 0
/// gives the fully transparent colour.
[[gnu::always_inline]] inline desktop::Color32 to_color32(const scene::Color& c) {
#if defined(__SSE2__)
  // The four channels at once, as `channel_byte` rules: maxps gives its second operand, 0, for a
  // not-a-number channel.
  static_assert(sizeof(scene::Color) == 4 * sizeof(float) && offsetof(scene::Color, a) == 3 * sizeof(float));
  __m128 v = _mm_mul_ps(_mm_loadu_ps(&c.r), _mm_set1_ps(255.0f));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i words = _mm_cvttps_epi32(v);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
  const auto rgba = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  if ((rgba >> 24) == 0) return {0, 0, 0, 0};
  return {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba >> 16),
          static_cast<std::uint8_t>(rgba >> 24)};
#else
  const std::uint8_t a = channel_byte(c.a);
  if (a == 0) return {0, 0, 0, 0};
  return {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), a};
#endif
}
struct Stroke {
  float width = 0;
  desktop::Color32 color{0, 0, 0, 0};
};
[[gnu::always_inline]] inline Stroke to_plendra_stroke(const scene::StrokeStyle& s) {
  return {s.width, to_color32(s.color)};
}
/// A colour faded by a node opacity below 1: alpha times opacity, rounded half away from zero.
[[gnu::always_inline]] inline desktop::Color32 with_opacity(desktop::Color32 c, float opacity) {
  if (!(opacity < 1.0f)) return c;
  const float a = std::round(static_cast<float>(c.a) * opacity);
  c.a = static_cast<std::uint8_t>(std::clamp(a >= 0 ? a : 0.0f, 0.0f, 255.0f));
  return c;
}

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
/// `view` applied over `fit`: screen = origin + view.pan + view.zoom × (fit.pan + fit.zoom × s).
SceneCamera compose(SceneCamera fit, SceneCamera view);
/// The camera that shows the extent a scene declares (its orthographic camera) whole and centred
/// in an area of `size`; the identity for a scene that declares none.
SceneCamera fit_camera(const scene::SceneGraph& scene, desktop::Vec2 size);

/// WCAG 2 contrast ratio of two colours, their alpha ignored (1 to 21).
double contrast_ratio(desktop::Color32 a, desktop::Color32 b);
/// `c` when it reaches 4.5:1 on `surface`, else `fallback`.
desktop::Color32 readable_on(desktop::Color32 c, desktop::Color32 surface, desktop::Color32 fallback);

/// The inks a scene is painted with on one surface of the interface. Chart compilers draw their
/// texts, axes and ticks for a white page; on a dark card that ink vanishes. With an ink given,
/// the white page a scene lays (an opaque near-white background without a data id) is left
/// unpainted, its outline kept, so that `surface` is the page; a text below 4.5:1 on what lies under it takes `text`, and a grey line without
/// a data id (an axis, a tick) below it takes `axis`, where what lies under it is `surface` or
/// the last other opaque background without a data id the scene laid there (a dark panel),
/// whose inks are `ink_for` it. Data marks keep their colours. Texts are drawn at 10 points or
/// more, and one without a data id that would overprint an earlier one of its node is left out:
/// a chart shown smaller than it was laid out for keeps every other tick label, or every third.
struct SceneInk {
  desktop::Color32 surface;
  desktop::Color32 text;
  desktop::Color32 axis;
  bool operator==(const SceneInk&) const = default;
};
/// The inks on `surface` from the interface's text colour: itself where it reaches 4.5:1 there,
/// else black or white, whichever reads better; axes a little softer while they still reach it.
SceneInk ink_for(desktop::Color32 surface, desktop::Color32 text);
/// The toolkit style's colour, opaque (the window's scheme sets the style).
desktop::Color32 style_color(int toolkit_color);
/// `ink_for` the surface (the window's background when none is given) and the style's text.
SceneInk window_ink(std::optional<desktop::Color32> surface = std::nullopt);
/// The height that keeps the scene's declared extent in proportion at `width`, within
/// [`lowest`, `highest`]; `fallback` for a scene that declares none.
float fitted_height(const scene::SceneGraph& scene, float width, float lowest, float highest, float fallback);

/// Paints one primitive; its screen bounds (min below max), or nothing when it painted nothing.
std::optional<desktop::Rect> paint_primitive(desktop::Painter& painter, const scene::Primitive& p,
                                             const scene::Transform2D& world, desktop::Vec2 origin, float opacity);

void paint_scene(desktop::Painter& painter, const scene::SceneGraph& scene, desktop::Vec2 origin,
                 SceneCamera camera = {}, const SceneInk* ink = nullptr);
FrameHitMap paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, desktop::Vec2 origin,
                                SceneCamera camera = {}, const SceneInk* ink = nullptr);
/// The same, refilling `into` so that its storage serves frame after frame.
void paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, desktop::Vec2 origin,
                         SceneCamera camera, FrameHitMap& into, const SceneInk* ink = nullptr);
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
  const SceneInk* ink = nullptr;
  desktop::Response show(desktop::Ui& ui) const;
};

}  // namespace orvane::paint
