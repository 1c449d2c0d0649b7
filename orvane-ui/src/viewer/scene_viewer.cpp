/*
 * Draws the scene viewer: a gallery of cards when no key is given, otherwise one binding with
 * zoom, pan, selection and the parameter strip. draw_viewer copies what it needs under the state's
 * read lock and paints from the copies after releasing it. Camera and selection live in the UI
 * memory per binding key, so input handled in one frame shapes the next. render_with_interaction
 * also hands events to the window's outbox and flushes it after drawing, while render draws with
 * an empty sink. The result tells the caller to switch views, or is nullopt when nothing is to
 * change.
 */
#include "orvane/ui/viewer/scene_viewer.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <imgui.h>

#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/paint/scene_detail.hpp"
#include "orvane/paint/scene_interaction.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "orvane/ui/viewer/parameter_strip.hpp"
#include "viewer_frame.hpp"

namespace orvane::ui::viewer {

namespace w = desktop::widgets;
using desktop::Color32;
using desktop::Rect;
using desktop::Vec2;

// Session "s" and binding "b" give "s:b"; find_binding takes such a key apart again.
std::string binding_key(std::string_view session_id, std::string_view binding_id) {
  std::string k;
  k.reserve(session_id.size() + 1 + binding_id.size());
  k.append(session_id).append(":").append(binding_id);
  return k;
}

// A session's own scene is listed under the bare session id, its bindings under "session:binding".
// The pointers refer into `state`, so they may be used only while its lock is held.
std::vector<std::pair<std::string, const viz::CompiledBinding*>> binding_keys(const viz::VisualizationState& state) {
  std::vector<std::pair<std::string, const viz::CompiledBinding*>> out;
  for (const auto& [sid, entry] : state.entries()) {
    if (entry.scene) out.emplace_back(sid, &*entry.scene);
    for (const auto& [bid, b] : entry.bindings) out.emplace_back(binding_key(sid, bid), &b);
  }
  // The store's own order changes as it grows; cards and lookups keep a stable one.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// For the key "a:b:c", session "a" is asked for binding "b:c", session "a:b" for binding "c", and
// session "a:b:c" for its own scene; the first hit wins. `revision` may be null and is written
// only on a hit, with the change mark of the whole session entry.
const viz::CompiledBinding* find_binding(const viz::VisualizationState& state, std::string_view key,
                                         std::uint64_t* revision) {
  // Session ids may hold ':' themselves, so every entry whose id prefixes the key is asked.
  for (const auto& [sid, entry] : state.entries()) {
    if (!key.starts_with(sid)) continue;
    const viz::CompiledBinding* found = nullptr;
    // The key is at least as long as the id here, so once equal lengths are ruled out,
    // key[sid.size()] is in range. An id "ab" also prefixes "abc:x", but fails the colon test.
    if (key.size() == sid.size()) {
      if (entry.scene) found = &*entry.scene;
    } else if (key[sid.size()] == ':') {
      auto it = entry.bindings.find(std::string(key.substr(sid.size() + 1)));
      if (it != entry.bindings.end()) found = &it->second;
    }
    if (found) {
      if (revision) *revision = entry.changed;
      return found;
    }
  }
  return nullptr;
}

std::string binding_name(const compiler::GrammarExpr& grammar, std::string_view key) {
  return grammar.title ? *grammar.title : std::string(key);
}

namespace {

constexpr Color32 grey(std::uint8_t v) { return Color32::rgb(v, v, v); }
constexpr Color32 kSelectionBar{30, 30, 30, 255};

// The ids that show at least one card: a grammar or dashboard render is one without a session.
std::size_t session_count(const viz::VisualizationState& state) {
  std::size_t n = 0;
  // Each entry adds 0 or 1: a session with a scene and three bindings counts once here, while
  // binding_keys lists four.
  for (const auto& [sid, entry] : state.entries()) n += entry.scene.has_value() || !entry.bindings.empty();
  return n;
}

void centred_text(desktop::Ui& ui, std::string_view s, float size, Color32 color) {
  const Rect area = ui.available_rect();
  const float width = ui.painter().text_size(s, size).x;
  // The start is held at the left edge: a text 300 wide in an area 200 wide would otherwise begin
  // 50 to the left of it.
  ImGui::SetCursorScreenPos(ImVec2(std::max(area.min.x, area.center().x - width / 2), area.min.y));
  // Wider than the area, it is cut with "…" (and shown whole on hover), not at the area's edge.
  if (width > area.width()) w::fitted_text(ui, s, size, color);
  else w::text(ui, s, size, color);
}

void centred_message(desktop::Ui& ui, std::string_view message) {
  const ViewerColors colors = viewer_colors();
  w::space(ui, ui.available_rect().height() / 3);
  centred_text(ui, "Scene Viewer", 24, colors.on_page(grey(120)));
  w::space(ui, 12);
  centred_text(ui, message, 14, colors.on_page(grey(100)));
  w::space(ui, 8);
  centred_text(ui, "Press V to return to graph view", 11, colors.on_page(grey(80)));
}

void header(desktop::Ui& ui, const ViewerColors& colors, std::size_t sessions, std::size_t bindings) {
  const float right = ui.available_rect().max.x;
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Scene Viewer", 14, std::nullopt, true);
    w::separator(ui);
    w::text(ui, fmt::format("{} session(s), {} binding(s)", sessions, bindings), 12, colors.on_page(grey(160)));
  });
  // Read straight after the row, before another item takes its place as the last one.
  const Rect line = w::last_item_rect();
  desktop::Painter p = ui.painter();
  const std::string_view hint = "V: toggle view";
  const float width = p.text_size(hint, 11).x;
  // The hint is right-aligned, but starts at least 8 past the row, so in a narrow window it does
  // not run over the counts.
  p.text({std::max(line.max.x + 8, right - width), line.center().y}, desktop::Anchor::LeftCenter, hint, 11,
         colors.on_page(grey(100)));
}

// ---- the single view ----

void single_view(desktop::Ui& ui, const ViewerColors& colors, const BindingCopy& b, std::size_t preparing,
                 const EventSink& sink) {
  // Both are references into the UI memory, kept per binding: each binding has its own zoom and
  // selection, and the buttons below reset them by assigning a fresh value.
  auto& camera = ui.memory().get<paint::ViewCamera>(memory_id(MemoryPurpose::Camera, b.key));
  auto& state = ui.memory().get<paint::SceneInteractionState>(memory_id(MemoryPurpose::Interaction, b.key));

  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, desktop::peer_text(b.name), 12, std::nullopt, true);
    w::separator(ui);
    w::text(ui, fmt::format("{:.0f}%", camera.zoom * 100), 10, colors.on_page(grey(140)));
    if (w::button(ui, "Fit", true)) camera = paint::ViewCamera{};
    if (w::button(ui, "Clear selection", true)) state = paint::SceneInteractionState{};
  });

  std::optional<compiler::RenderPlan> strip_plan =
      render_parameter_strip(ui, StripBinding{b.grammar, b.data ? &*b.data : nullptr}, b.key);
  // `shown` refers into strip_plan or `b`, so strip_plan has to stay alive until the scene is
  // painted.
  const scene::SceneGraph& shown = strip_plan ? strip_plan->scene : b.scene;

  const Rect avail = ui.available_rect();
  // Keeps 32 below the scene, where the selection line goes; the max stops a very short area from
  // giving a negative height.
  const Vec2 size{avail.width(), std::max(0.0f, avail.height() - 32)};
  paint::FrameHitMap hits;
  // 100% shows the scene's extent filling the area; the camera zooms and pans from there.
  const paint::SceneCamera view =
      paint::compose(paint::fit_camera(shown, size), paint::SceneCamera{camera.pan, camera.zoom});
  // Has to run before the hover, click and overlay steps, which read the hit map it fills and the
  // response it returns.
  const desktop::Response r = paint::SceneWidget{shown, size, &hits, "viewer-scene", view, &colors.page_ink}.show(ui);
  if (preparing > 0)
    ui.painter(r.rect).text(r.rect.center(), desktop::Anchor::Center, fmt::format("Preparing {} shapes\u2026", preparing),
                            11, colors.on_page(grey(180)));

  // Zoom: one notch one factor, about the pointer (or the centre), in widget coordinates.
  const float scroll = ui.input().scroll.y;
  if (r.hovered && std::fabs(scroll) > 0.1f) {
    // Only the direction of the scroll counts, not its size. The two factors are reciprocal, so a
    // notch in and a notch out cancel.
    const float factor = scroll > 0 ? 1.1f : 1.0f / 1.1f;
    // From screen to widget coordinates: a pointer at (150, 80) over a widget starting at (100,
    // 50) gives the anchor (50, 30).
    const Vec2 anchor = r.hover_pos.value_or(r.rect.center()) - r.rect.min;
    // The scene above is already painted with the old camera, so the new zoom needs another frame
    // to show.
    ui.request_repaint();
    camera.zoom_at(anchor.x, anchor.y, factor);
  }
  // Pan: a middle-button drag, or a primary one with Ctrl held.
  const ImGuiIO& io = ImGui::GetIO();
  // MouseDown[2] is the middle button. A primary drag without Ctrl leaves the camera alone.
  if (r.dragged && (io.MouseDown[2] || (io.MouseDown[0] && ui.input().ctrl))) {
    camera.pan += r.drag_delta;
    ui.request_repaint();
  }

  hover_step(ui, r, hits, state, false);
  click_step(r, hits, state, b.key, sink);
  desktop::Painter painter = ui.painter(r.rect);
  // Drawn after the hover and click steps, so the overlays reflect the state those steps leave
  // behind in this same frame.
  draw_selection_overlays(painter, hits, state);
  if (handle_transition_animation(ui, painter, r.rect, b.has_previous_scene, b.key)) ui.request_repaint();

  if (state.selected.empty()) return;
  w::space(ui, 4);
  ui.frame(
      [&](desktop::Ui& ui) {
        w::row(ui, [&](desktop::Ui& ui) {
          w::text(ui, "Selected:", 10, paint::readable_on(kSelectBlue, kSelectionBar, colors.card_ink.text));
          for (const auto& id : state.selected)
            w::text(ui, desktop::peer_text(id), 10, paint::readable_on(grey(200), kSelectionBar, colors.card_ink.text));
          // The coordinates appear only while the hovered shape is itself among the selected ones.
          if (state.hovered && state.is_selected(state.hovered->data_id.value_or(""))) {
            w::separator(ui);
            w::text(ui, fmt::format("({:.4f}, {:.4f})", state.hovered->world_position.x, state.hovered->world_position.y),
                    10, paint::readable_on(grey(160), kSelectionBar, colors.card_ink.text));
          }
        });
      },
      kSelectionBar, {0, 0, 0, 0});
}

}  // namespace

