/*
 * Draws text, controls, containers, tooltips and tables through Dear ImGui. A widget first lets
 * the current layout place it beside or below the item before it, then submits itself to ImGui,
 * then tells the observer and the journal, if they are set, what was drawn and where. Those
 * reports read ImGui's last item, so they have to come before anything else is submitted.
 * Containers push a layout, and some also a surface colour, around their body callback, so nested
 * widgets adapt without being told. The layout stack, the card edges and the observer are static
 * state without a lock, so all of this belongs to one thread.
 */
#include "orvane/desktop/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "journal_json.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/palette.hpp"

namespace orvane::desktop::widgets {

namespace {
using nlohmann::json;

using journal_json::col;
using journal_json::num;
Vec2 vv(ImVec2 p) { return {p.x, p.y}; }
ImVec2 iv(Vec2 p) { return {p.x, p.y}; }
json item_rect() { return journal_json::rect({vv(ImGui::GetItemRectMin()), vv(ImGui::GetItemRectMax())}); }
// Empty until set_widget_observer stores a function, and observe() tests for that before calling.
// Being a function-local static, it is made on first use.
WidgetObserver& observer() {
  static WidgetObserver o;
  return o;
}
void observe(std::string_view kind, std::string_view text) {
  if (observer()) observer()(kind, text, {vv(ImGui::GetItemRectMin()), vv(ImGui::GetItemRectMax())});
}
// Adds the rectangle of the last submitted item, so it must run before the next one. Callers test
// ui.journal() themselves as well, which saves building the JSON when nobody records.
void log(Ui& ui, json entry) {
  if (Journal* j = ui.journal()) {
    entry["rect"] = item_rect();
    j->add(entry.dump());
  }
}

// The layout the widgets are placed in: rows put each item after the previous one on its line.
// Only the interface thread draws, so one stack serves every frame.
struct Layout {
  bool row = false;
  bool first = true;
  // Negative means none is pending and the style's own item spacing applies; zero is a real gap
  // that makes items touch.
  float gap = -1;  // a pending gap before the next item of a row
};
std::vector<Layout>& stack() {
  static std::vector<Layout> s;
  return s;
}
// Call it once for each item, just before submitting it. With an empty stack or a column it does
// nothing, because ImGui already starts each item on a new line.
void before_item() {
  auto& s = stack();
  if (s.empty() || !s.back().row) return;
  Layout& l = s.back();
  // SameLine reads a negative spacing as the style's ItemSpacing.x. The first item skips the call,
  // or it would join the line of whatever came before the row.
  if (!l.first) ImGui::SameLine(0, l.gap >= 0 ? l.gap : -1.0f);
  l.first = false;
  l.gap = -1;
}
bool in_row() { return !stack().empty() && stack().back().row; }
// Holds one layout for the lifetime of a block. The destructor pops it even if a body throws, so
// later widgets do not inherit a stale row.
struct Scope {
  explicit Scope(bool row) { stack().push_back(Layout{row, true, -1}); }
  ~Scope() { stack().pop_back(); }
};
std::string shown(std::string_view s) { return display_text(s); }

// The inner right edges of the cards being drawn, each with the window it is drawn in: a card is
// narrower than the window, so a text fitted inside it stops at the card's edge.
struct CardEdge {
  // A child window inside a card has its own right edge, so room_here() applies the card's edge
  // only when this id is the current window's.
  ImGuiID window;
  float right;
};
std::vector<CardEdge>& card_edges() {
  static std::vector<CardEdge> e;
  return e;
}
/// The width left on the line from the cursor to the window's or the card's right edge.
float room_here() {
  float room = ImGui::GetContentRegionAvail().x;
  const auto& edges = card_edges();
  if (!edges.empty() && edges.back().window == ImGui::GetCurrentWindow()->ID)
    room = std::min(room, edges.back().right - ImGui::GetCursorScreenPos().x);
  // The cursor can already be past the edge in a full row; the room is then zero, not negative.
  return std::max(0.0f, room);
}
}  // namespace

namespace {
Color32 style_colour(ImGuiCol which) {
  const ImVec4 c = ImGui::GetStyle().Colors[which];
  // Adding 0.5 rounds to the nearest step instead of cutting down: 0.5 becomes 127.5 + 0.5 = 128.
  auto ch = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {ch(c.x), ch(c.y), ch(c.z), ch(c.w)};
}

// The shared path of the text functions. `right_margin` aligns the text to the right, that far
// from the edge. `placed` says that the caller has already run before_item(); running it twice
// would use up the row's pending gap and first-item state too early.
void styled_text(Ui& ui, std::string_view s, float size, std::optional<Color32> color, TextStyle st,
                 std::optional<float> right_margin = std::nullopt, bool placed = false) {
  if (!placed) before_item();
  if (right_margin) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // With the cursor at 100, 300 of room, a margin of 10 and a label 50 wide, x is 340 and the
    // text ends at 390. The max below keeps a label that is too wide from moving left over earlier
    // items.
    const float x = at.x + ImGui::GetContentRegionAvail().x - *right_margin - ui.label_width(s, size, st);
    ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, x), at.y));
  }
  ui.label(s, size, color, st);
  observe("label", s);
  if (ui.journal()) {
    json e{{"kind", "label"}, {"text", std::string(s)}, {"size", num(size)}};
    if (color) e["color"] = col(*color);
    // The colour drawn, when the surface made it lighter or darker, and that surface.
    if (auto under = ui.surface()) {
      const Color32 asked = color.value_or(style_colour(ImGuiCol_Text));
      const Color32 drawn = readable_on(asked, *under);
      if (!(drawn == asked)) e["drawn"] = col(drawn);
      e["on"] = col(*under);
    }
    if (st == TextStyle::Bold) e["strong"] = true;
    if (st == TextStyle::Mono) e["mono"] = true;
    if (st == TextStyle::Oblique) e["italic"] = true;
    log(ui, std::move(e));
  }
}
}  // namespace

