/*
 * Builds the immediate-mode interface on Dear ImGui: panels, windows, labels, pointer handling and
 * painters, with what must outlast a call kept in the shared FrameState. Panels cut their
 * rectangles from one remaining rectangle in call order, so the central panel, which takes all
 * that is left, goes last. Bodies run with their background colour on a surface stack, which
 * labels consult for readable ink. Labels store their finished vertices and replay them in later
 * frames while nothing they depend on has changed, and a width measured just before a label is
 * handed on to it.
 */
#include "orvane/desktop/ui.hpp"

#include <algorithm>
#include <cfloat>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "body_text.hpp"
#include "frame_state.hpp"
#include "orvane/desktop/palette.hpp"
#include "journal_json.hpp"

namespace orvane::desktop {

namespace {
ImVec2 iv(Vec2 p) { return {p.x, p.y}; }
Vec2 vv(ImVec2 p) { return {p.x, p.y}; }
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr float kSplitter = 6.0f;

Color32 style_colour(ImGuiCol which) {
  const ImVec4 c = ImGui::GetStyle().Colors[which];
  // Clamping comes first so that a style value outside 0 to 1 cannot wrap in the byte; adding a
  // half rounds, so 0.5 gives 128.
  auto ch = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {ch(c.x), ch(c.y), ch(c.z), ch(c.w)};
}

/// The body with `surface` under its labels.
void on_surface(Ui& ui, Color32 surface, const std::function<void(Ui&)>& body) {
  ui.push_surface(surface);
  body(ui);
  ui.pop_surface();
}

void run_panel(Ui& ui, std::string_view id, Rect r, const std::function<void(Ui&)>& body) {
  ImGui::SetNextWindowPos(iv(r.min));
  ImGui::SetNextWindowSize(iv(r.size()));
  // Begin() wants a terminated string, which a string_view does not promise.
  std::string name(id);
  // Tests find the side, top and bottom panels by their rectangles, as they find widgets (the
  // central panel's content journals itself).
  if (Journal* j = ui.journal(); j && id != "##central")
    j->add(nlohmann::json{{"kind", "panel"}, {"id", std::string(id)}, {"rect", journal_json::rect(r)}}.dump());
  if (ImGui::Begin(name.c_str(), nullptr, kPanelFlags)) on_surface(ui, style_colour(ImGuiCol_WindowBg), body);
  // ImGui needs End() whatever Begin() returned, so it stays outside the condition; a false result
  // just skips the body.
  ImGui::End();
}

// Press state of one interact() area, kept in memory under the area's id because a press, its drag
// and its release arrive in different frames.
struct AreaState {
  int pressed = -1;  // the button pressed on the area, while it is held
  bool dragging = false;
  // Where the button went down, reported as press_origin for as long as the press lasts.
  Vec2 origin;
};
}  // namespace

FrameState::~FrameState() = default;

const FrameInput& Ui::input() const { return s_.input; }
double Ui::time() const { return s_.time; }
double Ui::now() const { return s_.now(); }
float Ui::dt() const { return s_.dt; }
double Ui::frame_interval() const { return s_.interval; }
int Ui::frames_painted() const { return s_.painted; }
Vec2 Ui::screen_size() const { return s_.size; }
const Fonts& Ui::fonts() const { return s_.fonts; }
Memory& Ui::memory() { return s_.memory; }
// Null while journalling is off, so callers test the pointer before adding to it.
Journal* Ui::journal() const { return s_.journal_enabled ? &s_.journal : nullptr; }
// The frame's own time is already past when the frame ends, which makes the repaint due at once.
void Ui::request_repaint() { s_.repaint_at = s_.time; }
void Ui::request_repaint_after(double seconds) {
  // Callers count on their own clocks at the call: a frame that took long to lay out must not
  // bring the next one before what it waits for is due.
  double at = now() + std::max(0.0, seconds);
  // The earliest request wins: after asking for 0.5 s, a request for 2 s changes nothing, while
  // one for 0.1 s brings the repaint forward.
  if (!s_.repaint_at || at < *s_.repaint_at) s_.repaint_at = at;
}
void Ui::close_window() { s_.close_requested = true; }
bool Ui::text_field_active() const { return ImGui::GetIO().WantTextInput; }

bool Ui::keyboard_focus_shown() const {
  const ImGuiContext& g = *GImGui;
  return g.NavId != 0 && !g.NavDisableHighlight && g.NavWindow != nullptr;
}
std::uint32_t Ui::id(std::string_view text) const { return ImGui::GetID(text.data(), text.data() + text.size()); }

void Ui::top_panel(std::string_view id, float height, const std::function<void(Ui&)>& body) {
  Rect& rem = s_.remaining;
  // A panel never gets more height than is left: asking for 40 with 25 remaining gives 25 and
  // leaves nothing for later panels.
  height = std::min(height, rem.height());
  Rect r{rem.min, {rem.max.x, rem.min.y + height}};
  rem.min.y += height;
  // Remembers the lowest edge of the top panels, which place_next_window() uses to keep new
  // windows below them.
  s_.top_inset = std::max(s_.top_inset, r.max.y);
  run_panel(*this, id, r, body);
}

void Ui::bottom_panel(std::string_view id, float height, const std::function<void(Ui&)>& body) {
  Rect& rem = s_.remaining;
  height = std::min(height, rem.height());
  Rect r{{rem.min.x, rem.max.y - height}, rem.max};
  rem.max.y -= height;
  run_panel(*this, id, r, body);
}

float Ui::side_panel_width(std::string_view id, float default_width) {
  // Gives the width kept, not the one shown. The key is hashed with ImGui's current ID stack, so
  // it matches side_panel()'s only when both are called at the same ID level.
  return s_.memory.get<float>(ImGui::GetID(id.data(), id.data() + id.size()), default_width);
}

void Ui::side_panel(std::string_view id, Side side, float default_width, const std::function<void(Ui&)>& body,
                    float min_width, float max_width) {
  // The width kept is the one the user chose (or the default): a frame with less room shows the
  // panel narrower without forgetting it, so the panel takes its width back when room returns.
  float& wanted = s_.memory.get<float>(ImGui::GetID(id.data(), id.data() + id.size()), default_width);
  Rect& rem = s_.remaining;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With 300 wanted and limits of 150 and 400, 200 of room gives 200, and 100 of room
  // still gives 150.
  const float width = std::clamp(wanted, min_width, std::max(min_width, std::min(max_width, rem.width())));
  Rect r = side == Side::Left ? Rect{rem.min, {rem.min.x + width, rem.max.y}}
                              : Rect{{rem.max.x - width, rem.min.y}, rem.max};
  (side == Side::Left ? rem.min.x : rem.max.x) += side == Side::Left ? width : -width;
  run_panel(*this, id, r, body);
  if (min_width >= max_width) return;  // a fixed width: nothing to drag
  // The splitter on the inner edge: a thin window of its own above the panel.
  float edge = side == Side::Left ? r.max.x : r.min.x;
  std::string split = std::string(id) + "##splitter";
  // Centred on the edge, so half the grip lies over the panel and half over its neighbour: an edge
  // at 200 is grabbed from 197 to 203.
  ImGui::SetNextWindowPos(ImVec2(edge - kSplitter / 2, r.min.y));
  ImGui::SetNextWindowSize(ImVec2(kSplitter, r.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // ImGui's usual minimum window size is wider than the splitter and would make the strip cover
  // its neighbours.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  // The pointer's only: the keyboard's focus passes it by.
  if (ImGui::Begin(split.c_str(), nullptr,
                   kPanelFlags | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav)) {
    // A zero-height window (a 0 × 0 screen) would trip the toolkit's size check.
    ImGui::InvisibleButton("##drag", ImVec2(kSplitter, std::max(1.0f, r.height())));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // A drag starts from the width shown, which a narrow window may have made less than the one kept.
    if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0)
      wanted = std::max(min_width, width + (side == Side::Left ? ImGui::GetIO().MouseDelta.x : -ImGui::GetIO().MouseDelta.x));
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void Ui::central_panel(const std::function<void(Ui&)>& body) {
  Rect r = s_.remaining;
  // Leaves an empty rectangle at the bottom right corner, so a top or bottom panel added
  // afterwards would get no height.
  s_.remaining = Rect{r.max, r.max};
  run_panel(*this, "##central", r, body);
}

void Ui::floating_window(std::string_view title, Vec2 default_pos, Vec2 default_size,
                         const std::function<void(Ui&)>& body) {
  std::string name = display_text(title);
  place_next_window(default_pos, default_size);
  if (ImGui::Begin(name.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse))
    on_surface(*this, style_colour(ImGuiCol_WindowBg), body);
  ImGui::End();
}

// Applies to the next Begin() and only for a window ImGui has not placed before, so a window the
// user has moved stays put. On an 800 by 600 screen with a top inset of 30, a 300 by 200 window
// asked for at (700, 10) lands at (492, 38): x is 800 - 300 - 8, y is 30 + 8.
void Ui::place_next_window(Vec2 pos, Vec2 size) {
  // First shown below the top bar and inside the screen, however small the screen.
  constexpr float kMargin = 8;
  pos.y = std::max(pos.y, s_.top_inset + kMargin);
  pos.x = std::max(0.0f, std::min(pos.x, s_.size.x - std::min(size.x, s_.size.x - kMargin) - kMargin));
  pos.y = std::max(s_.top_inset, std::min(pos.y, s_.size.y - std::min(size.y, s_.size.y - s_.top_inset - kMargin) - kMargin));
  // Zero on an axis is passed through, since ImGui takes it as a request to fit that axis to the
  // content. Otherwise the size shrinks to the room right of the position, but not below the floor
  // given here.
  if (size.x > 0) size.x = std::max(96.0f, std::min(size.x, s_.size.x - pos.x - kMargin));
  if (size.y > 0) size.y = std::max(32.0f, std::min(size.y, s_.size.y - pos.y - kMargin));
  ImGui::SetNextWindowPos(iv(pos), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(iv(size), ImGuiCond_FirstUseEver);
}

// Sets its position every frame, unlike floating_window(). It has no background and pushes no
// surface, so labels inside are matched to whatever surface is already on top, if there is one.
void Ui::fixed_area(std::string_view id, Vec2 pos, const std::function<void(Ui&)>& body) {
  std::string name(id);
  ImGui::SetNextWindowPos(iv(pos));
  if (ImGui::Begin(name.c_str(), nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing))
    body(*this);
  ImGui::End();
}

void Ui::push_surface(Color32 c) { s_.surfaces.push_back(c); }
void Ui::pop_surface() {
  if (!s_.surfaces.empty()) s_.surfaces.pop_back();
}
// Replaces the top entry instead of adding one, so a body that changes its background midway still
// leaves a single entry for the enclosing pop_surface().
void Ui::set_surface(Color32 c) {
  if (s_.surfaces.empty()) s_.surfaces.push_back(c);
  else s_.surfaces.back() = c;
}
std::optional<Color32> Ui::surface() const {
  if (s_.surfaces.empty()) return std::nullopt;
  return s_.surfaces.back();
}

// The background's size is known only once the body is laid out, yet it must lie behind it. The
// body therefore goes to channel 1, the fill and border to channel 0 afterwards, and the merge
// puts channel 0 first. ImDrawList channels do not nest, so the body must not split the same
// window's list.
void Ui::frame(const std::function<void(Ui&)>& body, Color32 fill, Color32 stroke, float margin, bool full_width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImVec2 start = ImGui::GetCursorScreenPos();
  // Taken before the cursor moves in by the margin, so a full-width frame reaches the content's
  // real right edge.
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
  on_surface(*this, fill, body);
  ImGui::EndGroup();
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Grows the body's rectangle by the margin: a 100 by 20 body at (18, 18) with a margin of 8
  // gives (10, 10) to (126, 46).
  min = ImVec2(min.x - margin, min.y - margin);
  max = ImVec2(full_width ? std::max(max.x + margin, right) : max.x + margin, max.y + margin);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(min, max, fill.packed(), 4.0f);
  dl->AddRect(min, max, stroke.packed(), 4.0f);
  dl->ChannelsMerge();
  // The group reserved only the body's room; going back and placing one item of the outer size
  // makes the layout count the margins too.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y));
}

Rect Ui::available_rect() const {
  Vec2 min = vv(ImGui::GetCursorScreenPos());
  Vec2 size = vv(ImGui::GetContentRegionAvail());
  // ImGui reports negative room once the cursor has passed the content's edge; here that becomes
  // an empty rectangle.
  return Rect::from_min_size(min, {std::max(0.0f, size.x), std::max(0.0f, size.y)});
}

Rect Ui::remaining_rect() const { return s_.remaining; }

namespace {
// Pixels high on the framebuffer: what picks the rasterised size.
float drawn_size(float size) {
  return std::clamp(size, kMinTextSize, kMaxTextSize) * ImGui::GetIO().DisplayFramebufferScale.y;
}

// Lets go of the label laid out last for `text`, which was not drawn after all.
void drop_last(decltype(FrameState::laid_out)& laid_out, std::string_view text) {
  if (auto it = laid_out.find(text); it != laid_out.end()) {
    it->second.pop_back();
    if (it->second.empty()) laid_out.erase(it);
  }
}

// The toolkit's own text item, for what the direct path below does not cover.
void toolkit_label(const Fonts& fonts, std::string_view shown, float size, std::optional<Color32> color, TextStyle style) {
  ImFont* font = fonts.get(style, drawn_size(size));
  ImGui::PushFont(font);
  // The font is picked at framebuffer size, so the scale brings it back to the size asked for: 14
  // on a display scaled by 2 uses a 28 pixel font, and with a global scale of 1 the factor is 0.5.
  ImGui::SetWindowFontScale(std::clamp(size, kMinTextSize, kMaxTextSize) / (font->FontSize * ImGui::GetIO().FontGlobalScale));
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, color->packed());
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  if (color) ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
}
}  // namespace

// Takes one of three ways: replays stored vertices when an entry matches, lays the text out and
// stores the result, or hands the text to toolkit_label(). The first two must advance the layout
// by the same extent, or a label would shift its neighbours between its first frame and the next.
void Ui::label(std::string_view text, float size, std::optional<Color32> color, TextStyle style) {
  // The style's ink is read only for a label that asks for none.
  if (!s_.surfaces.empty()) color = readable_on(color ? *color : style_colour(ImGuiCol_Text), s_.surfaces.back());
  ImGuiContext& g = *GImGui;
  // The text just measured for its room, once: its shown form and extent hold for this label.
  FrameState::Measured& m = s_.measured;
  const bool measured = m.frame == g.FrameCount && m.size == size && m.style == style && m.text == text;
  // A measurement serves one label at most: even a label that does not match it uses it up.
  m.frame = -1;
  // The same label as in a frame before: its quads again, without measuring or laying it out.
  ImGuiWindow* const here = ImGui::GetCurrentWindow();
  FrameState::LaidOut* laid = nullptr;
  ImFont* font = nullptr;
  float font_size = 0;
  ImU32 ink = 0;
  ImVec2 pos;
  // The stored form has no wrapping and writes nothing to ImGui's log, so a label needing either
  // takes the other path; a negative wrap position means wrapping is off.
  const bool keep = !here->SkipItems && here->DC.TextWrapPos < 0.0f && !g.LogEnabled;
  if (keep) {
    font = s_.fonts.get(style, drawn_size(size));
    const float window_scale = std::clamp(size, kMinTextSize, kMaxTextSize) / (font->FontSize * g.IO.FontGlobalScale);
    // Repeats the steps ImGui takes on PushFont() and SetWindowFontScale(), parent window's scale
    // included, so that both paths draw at one size. label_width() has the same steps and must
    // change along with these.
    font_size = std::max(1.0f, g.IO.FontGlobalScale * font->FontSize * font->Scale) * window_scale;
    if (here->ParentWindow) font_size *= here->ParentWindow->FontWindowScale;
    // GetColorU32() multiplies in the style's alpha, so a fading label has new ink each time the
    // alpha changes and is laid out again.
    ink = color ? ImGui::GetColorU32(color->packed()) : ImGui::GetColorU32(ImGuiCol_Text);
    pos = ImVec2(here->DC.CursorPos.x, here->DC.CursorPos.y + here->DC.CurrLineTextBaseOffset);
    const ImVec4 clip = here->DrawList->_CmdHeader.ClipRect;
    const int builds = s_.fonts.builds();
    const bool stand_in = s_.fonts.stand_in();
    // Runs before the lookup, because erasing moves entries and would spoil the pointer taken
    // below. An entry last used in frame 100 survives a sweep in frame 220 and goes in one at 221
    // or later.
    if (g.FrameCount - s_.laid_out_swept >= 120) {
      // Labels no longer drawn are let go now and then.
      s_.laid_out_swept = g.FrameCount;
      for (auto it = s_.laid_out.begin(); it != s_.laid_out.end();) {
        std::erase_if(it->second, [&](const FrameState::LaidOut& l) { return g.FrameCount - l.used > 120; });
        it = it->second.empty() ? s_.laid_out.erase(it) : std::next(it);
      }
    }
    if (auto it = s_.laid_out.find(text); it != s_.laid_out.end())
      for (FrameState::LaidOut& l : it->second)
        if (l.style == style && l.size == size && l.font == font && l.font_size == font_size && l.ink == ink &&
            l.pos.x == pos.x && l.pos.y == pos.y && l.clip.x == clip.x && l.clip.y == clip.y && l.clip.z == clip.z &&
            l.clip.w == clip.w && l.builds == builds && l.stand_in == stand_in) {
          laid = &l;
          break;
        }
    if (laid) {
      // Marked before the visibility check, so a matching label that ImGui then clips is still
      // kept by the sweep.
      laid->used = g.FrameCount;
      ImGui::ItemSize(laid->extent, 0.0f);
      if (!ImGui::ItemAdd(ImRect(pos, ImVec2(pos.x + laid->extent.x, pos.y + laid->extent.y)), 0)) return;
      ImDrawList* list = here->DrawList;
      const int nv = static_cast<int>(laid->vertices.size()), ni = static_cast<int>(laid->indices.size());
      if (nv == 0) return;
      list->PrimReserve(ni, nv);
      // Read after PrimReserve(), which may begin a new vertex range and restart this counter.
      // With a base of 40, stored indices 0 1 2 0 2 3 become 40 41 42 40 42 43.
      const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
      std::copy(laid->vertices.begin(), laid->vertices.end(), list->_VtxWritePtr);
      for (int i = 0; i < ni; ++i) list->_IdxWritePtr[i] = static_cast<ImDrawIdx>(base + laid->indices[i]);
      // PrimReserve() only makes room; without these three advances the next shape would write
      // over the label.
      list->_VtxWritePtr += nv;
      list->_IdxWritePtr += ni;
      list->_VtxCurrentIdx += static_cast<unsigned>(nv);
      return;
    }
    // One text can be drawn at several places or in several styles, so each text holds a list of
    // entries. The new one is appended before its vertices exist, so any way out below that does
    // not fill it has to drop it.
    std::vector<FrameState::LaidOut>& same = s_.laid_out.try_emplace(std::string(text)).first->second;
    laid = &same.emplace_back();
    laid->style = style;
    laid->size = size;
    laid->font = font;
    laid->font_size = font_size;
    laid->ink = ink;
    laid->pos = pos;
    laid->clip = clip;
    laid->builds = builds;
    laid->stand_in = stand_in;
    laid->used = g.FrameCount;
  }
  const std::string_view shown = measured ? std::string_view(m.shown) : display_text(text, s_.text_buffer);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // Wrapped, very long or logged text takes the toolkit's item.
  if (!keep || shown.size() > 2000) {
    if (laid) drop_last(s_.laid_out, text);
    toolkit_label(s_.fonts, shown, size, color, style);
    return;
  }
  // Otherwise the same item drawn straight into the window's list, in the style's font at the
  // size the toolkit would give it, without switching the current font and scale or passing the
  // colour through the style stack (each a conversion and a draw-command check per label).
  const char* begin = shown.data();
  const char* end = begin + shown.size();
  // Empty text still takes a line's height at zero width, then leaves through the branch below
  // without being stored.
  ImVec2 extent(0.0f, font_size);
  if (begin != end) {
    // Font and size are compared again because label_width() may have run in a window whose parent
    // has another scale.
    extent = measured && m.font == font && m.font_size == font_size
                 ? ImVec2(m.width, m.height)
                 : font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, begin, end, nullptr);
    // Rounds up to whole pixels as label_width() does: 41.2 becomes 42, while 41.0 stays 41.
    extent.x = IM_FLOOR(extent.x + 0.99999f);
  }
  ImGui::ItemSize(extent, 0.0f);
  if (!ImGui::ItemAdd(ImRect(pos, ImVec2(pos.x + extent.x, pos.y + extent.y)), 0) || begin == end) {
    // Kept only once drawn whole: a label outside its window's view is measured again when seen.
    drop_last(s_.laid_out, text);
    return;
  }
  ImDrawList* list = window->DrawList;
  // The buffer sizes before drawing mark where this label's share starts; everything from there to
  // the end is copied into the entry.
  const int first_vertex = list->VtxBuffer.Size, first_index = list->IdxBuffer.Size;
  detail::add_text(list, s_.fonts, font, font_size, pos, ink, shown);
  laid->extent = extent;
  laid->vertices.assign(list->VtxBuffer.Data + first_vertex, list->VtxBuffer.Data + list->VtxBuffer.Size);
  laid->indices.assign(list->IdxBuffer.Data + first_index, list->IdxBuffer.Data + list->IdxBuffer.Size);
  if (!laid->indices.empty()) {
    // Makes the indices relative to the label's own first vertex, so a replay can add any base: 40
    // 41 42 40 42 43 is stored as 0 1 2 0 2 3.
    const ImDrawIdx lowest = *std::min_element(laid->indices.begin(), laid->indices.end());
    for (ImDrawIdx& i : laid->indices) i = static_cast<ImDrawIdx>(i - lowest);
  }
}

// Gives the width label() will take up, and leaves the measurement for a label of the same text,
// size and style later in this frame, which then skips measuring. Empty text returns 0 and leaves
// an earlier measurement in place.
float Ui::label_width(std::string_view text, float size, TextStyle style) {
  const std::string_view shown = display_text(text, s_.text_buffer);
  if (shown.empty()) return 0.0f;
  ImGuiContext& g = *GImGui;
  ImFont* font = s_.fonts.get(style, drawn_size(size));
  const float window_scale = std::clamp(size, kMinTextSize, kMaxTextSize) / (font->FontSize * g.IO.FontGlobalScale);
  float font_size = std::max(1.0f, g.IO.FontGlobalScale * font->FontSize * font->Scale) * window_scale;
  if (ImGuiWindow* window = ImGui::GetCurrentWindow(); window && window->ParentWindow)
    font_size *= window->ParentWindow->FontWindowScale;
  const ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
  FrameState::Measured& m = s_.measured;
  m.frame = g.FrameCount;
  // Copies, because the caller's text may be gone by the time of the label and text_buffer is
  // shared with other calls.
  m.text.assign(text);
  m.shown.assign(shown);
  m.size = size;
  m.style = style;
  m.font = font;
  m.font_size = font_size;
  m.width = extent.x;
  m.height = extent.y;
  return IM_FLOOR(extent.x + 0.99999f);
}

// An invisible ImGui button claims the area and answers the hover test, while presses, drags and
// clicks are worked out from the raw mouse state and the stored AreaState. The cursor is put back
// at the end, so the area takes no layout room; allocate() adds that.
Response Ui::interact(std::string_view id, Rect rect) {
  ImGuiIO& io = ImGui::GetIO();
  ImGuiID gid = ImGui::GetID(id.data(), id.data() + id.size());
  ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(iv(rect.min));
  // InvisibleButton() rejects a zero size. The extra pixel does not count as part of the area,
  // since hovering also requires the real rectangle to contain the pointer.
  Vec2 size{std::max(1.0f, rect.width()), std::max(1.0f, rect.height())};
  ImGui::PushID(static_cast<int>(gid));
  ImGui::InvisibleButton("##area", iv(size),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  ImGui::PopID();
  Response r;
  r.rect = rect;
  // Lets the area count as hovered while another item is held, for instance when something is
  // dragged over it.
  r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
              rect.contains(vv(io.MousePos));
  AreaState& st = s_.memory.get<AreaState>(gid);
  Vec2 pointer = vv(io.MousePos);
  bool pointer_known = ImGui::IsMousePosValid();
  // A new press is taken only while none is held. The lowest button number wins when several go
  // down together, and the others are ignored until the held one ends.
  if (st.pressed < 0) {
    for (int b = 0; b < 3; ++b)
      if (r.hovered && io.MouseClicked[b]) {
        st = AreaState{b, false, vv(io.MouseClickedPos[b])};
        break;
      }
  }
  if (st.pressed >= 0) {
    int b = st.pressed;
    r.press_origin = st.origin;
    // IsMouseDragging() waits for ImGui's drag threshold, so a slight wobble during a press still
    // ends as a click.
    if (io.MouseDown[b] && !st.dragging && ImGui::IsMouseDragging(b)) {
      st.dragging = true;
      r.drag_started = true;
    }
    if (st.dragging && (io.MouseDown[b] || io.MouseReleased[b])) {
      r.dragged = io.MouseDown[b];
      if (r.dragged) r.drag_delta = vv(io.MouseDelta);
    }
    // The second test also ends a press whose release fell in a frame where this area was not run.
    // A press that became a drag reports drag_stopped and no click; otherwise a click needs the
    // pointer still over the area.
    if (io.MouseReleased[b] || !io.MouseDown[b]) {
      if (st.dragging)
        r.drag_stopped = true;
      else if (r.hovered)
        r.clicked[b] = true;
      st = AreaState{};
    }
  }
  // ImGui sets this flag as the second press goes down, so it arrives before the click that the
  // release reports.
  r.double_clicked = r.hovered && io.MouseDoubleClicked[0];
  if (pointer_known && r.hovered) r.hover_pos = pointer;
  // Also filled during a drag and on the frame it stops, when the pointer may be well outside the
  // rectangle and hover_pos stays unset.
  if (pointer_known && (r.hovered || r.dragged || r.drag_stopped)) r.interact_pos = pointer;
  ImGui::SetCursorScreenPos(keep);
  return r;
}

Response Ui::allocate(std::string_view id, Vec2 size) {
  Rect rect = Rect::from_min_size(vv(ImGui::GetCursorScreenPos()), size);
  Response r = interact(id, rect);
  // interact() has put the cursor back at the rectangle's start, so this item is what moves the
  // layout past it.
  ImGui::Dummy(iv(size));
  return r;
}

Painter Ui::painter() const {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Starts from the window's current clip rectangle, so painting stays inside the visible part of
  // the panel or scroll region it was asked for in.
  Rect clip{vv(dl->GetClipRectMin()), vv(dl->GetClipRectMax())};
  return Painter(dl, clip, &s_.fonts, journal());
}

Painter Ui::painter(Rect clip) const { return painter().with_clip(clip); }

Painter Ui::foreground_painter() const {
  // The foreground list is drawn over all windows, so the clip is the whole screen and not the
  // current window.
  return Painter(ImGui::GetForegroundDrawList(), Rect{{0, 0}, s_.size}, &s_.fonts, journal());
}

}  // namespace orvane::desktop