// The order matters: page and text come first, the card surface is chosen from the page, and the
// card's ink and title follow from that surface.
ViewerColors viewer_colors() {
  ViewerColors c;
  c.page = paint::style_color(ImGuiCol_WindowBg);
  c.text = paint::style_color(ImGuiCol_Text);
  c.page_ink = paint::ink_for(c.page, c.text);
  // Dark cards on a dark page, as they always were; on a light page the scheme's raised surface.
  const bool dark = paint::contrast_ratio(c.page, Color32::rgb(0, 0, 0)) < paint::contrast_ratio(c.page, Color32::rgb(255, 255, 255));
  c.card = dark ? Color32::rgb(25, 25, 25) : paint::style_color(ImGuiCol_ChildBg);
  // The style's border is translucent: as it shows over the page.
  const ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
  const auto over_page = [&](float v, std::uint8_t page) {
    // A usual alpha blend: a border component of 1.0 at alpha 0.5 over a page value of 200 gives
    // 127.5 + 100 = 227.5, cut to 227.
    return static_cast<std::uint8_t>(std::clamp(v * border.w * 255.0f + page * (1.0f - border.w), 0.0f, 255.0f));
  };
  c.card_border = dark ? Color32::rgb(50, 50, 50)
                       : Color32::rgb(over_page(border.x, c.page.r), over_page(border.y, c.page.g), over_page(border.z, c.page.b));
  c.card_ink = paint::ink_for(c.card, c.text);
  // In the interface's own text colour: a grey title at this size kept too little of its ink.
  c.card_title = c.card_ink.text;
  return c;
}