void text(Ui& ui, std::string_view s, float size, std::optional<Color32> color, bool strong) {
  styled_text(ui, s, size, color, strong ? TextStyle::Bold : TextStyle::Regular);
}

void right_text(Ui& ui, std::string_view s, float size, std::optional<Color32> color, float margin) {
  styled_text(ui, s, size, color, TextStyle::Regular, margin);
}

void wrapped_text(Ui& ui, std::string_view s, float size, std::optional<Color32> color) {
  // A wrap position of zero means the right edge of the window's content region.
  ImGui::PushTextWrapPos(0.0f);
  text(ui, s, size, color);
  ImGui::PopTextWrapPos();
}

// Draws the text whole when it fits, else cuts it, ends it with an ellipsis and offers the full
// text on hover.
void fitted_text(Ui& ui, std::string_view s, float size, std::optional<Color32> color, TextStyle style) {
  // Placed first, so that in a row the room is what is left after the items before it.
  before_item();
  const float room = room_here();
  if (ui.label_width(s, size, style) <= room) return styled_text(ui, s, size, color, style, std::nullopt, true);
  // The longest start (whole characters) that fits with the ellipsis.
  auto boundary = [&](std::size_t n) {
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of a character. In "aé",
    // bytes 61 C3 A9, a cut at 2 would split the é and becomes 1.
    return n;
  };
  // Binary search over byte lengths: `lo` is a length known to fit, or zero, and `hi` is the
  // longest still possible. If nothing fits, the ellipsis is drawn alone.
  std::size_t lo = 0, hi = s.size();
  while (lo < hi) {
    // Rounded up so that a range of two neighbours still advances. The step back to a character
    // start can undo that and return `lo`; without the break the loop would then repeat for ever.
    const std::size_t mid = boundary((lo + hi + 1) / 2);
    if (mid <= lo) break;
    if (ui.label_width(std::string(s.substr(0, mid)) + "…", size, style) <= room) lo = mid;
    else hi = mid - 1;
  }
  styled_text(ui, std::string(s.substr(0, boundary(lo))) + "…", size, color, style, std::nullopt, true);
  // Must follow the label directly, as the tooltip belongs to the last submitted item.
  hover_text(ui, s);
}

void mono_text(Ui& ui, std::string_view s, float size, std::optional<Color32> color) {
  styled_text(ui, s, size, color, TextStyle::Mono);
}

void heading(Ui& ui, std::string_view s, float size, std::optional<Color32> color) { text(ui, s, size, color, true); }

