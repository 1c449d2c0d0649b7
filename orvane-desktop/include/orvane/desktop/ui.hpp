#pragma once
// One frame of the window as the painters see it: input, time, repaint requests, per-id memory,
// the layout of panels and windows, and areas that answer the pointer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/input.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/text.hpp"

namespace orvane::desktop {

/// Values kept from frame to frame under an id and a type; they live as long as the window.
class Memory {
 public:
  template <class T>
  T& get(std::uint32_t id, T initial = T{}) {
    auto& slot = items_[Key{id, std::type_index(typeid(T))}];
    if (!slot) slot = std::make_shared<T>(std::move(initial));
    return *static_cast<T*>(slot.get());
  }
  template <class T>
  T* find(std::uint32_t id) {
    auto it = items_.find(Key{id, std::type_index(typeid(T))});
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  void remove(std::uint32_t id) {
    items_.erase(Key{id, std::type_index(typeid(T))});
  }
  void clear() { items_.clear(); }

 private:
  struct Key {
    std::uint32_t id;
    std::type_index type;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::uint32_t>()(k.id) * 31 + k.type.hash_code(); }
  };
  std::unordered_map<Key, std::shared_ptr<void>, KeyHash> items_;
};

/// What the pointer did to one area in this frame.
struct Response {
  Rect rect;
  bool hovered = false;
  bool clicked[3] = {false, false, false};  // primary, secondary, middle: released without a drag
  bool double_clicked = false;              // primary
  bool drag_started = false;                // the press moved past the toolkit's drag threshold
  bool dragged = false;                     // every frame of a drag, its first included
  bool drag_stopped = false;
  Vec2 drag_delta;                          // this frame's movement while dragged
  std::optional<Vec2> press_origin;         // where the press that drags began
  std::optional<Vec2> hover_pos;            // pointer, when over the area
  std::optional<Vec2> interact_pos;         // pointer, when over the area or dragging it
  bool clicked_primary() const { return clicked[0]; }
};

enum class Side : std::uint8_t { Left, Right };

/// What a drag carries: a typed value set by its source while the primary button holds it.
struct DragPayload {
  std::string type;
  std::string value;
};

/// What a drop target saw of a carried payload of its type in this frame.
struct DropResponse {
  bool hovered = false;                // a payload is carried over the target
  std::optional<std::string> dropped;  // the payload's value, in the frame it is released over the target
};

struct FrameState;  // the window's state behind a frame

class Ui {
 public:
  explicit Ui(FrameState& state) : s_(state) {}

  const FrameInput& input() const;
  /// Seconds since the window started (virtual in headless frames).
  double time() const;
  /// `time()` and what the frame has taken so far: the frame clock at the call.
  double now() const;
  float dt() const;
  /// Seconds between the last frame and this one that the window was busy: the time it slept
  /// with nothing asked of it is left out, and a frame cap's period is the least. What frame
  /// health judges; an idle window that answers at once is drawing at its full rate.
  double frame_interval() const;
  /// Frames that changed the window's pixels so far; a frame that would draw what is already
  /// there is not painted. Headless frames count every frame.
  int frames_painted() const;
  Vec2 screen_size() const;
  const Fonts& fonts() const;
  Memory& memory();
  Journal* journal() const;

  void request_repaint();
  void request_repaint_after(double seconds);
  void close_window();
  /// Whether a text field of the toolkit has the keyboard.
  bool text_field_active() const;
  /// Whether the keyboard's focus is shown on a control, which Enter and Space then press.
  bool keyboard_focus_shown() const;

  std::uint32_t id(std::string_view text) const;

  // Layout. Panels take their space from what is left of the screen, in call order.
  void top_panel(std::string_view id, float height, const std::function<void(Ui&)>& body);
  void bottom_panel(std::string_view id, float height, const std::function<void(Ui&)>& body);
  /// A side panel whose width the user drags on its inner edge (kept in memory). It is shown at
  /// most `max_width` and what remains wide, never less than `min_width`; the kept width is not
  /// changed by that, only by a drag. `min_width` equal to `max_width` gives no splitter.
  void side_panel(std::string_view id, Side side, float default_width, const std::function<void(Ui&)>& body,
                  float min_width = 120, float max_width = 900);
  /// The width kept for the side panel `id`: the user's, or `default_width` before any.
  float side_panel_width(std::string_view id, float default_width);
  void central_panel(const std::function<void(Ui&)>& body);
  /// A movable window without a close button, placed at its default the first time.
  void floating_window(std::string_view title, Vec2 default_pos, Vec2 default_size, const std::function<void(Ui&)>& body);
  /// The first place and size of the window declared next: `pos` and `size`, moved below the
  /// frame's top panels and shrunk into the screen where they would pass them.
  void place_next_window(Vec2 pos, Vec2 size);
  /// A window-less area at a fixed screen position, sized to its content.
  void fixed_area(std::string_view id, Vec2 pos, const std::function<void(Ui&)>& body);
  /// Content inside a framed box with a margin; `full_width` stretches the box over the width
  /// available, so that content can be placed at its right end.
  void frame(const std::function<void(Ui&)>& body, Color32 fill = {40, 40, 48, 255},
             Color32 stroke = {70, 70, 80, 255}, float margin = 6.0f, bool full_width = false);
  /// The rectangle left to the current panel or window's content.
  Rect available_rect() const;
  /// What remains of the screen after the panels so far.
  Rect remaining_rect() const;

  // The surface under the labels drawn next: a label whose colour would not reach the readable
  // contrast on it is drawn lighter or darker. Panels, windows, boxes and frames push their fill.
  void push_surface(Color32 c);
  void pop_surface();
  /// Replaces the innermost surface (a panel that paints its own fill).
  void set_surface(Color32 c);
  std::optional<Color32> surface() const;

  // Widgets used by the painters beyond the toolkit's own.
  void label(std::string_view text, float size = 14.0f, std::optional<Color32> color = std::nullopt,
             TextStyle style = TextStyle::Regular);
  /// The width `label` gives the text, in points.
  float label_width(std::string_view text, float size = 14.0f, TextStyle style = TextStyle::Regular);

  /// Reserves an area of exactly `size` in the current layout and reports the pointer on it.
  Response allocate(std::string_view id, Vec2 size);
  /// Reports the pointer on a given screen rectangle (no layout).
  Response interact(std::string_view id, Rect rect);
  /// A painter over the current window's drawing area, or a given part of it.
  Painter painter() const;
  Painter painter(Rect clip) const;
  /// A painter above every window.
  Painter foreground_painter() const;

  // Drag and drop. A payload lives from the first frame its source is dragged until the primary
  // button is released; released over a target of its type it goes to that target alone, released
  // anywhere else it goes to nobody.
  /// While `source` is dragged, it carries `value` as a payload of `type`; a non-empty `caption`
  /// is drawn beside the pointer.
  void drag_source(const Response& source, std::string_view type, std::string_view value,
                   std::string_view caption = {});
  /// The payload being carried, when it has `type`.
  const DragPayload* carried(std::string_view type) const;
  /// A drop target over `rect` for payloads of `type`.
  DropResponse drop_target(std::string_view id, Rect rect, std::string_view type);

 private:
  FrameState& s_;
};

}  // namespace orvane::desktop
