// The gallery: every binding as a card, grouped by session, in a scrolling area the viewer lays
// out itself so that it knows before painting which cards are in sight. Only those are copied
// out of the state and painted; the others keep their place and their entrance timing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "orvane/desktop/text.hpp"
#include "orvane/paint/scene_detail.hpp"
#include "orvane/paint/scene_interaction.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "orvane/render/animation.hpp"
#include "orvane/ui/sessions/live_sessions.hpp"
#include "viewer_frame.hpp"

namespace orvane::ui::viewer {

using desktop::Color32;
using desktop::Rect;
using desktop::Vec2;

namespace {
constexpr float kGap = 8, kMargin = 6, kTitleGap = 4, kAfterHeader = 4, kAfterGroup = 12;
// A card's title line; at this size the kit draws its face one to one, so its strokes keep their ink.
constexpr float kTitleSize = 12;
constexpr Color32 kNoSession{160, 160, 170, 255};
}  // namespace

CardLayout card_layout(float width) {
  const int columns = width > 900 ? 3 : width > 500 ? 2 : 1;
  const float card_width = (width - kGap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  return {columns, {card_width, 0.65f * card_width}};
}

float card_entrance(double elapsed, std::size_t index) {
  const double delay = elapsed - 0.15 * static_cast<double>(index);
  if (delay <= 0) return 0.0f;
  return static_cast<float>(render::apply_easing(render::Easing::EaseOut, std::min(delay / 0.6, 1.0)));
}

std::string_view group_of(std::string_view key) { return key.substr(0, key.find(':')); }

GalleryCopy gather_gallery(const viz::VisualizationState& state,
                           const std::vector<std::pair<std::string, const viz::CompiledBinding*>>& keys) {
  std::map<std::string_view, std::vector<std::string_view>> groups;
  for (const auto& kv : keys) groups[group_of(kv.first)].push_back(kv.first);
  GalleryCopy g;
  std::size_t index = 0;
  for (const auto& [group, members] : groups) {
    GalleryGroup gg;
    if (const viz::RenderSession* s = state.session(group)) {
      gg.title = s->title;
      const auto rgb = sessions::domain_color_rgb(s->domain ? std::optional<std::string_view>(*s->domain) : std::nullopt);
      gg.color = Color32::rgb(rgb[0], rgb[1], rgb[2]);
      gg.age = sessions::format_session_age(std::chrono::duration<float>(state.now() - s->last_update).count());
    } else {
      gg.title = std::string(group);
      gg.color = kNoSession;
    }
    gg.count = members.size();
    for (std::string_view k : members) gg.cards.push_back(GalleryCard{std::string(k), index++, {}, std::nullopt});
    g.groups.push_back(std::move(gg));
  }
  return g;
}

void lay_out_gallery(desktop::Ui& ui, GalleryCopy& g) {
  g.area = ui.available_rect();
  const CardLayout layout = card_layout(g.area.width());
  // The layout's width is the whole card's, so that its columns fill the row: the scene is
  // painted within the card's margins, below its title line.
  g.card = {std::max(1.0f, layout.card.x - 2 * kMargin), layout.card.y};
  const desktop::Painter p = ui.painter();
  const float title_h = g.title_h = p.text_size("Ag", kTitleSize).y;
  const float header_h = std::max(p.text_size("\u25cf", 14).y, p.text_size("Ag", 13).y);
  const Vec2 outer{g.card.x + 2 * kMargin, 2 * kMargin + title_h + kTitleGap + g.card.y};
  const auto per_row = static_cast<std::size_t>(layout.columns);

  // Positions relative to the content's top first, to know how far it scrolls. Groups share a
  // row while their cards fit in its columns, so that groups of one card do not leave the rest of
  // the width empty; a group with more cards than a row holds has its rows to itself.
  float y = 0;
  for (std::size_t first = 0; first < g.groups.size();) {
    std::size_t used = 0, rows = 0, next = first;
    while (next < g.groups.size()) {
      GalleryGroup& gg = g.groups[next];
      const std::size_t columns = std::clamp<std::size_t>(gg.cards.size(), 1, per_row);
      if (next > first && used + columns > per_row) break;
      const float x = static_cast<float>(used) * (outer.x + kGap);
      gg.at = {x, y};
      gg.width = static_cast<float>(columns) * (outer.x + kGap) - kGap;
      for (std::size_t i = 0; i < gg.cards.size(); ++i) {
        const std::size_t col = i % columns, row = i / columns;
        gg.cards[i].outer = Rect::from_min_size(
            {x + static_cast<float>(col) * (outer.x + kGap), y + header_h + kAfterHeader + static_cast<float>(row) * (outer.y + kGap)},
            outer);
      }
      rows = std::max(rows, (gg.cards.size() + columns - 1) / columns);
      used += columns;
      ++next;
    }
    y += header_h + kAfterHeader + static_cast<float>(rows) * outer.y + (rows > 0 ? static_cast<float>(rows - 1) * kGap : 0) +
         kAfterGroup;
    first = next;
  }
  g.content_height = y;

  float& scroll = ui.memory().get<float>(memory_id(MemoryPurpose::GalleryScroll, ""), 0.0f);
  const auto& pointer = ui.input().pointer;
  if (pointer && g.area.contains(*pointer)) scroll -= ui.input().scroll.y;
  scroll = std::clamp(scroll, 0.0f, std::max(0.0f, g.content_height - g.area.height()));
  g.scroll = scroll;

  const Vec2 origin = g.area.min - Vec2(0, scroll);
  for (GalleryGroup& gg : g.groups) {
    gg.at = origin + gg.at;
    for (GalleryCard& c : gg.cards) c.outer = {origin + c.outer.min, origin + c.outer.max};
  }
}

CardScenes& card_scenes(desktop::Ui& ui, const viz::SharedVisualizationState& state) {
  auto& cards = ui.memory().get<std::shared_ptr<CardScenes>>(memory_id(MemoryPurpose::CardScenes, ""));
  if (!cards || cards->state() != state) cards = std::make_shared<CardScenes>(state);
  return *cards;
}

void prune_card_scenes(desktop::Ui& ui, const std::vector<std::pair<std::string, const viz::CompiledBinding*>>& keys) {
  std::set<std::string> live;
  for (const auto& kv : keys) live.insert(kv.first);
  auto* cards = ui.memory().find<std::shared_ptr<CardScenes>>(memory_id(MemoryPurpose::CardScenes, ""));
  if (!cards || !*cards) return;
  (*cards)->keep_only(live);
}

namespace {
// Whether a scene's title node holds just the chart's title `name`.
bool names_chart(const scene::SceneNode& title, std::string_view name) {
  if (title.primitives.size() != 1) return false;
  const auto* t = title.primitives.front().get_if<scene::prim::Text>();
  return t && t->content == name;
}

Rect scene_rect_of(const Rect& outer, Vec2 card, float title_h) {
  return Rect::from_min_size(outer.min + Vec2(kMargin, kMargin + title_h + kTitleGap), card);
}
}  // namespace

void copy_cards_in_sight(const viz::VisualizationState& state, GalleryCopy& g, CardScenes* cards) {
  for (GalleryGroup& gg : g.groups)
    for (GalleryCard& c : gg.cards) {
      if (!c.outer.intersects(g.area)) continue;
      std::uint64_t revision = 0;
      // A binding gone since the layout simply has no card this frame.
      const viz::CompiledBinding* b = find_binding(state, c.key, &revision);
      if (!b) continue;
      const scene::SceneGraph* shown = &b->scene;
      std::shared_ptr<const scene::SceneGraph> reduced;
      if (cards && paint::needs_reduction(b->scene)) {
        reduced = cards->get(c.key, revision);
        if (!reduced) {
          c.preparing = std::max<std::size_t>(1, b->scene.total_primitives());
          continue;
        }
        shown = reduced.get();
      }
      c.binding = BindingCopy{c.key, binding_name(b->grammar, c.key), *shown, {}, std::nullopt,
                              b->previous_scene.has_value()};
    }
}

std::optional<ViewerChange> draw_gallery(desktop::Ui& ui, GalleryCopy& g, const EventSink& sink) {
  const ViewerColors colors = viewer_colors();
  // Enter opens the card under the pointer, else the one last clicked; while the keyboard's focus
  // is shown on a control, Enter presses that control instead.
  auto& focus = ui.memory().get<std::string>(memory_id(MemoryPurpose::GalleryFocus, ""));
  const bool enter = !ui.text_field_active() && !ui.keyboard_focus_shown() && ui.input().key_pressed(desktop::key::Enter);
  bool focus_present = false;
  std::optional<ViewerChange> open;
  std::optional<std::string> hovered_card;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 content_max = window->DC.CursorMaxPos;
  ImGui::PushClipRect(ImVec2(g.area.min.x, g.area.min.y), ImVec2(g.area.max.x, g.area.max.y), true);
  desktop::Painter p = ui.painter();
  const double now = ui.time();
  const float title_h = p.text_size("Ag", kTitleSize).y;
  bool repaint = false;

  const float header_h = p.text_size("Ag", 14).y;
  for (GalleryGroup& gg : g.groups) {
    Vec2 at = gg.at;
    const bool header_in_sight = at.y + header_h >= g.area.min.y && at.y <= g.area.max.y;
    // A header ends with its group's columns, where the next group's begins.
    desktop::Painter hp = p.with_clip(Rect::from_min_size(gg.at, {gg.width, header_h + kAfterHeader}));
    auto put = [&](std::string_view s, float size, Color32 c, desktop::TextStyle style = desktop::TextStyle::Regular) {
      const Rect r = hp.text(at, desktop::Anchor::LeftTop, s, size, c, style);
      at.x = r.max.x + 6;
    };
    if (header_in_sight) {
      put("\u25cf", 14, gg.color);
      put(desktop::peer_text(gg.title), 13, colors.on_page({255, 255, 255, 255}), desktop::TextStyle::Bold);
      put(fmt::format("({} binding{})", gg.count, gg.count == 1 ? "" : "s"), 11, colors.on_page({140, 140, 140, 255}));
      if (!gg.age.empty()) put("\u2022 " + gg.age, 11, colors.on_page({120, 120, 120, 255}));
    }

    for (GalleryCard& card : gg.cards) {
      const double first = ui.memory().get<double>(memory_id(MemoryPurpose::CardFirstSeen, card.key), now);
      // Within a thousandth of the end the card is whole: the last frame asked for shows it so.
      const float entrance = card_entrance(now - first, card.index);
      const float t = entrance < 0.999f ? entrance : 1.0f;
      if (t < 1.0f) repaint = true;
      if (card.preparing > 0) {
        p.rect_filled(card.outer, 4, colors.card);
        p.text(card.outer.center(), desktop::Anchor::Center,
               fmt::format("Preparing {} shapes\u2026", card.preparing), kTitleSize, colors.card_title);
        repaint = true;
        continue;
      }
      if (!card.binding) continue;
      BindingCopy& b = *card.binding;
      const std::string& name = b.name;
      const bool has_previous_scene = b.has_previous_scene;
      const auto alpha = static_cast<std::uint8_t>(std::clamp(t * 255.0f, 0.0f, 255.0f));
      p.rect_filled(card.outer, 4, colors.card.with_alpha(alpha));
      p.rect_stroke(card.outer, 4, 1, colors.card_border.with_alpha(alpha));
      p.text(card.outer.min + Vec2(kMargin, kMargin), desktop::Anchor::LeftTop, desktop::peer_text(name), kTitleSize,
             colors.card_title.with_alpha(alpha));
      const Rect scene_rect = scene_rect_of(card.outer, g.card, title_h);
      const desktop::Response r = ui.interact("gallery-card/" + card.key, card.outer);
      if (r.hovered) hovered_card = card.key;
      focus_present = focus_present || focus == card.key;
      if (r.clicked_primary()) focus = card.key;
      if (r.double_clicked) open = ViewerChange{card.key};
      desktop::Painter sp = p.with_clip(scene_rect);
      // The title line names the chart: the chart's own title is not drawn again below it.
      if (scene::SceneNode* title = b.scene.get_mut("title"); title && names_chart(*title, name)) title->visible = false;
      // The card fades in as a whole: its copy of the scene takes the entrance as opacity.
      if (t < 1.0f)
        if (scene::SceneNode* root = b.scene.get_mut(b.scene.root_id.view())) root->opacity *= t;
      // The scene's extent fills the card, in the interface's inks.
      const paint::FrameHitMap hits =
          paint::paint_scene_tracked(sp, b.scene, scene_rect.min, paint::fit_camera(b.scene, g.card), &colors.card_ink);
      auto& state = ui.memory().get<paint::SceneInteractionState>(memory_id(MemoryPurpose::Interaction, card.key));
      hover_step(ui, r, hits, state, true);
      click_step(r, hits, state, card.key, sink);
      draw_selection_overlays(sp, hits, state);
      if (handle_transition_animation(ui, sp, scene_rect, has_previous_scene, card.key)) repaint = true;
    }
  }
  if (g.content_height > g.area.height()) {
    const float h = g.area.height() * g.area.height() / g.content_height;
    const float top = g.area.min.y + (g.area.height() - h) * (g.scroll / (g.content_height - g.area.height()));
    p.rect_filled({{g.area.max.x - 5, top}, {g.area.max.x - 1, top + h}}, 2, {90, 90, 100, 200});
  }
  ImGui::PopClipRect();
  // The cards were placed by hand: the window's content ends with the area, not below it.
  window->DC.CursorMaxPos = content_max;
  ImGui::SetCursorScreenPos(ImVec2(g.area.min.x, g.area.min.y));
  ImGui::Dummy(ImVec2(g.area.width(), g.area.height()));
  if (repaint) ui.request_repaint();
  if (!open && enter) {
    if (hovered_card) open = ViewerChange{*hovered_card};
    else if (focus_present) open = ViewerChange{focus};
  }
  return open;
}

}  // namespace orvane::ui::viewer