std::optional<ViewerChange> render_with_interaction(desktop::Ui& ui, const viz::SharedVisualizationState& state,
                                                    const std::optional<std::string>& key,
                                                    const viz::SharedInteractionSubscribers& registry,
                                                    const PushSender* push) {
  InteractionOutbox& outbox = window_outbox(ui);
  const EventSink sink{&registry, push, &outbox};
  // Drawing comes before the flush, so events put in the outbox this frame can leave in the same
  // frame.
  auto change = draw_viewer(ui, state, key, sink);
  // The one attempt of this frame at the subscribers' lock.
  if (registry) outbox.flush(registry, push);
  return change;
}

std::optional<ViewerChange> render(desktop::Ui& ui, const viz::SharedVisualizationState& state,
                                   const std::optional<std::string>& key) {
  return draw_viewer(ui, state, key, EventSink{});
}

// An empty optional means no change of view, while a ViewerChange holding nullopt asks for the
// gallery. Without a state, with a poisoned lock or with nothing to show, a message is drawn and
// no change is returned.
std::optional<ViewerChange> draw_viewer(desktop::Ui& ui, const viz::SharedVisualizationState& state,
                                        const std::optional<std::string>& key, const EventSink& sink) {
  if (!state) {
    centred_message(ui, "No IPC server connected");
    return std::nullopt;
  }
  std::size_t sessions = 0, bindings = 0, preparing = 0;
  std::optional<BindingCopy> single;
  std::optional<GalleryCopy> gallery;
  {
    auto lock = state->read();
    if (lock.poisoned()) {
      centred_message(ui, "Visualization state locked");
      return std::nullopt;
    }
    const viz::VisualizationState& s = *lock;
    auto keys = binding_keys(s);
    // Done before the empty check, so the reductions are dropped also when the last binding has
    // gone.
    prune_card_scenes(ui, keys);
    if (keys.empty()) {
      centred_message(ui, "No visualization sessions \u2014 push data with trevisk visualize --format dashboard");
      return std::nullopt;
    }
    sessions = session_count(s);
    bindings = keys.size();
    std::uint64_t revision = 0;
    if (!key) {
      gallery = gather_gallery(s, keys);
    } else if (const viz::CompiledBinding* b = find_binding(s, *key, &revision)) {
      // Past the budget the view paints the reduction the cards use, never the whole scene.
      std::shared_ptr<const scene::SceneGraph> reduced;
      const bool large = paint::needs_reduction(b->scene);
      if (large) reduced = card_scenes(ui, state).get(*key, revision);
      // A missing reduction is painted as an empty scene with a "Preparing" line. The count is at
      // least 1 because a value above 0 is also what marks the scene as pending.
      if (large && !reduced) preparing = std::max<std::size_t>(1, b->scene.total_primitives());
      single = BindingCopy{*key, binding_name(b->grammar, *key), large ? (reduced ? *reduced : scene::SceneGraph{}) : b->scene,
                           b->grammar, std::nullopt, b->previous_scene.has_value()};
      // The data is copied only while the strip is shown; its controls are the one use the single
      // view has for it.
      if (b->binding && strip_shown(ui, *key)) single->data = *b->binding;
    }
  }
  // Painted from the copies, with the state free for writers again.
  const ViewerColors colors = viewer_colors();
  header(ui, colors, sessions, bindings);
  w::separator(ui);
  if (gallery) {
    lay_out_gallery(ui, *gallery);
    {
      auto lock = state->read();
      if (lock.poisoned()) return std::nullopt;
      // Writers may have run between the two locks. Nothing that points into the state is carried
      // over: `keys` and `b` ended with the first block.
      copy_cards_in_sight(*lock, *gallery, &card_scenes(ui, state));
    }
    return draw_gallery(ui, *gallery, sink);
  }
  // Escape is ignored while a text field is active, so leaving the field does not also leave the
  // view.
  const bool back = !ui.text_field_active() && ui.input().key_pressed(desktop::key::Escape);
  if (!single) {
    // `key` holds a value here, since without one the gallery branch has already returned.
    w::text(ui, fmt::format("Binding '{}' not found", desktop::peer_text(*key)), w::kBodySize, Color32::rgb(200, 100, 100));
  } else {
    // Asks again every 0.1 s, so a finished reduction appears without any input from the user.
    if (preparing > 0) ui.request_repaint_after(0.1);
    single_view(ui, colors, *single, preparing, sink);
  }
  // Reached with and without a binding, so Escape also leads back from a key that was not found.
  if (back) return ViewerChange{std::nullopt};
  return std::nullopt;
}

}  // namespace orvane::ui::viewer
