#pragma once
// The viewer's frame in two halves: what is copied out of the state under its read lock, and
// the painting done from those copies after the lock is released. The gallery takes the lock a
// second time, after laying out the area below the header, to copy only the cards in sight.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"

namespace orvane::ui::viewer {

struct GalleryCard {
  std::string key;
  std::size_t index = 0;                   // across every group, for the staggered entrance
  desktop::Rect outer;                     // on screen, the scroll offset applied
  std::optional<BindingCopy> binding;      // copied only for cards in sight
};
struct GalleryGroup {
  std::string title;
  desktop::Color32 color;
  std::string age;  // empty without a session
  std::size_t count = 0;
  desktop::Vec2 at;  // the header's top-left corner on screen
  std::vector<GalleryCard> cards;
};
struct GalleryCopy {
  desktop::Rect area;  // the scrolling area
  float content_height = 0;
  float scroll = 0;
  desktop::Vec2 card;
  std::vector<GalleryGroup> groups;
};

/// Under the state's lock: the groups with their headers and the keys of their cards.
GalleryCopy gather_gallery(const viz::VisualizationState& state,
                           const std::vector<std::pair<std::string, const viz::CompiledBinding*>>& keys);
/// Without the lock: the area left below the header, every card's place, the scroll offset.
void lay_out_gallery(desktop::Ui& ui, GalleryCopy& gallery);
/// Under the lock again, briefly: copies of the cards in sight.
void copy_cards_in_sight(const viz::VisualizationState& state, GalleryCopy& gallery);
void draw_gallery(desktop::Ui& ui, GalleryCopy& gallery, const EventSink& sink);
void draw_viewer(desktop::Ui& ui, const viz::SharedVisualizationState& state, const std::optional<std::string>& key,
                 const EventSink& sink);

}  // namespace orvane::ui::viewer
