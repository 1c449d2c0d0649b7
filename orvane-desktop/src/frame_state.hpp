#pragma once
// The state behind the frames of one window or headless run, and the frame routine they share.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "orvane/desktop/look.hpp"
#include "orvane/desktop/ui.hpp"

struct ImGuiContext;

namespace orvane::desktop {

struct FrameState {
  ImGuiContext* ctx = nullptr;
  Fonts fonts;
  Memory memory;
  InputQueue queue;
  FrameInput input;
  Journal journal;
  bool journal_enabled = false;
  double time = 0;
  float dt = 0;
  Vec2 size;
  Rect remaining;
  float top_inset = 0;  // what the top panels of this frame took
  std::optional<double> repaint_at;  // on the frame clock
  /// Seconds since the frame started, on a window's wall clock; none in headless frames, whose
  /// time stands still within a frame.
  std::function<double()> since_frame_start;
  bool close_requested = false;
  std::optional<DragPayload> drag;  // carried until the primary button is up at a frame's end
  int frames = 0;
  int painted = 0;  // frames that changed the window's pixels (a window's; headless frames count all)
  // Seconds this frame came after the last one, less the time the window slept with nothing asked
  // of it; set by the window before the frame, else the frame's step.
  std::optional<double> asked_interval;
  double interval = 0;
  std::string text_buffer;  // a label's text as drawn, reused from label to label
  // The last text measured for a label: a text fitted to its room is measured and then drawn, the
  // same text in the same frame, which need not be shown and measured twice.
  struct Measured {
    int frame = -1;  // the toolkit's frame count; none
    std::string text, shown;
    float size = 0, font_size = 0;
    TextStyle style = TextStyle::Regular;
    const void* font = nullptr;
    float width = 0, height = 0;  // as the font measures it, unrounded
  } measured;
  // What each label drew in the frames before, by its text: a label drawn again alike (the same
  // style, size, face, ink, place and clip, on the same atlas) copies its quads instead of
  // measuring and laying out its glyphs again. A label changed in any of these lays out anew.
  struct LaidOut {
    TextStyle style = TextStyle::Regular;
    float size = 0, font_size = 0;
    const void* font = nullptr;
    ImU32 ink = 0;
    ImVec2 pos;
    ImVec4 clip;
    int builds = 0;
    bool stand_in = false;
    ImVec2 extent;
    int used = 0;  // the toolkit's frame count when last drawn
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;  // from the first vertex
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<LaidOut>, TextHash, std::equal_to<>> laid_out;
  int laid_out_swept = 0;  // the frame count of the last sweep of labels no longer drawn
  std::vector<Color32> surfaces;  // what the labels drawn next lie on, innermost last
  // After the atlas was built again for characters a frame lacked: the renderer's texture.
  std::function<void()> fonts_rebuilt;
  // A Tab that found no further control in its window goes on in the next window that has one.
  struct Tabbing {
    bool pending = false;
    int dir = 1;                 // +1 Tab, -1 Shift+Tab
    unsigned from = 0;           // the focused control when it was pressed
    const void* window = nullptr;
    int waited = 0;              // frames without a move since
    int hops = 0;                // windows tried
  } tabbing;
  void tab_on();

  /// A toolkit context with the fonts built; `renderer_has_vtx_offset` for headless runs (the
  /// GL backend sets it itself).
  explicit FrameState(Vec2 size, bool headless, FirstBuild first = FirstBuild::Now);
  ~FrameState();
  FrameState(const FrameState&) = delete;
  FrameState& operator=(const FrameState&) = delete;

  /// One frame: input, layout by `body`, and the toolkit's draw data.
  void run(double dt, const std::function<void(Ui&)>& body);
  /// With the stand-in atlas: the first frame laid out by `body` ahead of `run`, only to note
  /// its characters and faces (`fonts.grow` then builds them, on any thread while nothing else
  /// touches the toolkit); `run` then lays it out once, to be drawn.
  void learn(double dt, const std::function<void(Ui&)>& body);
  /// At a frame's end: a payload whose button is up was released over no target.
  void end_drag();
  void begin(double step);
  void lay_out(const std::function<void(Ui&)>& body);
  /// The frame clock now: the frame's time, and in a window the time since it started.
  double now() const { return time + (since_frame_start ? since_frame_start() : 0.0); }
  /// The looks the last frame asked for (none: it asked for none).
  detail::Looks* looks() { return memory.find<detail::Looks>(detail::kLooksId); }
};

}  // namespace orvane::desktop
