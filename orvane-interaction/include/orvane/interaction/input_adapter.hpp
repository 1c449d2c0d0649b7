#pragma once
// Input adapters: one raw event of one kind of device becomes an intent, or nothing.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvane/interaction/intent.hpp"
#include "orvane/interaction/modality.hpp"
#include "orvane/interaction/sensor_event.hpp"

namespace orvane::interaction {

/// Handed to every adapter and pipeline for one engine step.
struct InteractionContext {
  std::optional<InteractionTarget> active_target;
  std::vector<DataObjectId> selection;
  std::uint64_t perspective_id = 0;
  double pan_x = 0.0, pan_y = 0.0;  // world point at the viewport's centre
  double zoom = 1.0;                 // screen units per world unit
  float viewport_width = 0.0f, viewport_height = 0.0f;
};

/// A further vocabulary of what an input device can do; read from its name only.
enum class InteractionCapability : std::uint8_t { Point, Click, Scroll, Type, Switch, Speak, Gaze, Gesture, Command };
void read_value(core::serial::Source& s, InteractionCapability& v);
void write_value(core::serial::Sink& s, InteractionCapability v);

struct PointerAdapter {
  sensor::Point2 last_position;
  std::optional<InteractionIntent> translate(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<InteractionTarget> active_target(const InteractionContext& ctx) const;
};

struct KeyboardAdapter {
  std::optional<InteractionIntent> translate(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<InteractionTarget> active_target(const InteractionContext& ctx) const { return ctx.active_target; }
};

struct SwitchInputAdapter {
  bool two_switch = false;
  bool awaiting_select = false;
  std::optional<InteractionIntent> translate(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<InteractionTarget> active_target(const InteractionContext& ctx) const { return ctx.active_target; }
};

/// Agent commands: a JSON object with "action" and its keys.
struct AgentInputAdapter {
  std::optional<InteractionIntent> translate(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<InteractionTarget> active_target(const InteractionContext& ctx) const { return ctx.active_target; }
  /// The intent of one agent command text, or none.
  static std::optional<InteractionIntent> translate_text(std::string_view json, const InteractionContext& ctx);
};

class InputAdapterImpl {
 public:
  using Variant = std::variant<PointerAdapter, KeyboardAdapter, SwitchInputAdapter, AgentInputAdapter>;
  template <class A>
    requires std::is_constructible_v<Variant, A>
  InputAdapterImpl(A adapter) : impl_(std::move(adapter)) {}  // NOLINT: any one of the set

  std::optional<InteractionIntent> translate(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<InteractionTarget> active_target(const InteractionContext& ctx) const;
  /// "Pointer", "Keyboard", "SwitchAccess", "Agent".
  std::string_view name() const noexcept;
  InputModality modality() const;
  Variant& get() { return impl_; }
  const Variant& get() const { return impl_; }

 private:
  Variant impl_;
};

}  // namespace orvane::interaction