// The label is also ImGui's id for the button, so two buttons with equal labels in one window need
// separate id_scope() keys.
bool button(Ui& ui, std::string_view label, bool small) {
  before_item();
  std::string t = shown(label);
  bool clicked = small ? ImGui::SmallButton(t.c_str()) : ImGui::Button(t.c_str());
  observe("button", label);
  if (ui.journal()) log(ui, json{{"kind", "button"}, {"text", std::string(label)}, {"small", small}, {"clicked", clicked}});
  return clicked;
}

bool checkbox(Ui& ui, std::string_view label, bool& value, bool enabled) {
  before_item();
  std::string t = shown(label);
  // ImGui toggles a copy, and `value` takes it only if the box is enabled. The journal entry is
  // written afterwards and so holds the new value.
  bool v = value;
  ImGui::BeginDisabled(!enabled);
  bool changed = ImGui::Checkbox(t.c_str(), &v);
  ImGui::EndDisabled();
  changed = changed && enabled;
  observe("checkbox", label);
  if (changed) value = v;
  if (ui.journal())
    log(ui, json{{"kind", "checkbox"}, {"text", std::string(label)}, {"value", value}, {"enabled", enabled}, {"changed", changed}});
  return changed;
}

bool selectable(Ui& ui, std::string_view label, bool selected) {
  before_item();
  std::string t = shown(label);
  ImVec2 size = ImGui::CalcTextSize(t.c_str(), nullptr, true);
  // A zero width makes ImGui stretch the selectable to the right edge, which would leave no room
  // for the next items of a row; there it gets just the size of its text.
  bool clicked = ImGui::Selectable(t.c_str(), selected, 0, in_row() ? size : ImVec2(0, 0));
  observe("selectable", label);
  if (ui.journal())
    log(ui, json{{"kind", "selectable"}, {"text", std::string(label)}, {"selected", selected}, {"clicked", clicked}});
  return clicked;
}

