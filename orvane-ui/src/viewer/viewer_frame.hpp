#pragma once
// The viewer's frame in two halves: what is copied out of the state under its read lock, and
// the painting done from those copies after the lock is released. The gallery takes the lock a
// second time, after laying out the area below the header, to copy only the cards in sight.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card_scenes.hpp"
#include "orvane/desktop/geometry.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"

namespace orvane::ui::viewer {

struct GalleryCard {
  std::string key;
  std::size_t index = 0;                   // across every group, for the staggered entrance
  desktop::Rect outer;                     // on screen, the scroll offset applied
  std::optional<BindingCopy> binding;      // copied only for cards in sight
  std::size_t preparing = 0;               // shapes of a scene being reduced, shown as a line
};

struct GalleryGroup {
  std::string title;
  desktop::Color32 color;
  std::string age;  // empty without a session
  std::size_t count = 0;
  desktop::Vec2 at;  // the header's top-left corner on screen
  float width = 0;   // of the columns its cards take: its header stays within them
  std::vector<GalleryCard> cards;
};
struct GalleryCopy {
  desktop::Rect area;  // the scrolling area
  float content_height = 0;
  float scroll = 0;
  desktop::Vec2 card;
  float title_h = 0;  // of a card's title line
  std::vector<GalleryGroup> groups;
};

/// Under the state's lock: the groups with their headers and the keys of their cards.
GalleryCopy gather_gallery(const viz::VisualizationState& state,
                           const std::vector<std::pair<std::string, const viz::CompiledBinding*>>& keys);
/// Without the lock: the area left below the header, every card's place, the scroll offset.
void lay_out_gallery(desktop::Ui& ui, GalleryCopy& gallery);
/// The window's reductions of large card scenes, made for `state`.
CardScenes& card_scenes(desktop::Ui& ui, const viz::SharedVisualizationState& state);
/// Drops the reductions of bindings that are gone.
void prune_card_scenes(desktop::Ui& ui, const std::vector<std::pair<std::string, const viz::CompiledBinding*>>& keys);
/// Under the lock again, briefly: copies of the cards in sight; a scene past the view budget is
/// copied from its reduction in `cards` (asked for when missing).
void copy_cards_in_sight(const viz::VisualizationState& state, GalleryCopy& gallery, CardScenes* cards = nullptr);
/// The card the gallery opens in the single view this frame, if any.
std::optional<ViewerChange> draw_gallery(desktop::Ui& ui, GalleryCopy& gallery, const EventSink& sink);
std::optional<ViewerChange> draw_viewer(desktop::Ui& ui, const viz::SharedVisualizationState& state,
                                        const std::optional<std::string>& key, const EventSink& sink);

/// The colours of the viewer in the window's scheme: the page behind it, the cards' surface
/// and border, and texts that reach 4.5:1 on each.
struct ViewerColors {
  desktop::Color32 page, text, card, card_border, card_title;
  paint::SceneInk page_ink, card_ink;
  /// `c` on the page when it reads there, else the page's text colour.
  desktop::Color32 on_page(desktop::Color32 c) const { return paint::readable_on(c, page, text); }
};
ViewerColors viewer_colors();

}  // namespace orvane::ui::viewer
