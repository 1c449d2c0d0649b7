#pragma once
// The start-up overlay: twelve seconds of a dark panel with the opening flower and a title and
// subtitle in four timed stages; it ends by itself.

#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/desktop/error.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/paint/animation.hpp"
#include "orvane/paint/flower.hpp"

namespace orvane::paint {

enum class OverlayStage : std::uint8_t { Awakening, SelfKnowledge, Discovery, TutorialInvitation, Complete };
std::string_view stage_title(OverlayStage s);
std::string_view stage_subtitle(OverlayStage s);
std::string_view stage_name(OverlayStage s);  // "Awakening", "SelfKnowledge", ...

class AwakeningOverlay {
 public:
  explicit AwakeningOverlay(Clock::time_point now = Clock::now()) : start_time_(now) {}

  /// (Re)starts the timeline with a closed flower; a pending hand-over to the tutorial is dropped.
  void start(Clock::time_point now = Clock::now());
  /// Advances the stage by the time since the start and the flower by `dt`; none of its steps
  /// fails. On completion `transition_to_tutorial` is set when SHOWCASE_MODE is "true".
  std::optional<desktop::UiError> update(float dt, Clock::time_point now = Clock::now());
  void render(desktop::Ui& ui) const;
  /// The hand-over to the tutorial, cleared by taking it (the frame that acts on it).
  bool take_transition_to_tutorial() { return std::exchange(transition_to_tutorial, false); }

  bool active = false;
  bool transition_to_tutorial = false;
  OverlayStage stage = OverlayStage::Awakening;
  VisualFlowerRenderer flower;

 private:
  Clock::time_point start_time_;
};

}  // namespace orvane::paint