bool combo(Ui& ui, std::string_view label, std::span<const std::string> items, std::size_t& index) {
  before_item();
  std::string t = shown(label);
  // An index past the end shows an empty face and stays as it is until an entry is picked.
  std::string face = index < items.size() ? items[index] : std::string();
  std::string face_shown = shown(face);
  bool changed = false;
  bool open = ImGui::BeginCombo(t.c_str(), face_shown.c_str());
  observe("combo", label);
  // Logged before the list runs, so the entry holds the value from before a pick made in this
  // frame.
  if (ui.journal())
    log(ui, json{{"kind", "combo"}, {"text", std::string(label)}, {"value", face}, {"open", open}});
  if (open) {
    // The list stacks its entries even when the combo itself sits in a row; otherwise they would
    // inherit that row and line up side by side.
    Scope column(false);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The position serves as id, so entries with equal text stay distinct.
      ImGui::PushID(static_cast<int>(i));
      if (selectable(ui, items[i], i == index)) {
        index = i;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool slider(Ui& ui, std::string_view label, float& value, float min, float max) {
  before_item();
  std::string t = shown(label);
  bool changed = ImGui::SliderFloat(t.c_str(), &value, min, max, "%.2f");
  observe("slider", label);
  if (ui.journal())
    log(ui, json{{"kind", "slider"}, {"text", std::string(label)}, {"value", num(value)}, {"min", num(min)}, {"max", num(max)}});
  return changed;
}

namespace {
// A text colour that reaches the readable contrast on `bg`: the one asked for when it does, else
// black or white, whichever stands out more (one of them always reaches it).
Color32 bar_text_on(Color32 asked, Color32 bg) {
  if (contrast_ratio(asked, bg) >= kReadableContrast) return asked;
  const Color32 black = Color32::rgb(0, 0, 0), white = Color32::rgb(255, 255, 255);
  return (contrast_ratio(black, bg) > contrast_ratio(white, bg) ? black : white).with_alpha(asked.a);
}
// Lays a translucent colour over an opaque one, with integer rounding; the result is opaque. A
// channel of 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
Color32 over(Color32 top, Color32 under) {
  auto mix = [&](std::uint8_t t, std::uint8_t u) {
    return static_cast<std::uint8_t>((t * top.a + u * (255 - top.a) + 127) / 255);
  };
  return Color32::rgb(mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b));
}
}  // namespace

// Built from ImGui's internal drawing calls so that the overlay text can change colour where the
// fill ends. A fraction that is not finite counts as zero, since clamp would let NaN through to
// the geometry.
void progress_bar(Ui& ui, float fraction, std::string_view overlay, std::optional<Color32> fill, float width) {
  before_item();
  float f = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
  std::string t = shown(overlay);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  const Color32 filled = fill.value_or(style_colour(ImGuiCol_PlotHistogram));
  // Forced opaque because over() takes its lower colour to be so.
  const Color32 under = ui.surface().value_or(style_colour(ImGuiCol_WindowBg)).with_alpha(255);
  const Color32 track = over(style_colour(ImGuiCol_FrameBg), under);
  const Color32 text = style_colour(ImGuiCol_Text);
  // The text is drawn twice, clipped to the filled part and to the rest, each part in a colour
  // readable on what lies under it there.
  const Color32 on_fill = bar_text_on(text, over(filled, track)), on_track = bar_text_on(text, track);
  if (!window->SkipItems) {
    const ImVec2 pos = window->DC.CursorPos;
    // A width of zero or less is passed on as -1, which ImGui takes as reaching to 1 short of the
    // content's right edge. The height of 0 selects the default given here, one line of text plus
    // padding.
    const ImVec2 size = ImGui::CalcItemSize(ImVec2(width > 0 ? width : -1, 0), ImGui::CalcItemWidth(),
                                            ImGui::GetFontSize() + style.FramePadding.y * 2.0f);
    ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // Advances the layout before ItemAdd, which returns false for a bar scrolled out of view; the
    // bar keeps its space either way.
    ImGui::ItemSize(size, style.FramePadding.y);
    if (ImGui::ItemAdd(bb, 0)) {
      ImGui::RenderFrame(bb.Min, bb.Max, track.packed(), true, style.FrameRounding);
      bb.Expand(ImVec2(-style.FrameBorderSize, -style.FrameBorderSize));
      // Taken after the border is trimmed off, to match the fill drawn next: from 10 to 210 at
      // 0.25 the split is at 60.
      const float split = ImLerp(bb.Min.x, bb.Max.x, f);
      ImGui::RenderRectFilledRangeH(window->DrawList, bb, filled.packed(), 0.0f, f, style.FrameRounding);
      const ImVec2 text_size = ImGui::CalcTextSize(t.c_str());
      if (text_size.x > 0) {
        // The text starts just after the fill and stops moving where it would leave the bar. For a
        // bar from 0 to 200, full, with text 40 wide and spacings of 8 and 4, 208 is held back to
        // 156.
        const ImVec2 at(ImClamp(split + style.ItemSpacing.x, bb.Min.x, bb.Max.x - text_size.x - style.ItemInnerSpacing.x),
                        bb.Min.y);
        const ImRect parts[2] = {ImRect(bb.Min, ImVec2(split, bb.Max.y)), ImRect(ImVec2(split, bb.Min.y), bb.Max)};
        const Color32 colours[2] = {on_fill, on_track};
        for (int i = 0; i < 2; ++i) {
          // An empty or full bar has one part of zero width, with nothing to draw in it.
          if (parts[i].GetWidth() <= 0) continue;
          ImGui::PushStyleColor(ImGuiCol_Text, colours[i].packed());
          ImGui::RenderTextClipped(at, bb.Max, t.c_str(), nullptr, &text_size, ImVec2(0.0f, 0.5f), &parts[i]);
          ImGui::PopStyleColor();
        }
      }
    }
  }
  if (ui.journal()) {
    json e{{"kind", "progress"}, {"fraction", num(f)}, {"text", std::string(overlay)}};
    if (fill) e["fill"] = col(*fill);
    e["track"] = col(track);
    e["text_on_fill"] = col(on_fill);
    e["text_on_track"] = col(on_track);
    log(ui, std::move(e));
  }
}

Response allocate(Ui& ui, std::string_view id, Vec2 size) {
  before_item();
  return ui.allocate(id, size);
}

void spinner(Ui& ui, float radius, double step) {
  before_item();
  // The stroke is 2 wide and centred on the circle, so it reaches 1 beyond the radius on each
  // side.
  Vec2 size{radius * 2 + 2, radius * 2 + 2};
  Rect r = Rect::from_min_size(vv(ImGui::GetCursorScreenPos()), size);
  ImGui::Dummy(iv(size));
  const int n = 12;
  // 6 radians a second, about one turn a second. The wrap is done in double, so the angle keeps
  // its precision as a float however long the program runs.
  float start = static_cast<float>(std::fmod(ui.time() * 6.0, 6.283185307179586));
  std::vector<Vec2> pts;
  for (int i = 0; i <= n; ++i) {
    // The 13 points span 4.5 radians, about 258 degrees, which leaves the gap that makes the
    // turning visible.
    float a = start + 4.5f * static_cast<float>(i) / n;
    pts.push_back(r.center() + Vec2(std::cos(a), std::sin(a)) * radius);
  }
  ui.painter().polyline(pts, 2.0f, Color32::rgb(200, 200, 210));
  // A positive step redraws at that pace; otherwise the next frame is asked for at once.
  if (step > 0) ui.request_repaint_after(step);
  else ui.request_repaint();
}

void separator(Ui& ui) {
  before_item();
  bool vertical = in_row();
  if (vertical)
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  else
    ImGui::Separator();
  if (ui.journal()) log(ui, json{{"kind", "separator"}, {"vertical", vertical}});
}

// In a row, gaps add up and replace the normal spacing before the next item: 4 and then 6 give 10.
// A gap still pending when the row ends is dropped with its layout. In a column the space is an
// empty item of that height.
void space(Ui& ui, float points) {
  (void)ui;
  if (in_row()) {
    Layout& l = stack().back();
    if (l.first) {
      // Nothing precedes it on the line for SameLine to measure from, so an empty item takes the
      // space. The item after it also gets the style's normal spacing.
      ImGui::Dummy(ImVec2(points, 0));
      l.first = false;
    } else {
      l.gap = std::max(0.0f, l.gap) + points;
    }
    return;
  }
  ImGui::Dummy(ImVec2(0, points));
}

// The group makes the whole row one item for the layout around it. So before_item() runs while the
// outer layout is still on top, and the row's own is pushed after.
void row(Ui& ui, const std::function<void(Ui&)>& body) {
  before_item();
  ImGui::BeginGroup();
  {
    Scope s(true);
    body(ui);
  }
  ImGui::EndGroup();
}

void column(Ui& ui, const std::function<void(Ui&)>& body) {
  before_item();
  ImGui::BeginGroup();
  {
    Scope s(false);
    body(ui);
  }
  ImGui::EndGroup();
}

namespace {
// A step of `t` from one colour to the other, always opaque. From 40 towards 240 at 0.06: 40 + 12
// + 0.5, cut to 52.
Color32 toward(Color32 from, Color32 to, float t) {
  auto m = [t](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a + (b - a) * t + 0.5f); };
  return {m(from.r, to.r), m(from.g, to.g), m(from.b, to.b), 255};
}
/// A child window's body on its fill, or on what lies under it when it has none.
void child_body(Ui& ui, const std::function<void(Ui&)>& body) {
  const Color32 fill = style_colour(ImGuiCol_ChildBg);
  // A fully transparent child background shows the parent's surface, which then stays the one that
  // text colours are judged against.
  const bool own = fill.a > 0;
  if (own) ui.push_surface(fill.with_alpha(255));
  {
    Scope s(false);
    body(ui);
  }
  if (own) ui.pop_surface();
}
}  // namespace

// The card's height is known only after its body is drawn, yet its fill must lie beneath. The body
// therefore goes to draw channel 1 and the box to channel 0 afterwards, and the merge puts channel
// 0 first.
void group_box(Ui& ui, const std::function<void(Ui&)>& body) {
  before_item();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float margin = 6.0f;
  ImVec2 start = ImGui::GetCursorScreenPos();
  // At least both margins, so that the inner width never goes negative.
  float width = std::max(ImGui::GetContentRegionAvail().x, 2 * margin);
  // A card a step from the surface it lies on, towards the text: raised in dark schemes and light ones.
  Color32 fill = Color32::rgb(40, 40, 48), stroke = Color32::rgb(70, 70, 80);
  if (auto under = ui.surface()) {
    const Color32 ink = style_colour(ImGuiCol_Text);
    fill = toward(*under, ink, 0.06f);
    stroke = toward(*under, ink, 0.2f);
  }
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::PushItemWidth(width - 2 * margin);
  ImGui::BeginGroup();
  ui.push_surface(fill);
  // Lets fitted_text() stop inside the card: from 10 with width 300 and margin 6, the edge is at
  // 304.
  card_edges().push_back({ImGui::GetCurrentWindow()->ID, start.x + width - margin});
  {
    Scope s(false);
    body(ui);
  }
  card_edges().pop_back();
  ui.pop_surface();
  ImGui::EndGroup();
  ImGui::PopItemWidth();
  // Still the group's rectangle, as PopItemWidth submits no item.
  ImVec2 max = ImGui::GetItemRectMax();
  // Grows past the planned width when the body turned out wider.
  Rect box{vv(start), {std::max(start.x + width, max.x + margin), max.y + margin}};
  dl->ChannelsSetCurrent(0);
  Painter p = ui.painter();
  p.rect_filled(box, 4.0f, fill);
  p.rect_stroke(box, 4.0f, 1.0f, stroke);
  dl->ChannelsMerge();
  // Goes back and submits one item as large as the box, so the layout moves on past the lower
  // margin and last_item_rect() gives the whole card.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(iv(box.size()));
}

void scroll_area(Ui& ui, std::string_view id, Vec2 size, const std::function<void(Ui&)>& body) {
  before_item();
  std::string name(id);
  // BeginChild returns false when the child is out of sight, and the body is skipped. EndChild is
  // due in both cases.
  if (ImGui::BeginChild(name.c_str(), iv(size), false)) child_body(ui, body);
  ImGui::EndChild();
}

void sized_column(Ui& ui, std::string_view id, Vec2 size, const std::function<void(Ui&)>& body) {
  before_item();
  std::string name(id);
  if (ImGui::BeginChild(name.c_str(), iv(size), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
    child_body(ui, body);
  ImGui::EndChild();
}

void split_columns(Ui& ui, std::string_view id, float fraction, const std::function<void(Ui&)>& left,
                   const std::function<void(Ui&)>& right) {
  // Read before the row opens, while the whole area is still free. The left part takes its
  // fraction of the width; the right one, with width 0, takes what remains after the separator.
  Rect avail = ui.available_rect();
  std::string l = std::string(id) + "##left", r = std::string(id) + "##right";
  row(ui, [&](Ui& ui) {
    sized_column(ui, l, {avail.width() * fraction, avail.height()}, left);
    separator(ui);
    sized_column(ui, r, {0, avail.height()}, right);
  });
}

void id_scope(Ui& ui, std::string_view key, const std::function<void(Ui&)>& body) {
  // Both ends are passed because a string_view need not end in a zero byte.
  ImGui::PushID(key.data(), key.data() + key.size());
  body(ui);
  ImGui::PopID();
}

// Attaches to the last submitted item, so call it directly after that widget. It takes no place in
// the layout.
void hover_text(Ui& ui, std::string_view s) {
  bool shown_now = ImGui::IsItemHovered();
  std::optional<Rect> tip;
  if (shown_now) {
    std::string t = shown(s);
    // A text wider than the window wraps at the window's width, so that the toolkit can keep
    // the whole tooltip inside the window.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float widest = ImGui::GetMainViewport()->WorkSize.x - 2 * (style.DisplaySafeAreaPadding.x + style.WindowPadding.x);
    const bool wrap = ImGui::CalcTextSize(t.data(), t.data() + t.size()).x > widest;
    if (wrap) {
      // Taller than the window even wrapped: the start that fits, ending with "…".
      const float tallest = ImGui::GetMainViewport()->WorkSize.y - 2 * (style.DisplaySafeAreaPadding.y + style.WindowPadding.y);
      // Each try shortens the text in proportion to its excess height, less 5 percent because
      // lines do not fill evenly: 1000 bytes standing 900 tall where 600 fit become 633. Eight
      // tries bound the work in a frame.
      for (int tries = 0; tries < 8 && t.size() > 1; ++tries) {
        const float tall = ImGui::CalcTextSize(t.data(), t.data() + t.size(), false, widest).y;
        if (tall <= tallest) break;
        std::size_t keep = static_cast<std::size_t>(static_cast<float>(t.size()) * std::max(0.0f, tallest) / tall * 0.95f);
        while (keep > 0 && (static_cast<unsigned char>(t[keep]) & 0xC0) == 0x80) --keep;
        t = t.substr(0, keep) + "…";
      }
    }
    // Placed here: the toolkit lets a tooltip with no room beside the pointer run off the window.
    const ImVec2 text_size = ImGui::CalcTextSize(t.data(), t.data() + t.size(), false, wrap ? widest : -1.0f);
    const ImVec2 size(text_size.x + 2 * style.WindowPadding.x, text_size.y + 2 * style.WindowPadding.y);
    const ImGuiViewport* view = ImGui::GetMainViewport();
    const ImVec2 lo(view->WorkPos.x + style.DisplaySafeAreaPadding.x, view->WorkPos.y + style.DisplaySafeAreaPadding.y);
    const ImVec2 hi(view->WorkPos.x + view->WorkSize.x - style.DisplaySafeAreaPadding.x - size.x,
                    view->WorkPos.y + view->WorkSize.y - style.DisplaySafeAreaPadding.y - size.y);
    const ImVec2 mouse = ImGui::GetMousePos();
    // In a view 600 high with padding 3, a tip 40 high may start at 557 at the lowest. With the
    // pointer at 590, 614 is too low, so it goes to 590 - 8 - 40 = 542.
    float y = mouse.y + 24;
    if (y > hi.y) y = mouse.y - 8 - size.y;  // above the pointer where there is no room below
    // std::clamp needs its lower bound not to exceed the upper; a tip larger than the view would
    // break that, so it is held at the top left instead.
    ImGui::SetNextWindowPos(ImVec2(std::clamp(mouse.x + 16, lo.x, std::max(lo.x, hi.x)), std::clamp(y, lo.y, std::max(lo.y, hi.y))));
    ImGui::BeginTooltip();
    // The wrap position is relative to the window, hence the cursor offset. The floor of 40 keeps
    // it positive in a very small view.
    if (wrap) ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + std::max(widest, 40.0f));
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
    if (wrap) ImGui::PopTextWrapPos();
    // Read before EndTooltip, while the tooltip is still the current window.
    tip = Rect{vv(ImGui::GetWindowPos()), vv(ImGui::GetWindowPos()) + vv(ImGui::GetWindowSize())};
    ImGui::EndTooltip();
  }
  if (ui.journal()) {
    // Written whether or not the tip is showing, with `shown` telling which.
    json e{{"kind", "hover"}, {"text", std::string(s)}, {"shown", shown_now}};
    if (tip) e["tip"] = journal_json::rect(*tip);
    ui.journal()->add(e.dump());
  }
}

void set_widget_observer(WidgetObserver o) { observer() = std::move(o); }

Rect last_item_rect() { return {vv(ImGui::GetItemRectMin()), vv(ImGui::GetItemRectMax())}; }

void set_clipboard(Ui& ui, std::string_view s) {
  std::string t(s);
  ImGui::SetClipboardText(t.c_str());
  if (ui.journal()) ui.journal()->add(json{{"kind", "clipboard"}, {"text", t}}.dump());
}

std::string clipboard_text() {
  const char* t = ImGui::GetClipboardText();
  // The toolkit may return null, from which a std::string must not be built.
  return t ? t : "";
}

// Edits go through a zeroed buffer with one byte to spare, so the text always ends in a zero. A
// value over kMaxFieldBytes is shown cut but stays whole until an edit, when the buffer's text
// replaces it.
bool text_field(Ui& ui, std::string_view id, std::string& value, float width) {
  before_item();
  char buf[kMaxFieldBytes + 1] = {};
  value.copy(buf, std::min(value.size(), kMaxFieldBytes));
  // ImGui hides what follows "##" but still makes the id from it.
  std::string hidden = "##" + std::string(id);
  if (width > 0) ImGui::SetNextItemWidth(width);
  bool changed = ImGui::InputText(hidden.c_str(), buf, sizeof buf);
  if (changed) value = buf;
  if (ui.journal())
    log(ui, json{{"kind", "text_field"}, {"id", std::string(id)}, {"text", value}, {"focused", ImGui::IsItemActive()}});
  return changed;
}

bool text_area(Ui& ui, std::string_view id, std::string& value, Vec2 size) {
  before_item();
  // On the heap, unlike text_field's buffer, and filled anew at each call.
  std::vector<char> buf(kMaxAreaBytes + 1, '\0');
  value.copy(buf.data(), std::min(value.size(), kMaxAreaBytes));
  std::string hidden = "##" + std::string(id);
  bool changed = ImGui::InputTextMultiline(hidden.c_str(), buf.data(), buf.size(), ImVec2(size.x > 0 ? size.x : -1, size.y));
  if (changed) value = buf.data();
  if (ui.journal())
    log(ui, json{{"kind", "text_area"}, {"id", std::string(id)}, {"text", value}, {"focused", ImGui::IsItemActive()}});
  return changed;
}

void enabled_scope(Ui& ui, bool enabled, const std::function<void(Ui&)>& body) {
  // Nested scopes only add up: an enabled scope inside a disabled one stays disabled.
  ImGui::BeginDisabled(!enabled);
  body(ui);
  ImGui::EndDisabled();
}

void text_box(Ui& ui, std::string_view id, std::string_view s, float height) {
  before_item();
  const std::string text = shown(peer_text(s, 65536));
  const std::string child = "##" + std::string(id);
  ImGui::BeginChild(child.c_str(), ImVec2(0, height), true);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  // The maximum comes from the last frame's content, so text that has just grown still counts as
  // being at the end. A reader who scrolled up is left where they are.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);  // follow the typing
  ImGui::EndChild();
  if (ui.journal()) log(ui, json{{"kind", "text_box"}, {"id", std::string(id)}, {"text", std::string(s)}});
}

void striped_table(Ui& ui, std::string_view id, std::span<const TableColumn> columns,
                   const std::vector<std::vector<TableCell>>& rows, float header_height, float row_height) {
  before_item();
  const std::string name(id);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_SizingFixedFit;
  // EndTable is due only when BeginTable returned true, unlike the child windows, so leaving here
  // is balanced.
  if (columns.empty() || !ImGui::BeginTable(name.c_str(), static_cast<int>(columns.size()), flags)) return;
  for (const TableColumn& c : columns) {
    const std::string t = shown(c.title);
    // Columns with no positive width share what the fixed ones leave.
    if (c.width > 0) ImGui::TableSetupColumn(t.c_str(), ImGuiTableColumnFlags_WidthFixed, c.width);
    else ImGui::TableSetupColumn(t.c_str(), ImGuiTableColumnFlags_WidthStretch);
  }
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    ImGui::TableSetColumnIndex(static_cast<int>(c));
    text(ui, columns[c].title, kBodySize, std::nullopt, true);
  }
  // Only the rows in sight are drawn.
  ImGuiListClipper clipper;
  // The clipper works out the visible rows from this one height, so all rows must have it; a
  // taller row would put the later ones out of place.
  clipper.Begin(static_cast<int>(rows.size()), row_height);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      ImGui::TableNextRow(0, row_height);
      const auto& row = rows[static_cast<std::size_t>(i)];
      // Extra cells are ignored, and a short row leaves its last columns blank.
      for (std::size_t c = 0; c < columns.size() && c < row.size(); ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        ImGui::AlignTextToFramePadding();
        fitted_text(ui, row[c].text, kBodySize, row[c].color);  // a long name ends in "…" at its column
      }
    }
  ImGui::EndTable();
}

void closable_window(Ui& ui, std::string_view title, bool& open, Vec2 default_pos, Vec2 default_size,
                     const std::function<void(Ui&)>& body) {
  if (!open) return;
  std::string name = shown(title);
  ui.place_next_window(default_pos, default_size);
  // The close button clears `open` here; the body still runs in this frame, and the next call
  // returns at the top. End is due whatever Begin returns.
  bool visible = ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
  if (ui.journal()) {
    ImVec2 p = ImGui::GetWindowPos(), sz = ImGui::GetWindowSize();
    ui.journal()->add(json{{"kind", "window"},
                           {"title", std::string(title)},
                           {"closable", true},
                           {"rect", json::array({num(p.x), num(p.y), num(p.x + sz.x), num(p.y + sz.y)})}}
                          .dump());
  }
  if (visible) {
    // The window starts a column of its own even when called from within a row, and that row does
    // not count it as an item.
    Scope s(false);
    ui.push_surface(style_colour(ImGuiCol_WindowBg));
    body(ui);
    ui.pop_surface();
  }
  ImGui::End();
}

}  // namespace orvane::desktop::widgets
