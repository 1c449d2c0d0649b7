// Motor commands: how other services steer the window. Every command leaves one entry in the
// proprioception panel's motor history, after its effect.

#include <type_traits>

#include "frame_steps.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/ui/app/mode_presets.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

namespace motor = interaction::awareness::motor;
namespace log = core::log;
using Kind = PanelId::Kind;

namespace {

constexpr std::string_view kTarget = "orvane_ui::app::events";

// Names match exactly, case included: "Circular" gives Circular, while "circular", an empty name
// and any unknown one give ForceDirected, so a bad name still ends in a layout and never in an
// error.
core::LayoutAlgorithm layout_of(std::string_view name) {
  if (name == "Hierarchical") return core::LayoutAlgorithm::Hierarchical;
  if (name == "Circular") return core::LayoutAlgorithm::Circular;
  if (name == "Random") return core::LayoutAlgorithm::Random;
  return core::LayoutAlgorithm::ForceDirected;
}

// The wrapper keeps a missing id apart from an id spelled None: the first prints None, the second
// Some(...) around the quoted text.
std::string optional_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_form::quoted(*v) + ")" : "None";
}

// A GraphStats request that comes while there is no renderer is dropped: the panel list does not
// hear of it either.
void set_panel(const MotorTargets& to, const PanelId& panel, bool visible) {
  // The statistics overlay is the renderer's, not a panel of the list.
  if (panel.kind == Kind::GraphStats) {
    if (to.view.visual_renderer) to.view.visual_renderer->show_stats = visible;
    return;
  }
  to.panels.set_by_motor(panel, visible);
}

}  // namespace

// Takes the command by value and visits it by reference, so each branch sees the concrete type.
// The parts held by pointer are tested before use: a command for a part that does not exist yet
// has no effect on it but is still logged.
void apply_motor(const MotorTargets& to, MotorCommand command) {
  // Taken before the visit, so the record shows the command as it arrived.
  const std::string description = interaction::awareness::debug_text(command);
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, motor::SetPanelVisibility>) {
          set_panel(to, c.panel, c.visible);
          log::debug(kTarget, "Motor: SetPanelVisibility({}, {})", interaction::awareness::debug_text(c.panel), c.visible);
        } else if constexpr (std::is_same_v<C, motor::SetZoom>) {
          if (to.view.visual_renderer) to.view.visual_renderer->set_zoom(c.level);
          log::debug(kTarget, "Motor: SetZoom({})", c.level);
        } else if constexpr (std::is_same_v<C, motor::FitToView>) {
          if (to.view.visual_renderer) to.view.visual_renderer->fit_to_view();
          log::debug(kTarget, "Motor: FitToView");
        } else if constexpr (std::is_same_v<C, motor::Navigate>) {
          if (to.view.visual_renderer) to.view.visual_renderer->navigate_to_node(c.target_node);
          log::debug(kTarget, "Motor: Navigate({})", c.target_node);
        } else if constexpr (std::is_same_v<C, motor::SelectNode>) {
          if (to.view.visual_renderer) {
            // A command without an id hands the renderer nullopt, which is no node, rather than an
            // empty name.
            if (c.node_id) to.view.visual_renderer->select_node(std::string_view(*c.node_id));
            else to.view.visual_renderer->select_node(std::nullopt);
          }
          log::debug(kTarget, "Motor: SelectNode({})", optional_debug(c.node_id));
        } else if constexpr (std::is_same_v<C, motor::SetLayout>) {
          // Set before the graph is touched: with no graph, or with its lock poisoned, the view
          // still takes the new layout and only the graph's own field keeps the old one.
          to.view.current_layout = layout_of(c.algorithm);
          if (to.view.graph) {
            auto lock = to.view.graph->write();
            if (!lock.poisoned()) lock.value()->layout_algorithm = to.view.current_layout;
          }
          log::debug(kTarget, "Motor: SetLayout({})", c.algorithm);
        } else if constexpr (std::is_same_v<C, motor::SetMode>) {
          log::info(kTarget, "Motor: SetMode({})", c.mode);
          if (to.self.proprioception_panel) to.self.proprioception_panel->set_current_mode(c.mode);
          // The mode is unfolded into further commands that go through this same function. The
          // list is made once, from the panels as they stand before the first of them is applied.
          // Each inner command records itself, so a mode of three plain commands leaves four
          // entries in the history, the mode's own last.
          for (MotorCommand& inner : commands_for_mode(c.mode, to.panels)) apply_motor(to, std::move(inner));
        } else if constexpr (std::is_same_v<C, motor::SetAwakening>) {
          if (c.enabled) {
            to.awakening.start(to.clock());
          } else {
            to.awakening.active = false;
          }
          log::debug(kTarget, "Motor: SetAwakening({})", c.enabled);
        } else if constexpr (std::is_same_v<C, motor::LoadScenario>) {
          log::info(kTarget, "Motor: LoadScenario({})", c.path);
        } else if constexpr (std::is_same_v<C, motor::PlayAudio>) {
          // The facade queues the sound for its own thread; the frame never waits for it.
          if (to.sound.audio_system) to.sound.audio_system->play(c.sound);
          log::debug(kTarget, "Motor: PlayAudio({})", c.sound);
        } else if constexpr (std::is_same_v<C, motor::PanelUpdate>) {
          const std::string key = panel_key(c.panel);
          if (c.title) log::info(kTarget, "Motor: PanelUpdate({}, title={})", key, *c.title);
          // The application's clock gives the time, so an injected clock reaches the panel content
          // as well.
          to.sessions.panel_content.update(c.panel, c.title, c.content, to.clock());
          log::debug(kTarget, "Motor: PanelUpdate({})", key);
        } else if constexpr (std::is_same_v<C, motor::Notification>) {
          to.notifications.push(c.level, c.message, c.duration_ms, to.clock());
          log::info(kTarget, "Motor: Notification({}, {})", c.level, debug_form::quoted(c.message));
        } else if constexpr (std::is_same_v<C, motor::SetContinuousMode>) {
          to.settings.continuous_mode = c.enabled;
          log::debug(kTarget, "Motor: SetContinuousMode({})", c.enabled);
        } else if constexpr (std::is_same_v<C, motor::SetPhysics>) {
          if (to.view.tick_clock) to.view.tick_clock->set_physics_enabled(c.enabled);
          log::debug(kTarget, "Motor: SetPhysics({})", c.enabled);
        } else if constexpr (std::is_same_v<C, motor::SetSceneAnimation>) {
          if (to.view.tick_clock) to.view.tick_clock->set_animations_enabled(c.enabled);
          log::debug(kTarget, "Motor: SetSceneAnimation({})", c.enabled);
        }
        // RenderFrame, UpdateDisplay, ClearDisplay: only recorded.
      },
      command);
  // Outside the visit, so commands without a branch of their own are recorded too; with no
  // proprioception panel nothing is kept.
  if (to.self.proprioception_panel) to.self.proprioception_panel->record_motor_command(description);
}

}  // namespace orvane::ui::app
