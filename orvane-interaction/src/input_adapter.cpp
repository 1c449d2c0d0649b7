/*
 * Translates raw sensor events into interaction intents, with a separate adapter for pointer,
 * keyboard, switch and agent input. InputAdapterImpl holds one adapter in a variant and forwards
 * calls to it. An adapter answers nullopt to an event type it does not handle, so a caller can
 * offer it any event. Pointer intents aim at the position in the event, while the others carry no
 * position and mainly use the active target from the context. Translating changes no adapter
 * state.
 */
#include "orvane/interaction/input_adapter.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "enum_codec.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::interaction {

namespace sn = sensor;
using Dir = NavigationDirection::Kind;
using nlohmann::json;

namespace {

// With no active target the intent still goes out, carrying target::Current in place of a concrete
// target.
InteractionTarget current_target(const InteractionContext& ctx) {
  return ctx.active_target ? *ctx.active_target : InteractionTarget{target::Current{}};
}

InteractionTarget point_region(sn::Point2 p) {
  return target::Region{BoundingBox::point(static_cast<double>(p.x), static_cast<double>(p.y))};
}

constexpr std::array<std::string_view, 9> kCapabilities = {"Point", "Click", "Scroll", "Type",   "Switch",
                                                           "Speak", "Gaze",  "Gesture", "Command"};

}  // namespace

// This InteractionCapability is an enum and is unrelated to the struct of the same name in
// namespace frame.
void read_value(core::serial::Source& s, InteractionCapability& v) {
  detail::read_plain_enum(s, v, kCapabilities, "enum InteractionCapability");
}
void write_value(core::serial::Sink& s, InteractionCapability v) { detail::write_plain_enum(s, v, kCapabilities); }

std::optional<InteractionIntent> PointerAdapter::translate(const sn::SensorEvent& e, const InteractionContext&) const {
  if (const auto* m = std::get_if<sn::PointerMove>(&e)) return intent::Focus{point_region(m->position)};
  if (const auto* c = std::get_if<sn::Click>(&e)) {
    switch (c->button) {
      case sn::MouseButton::Primary: return intent::Select{point_region(c->position), SelectionMode::Replace};
      case sn::MouseButton::Secondary: return intent::Inspect{point_region(c->position), InspectionDepth::Summary};
      case sn::MouseButton::Middle: return intent::Dismiss{};
      case sn::MouseButton::Other: return std::nullopt;
    }
  }
  if (const auto* s = std::get_if<sn::Scroll>(&e)) {
    const float dy = s->delta.y;
    // The sign of the vertical delta picks the direction and its size the magnitude: 3.0 gives In
    // by 3.0 and -2.5 gives Out by 2.5. A delta of exactly 0 ends up as Out by 0, and the
    // horizontal part is not used.
    return intent::Navigate{dy > 0.0f ? Dir::In : Dir::Out, static_cast<double>(std::fabs(dy))};
  }
  return std::nullopt;
}

std::optional<InteractionTarget> PointerAdapter::active_target(const InteractionContext&) const {
  // Answers from last_position and ignores the context; translate neither reads nor writes that
  // field.
  return point_region(last_position);
}

std::optional<InteractionIntent> KeyboardAdapter::translate(const sn::SensorEvent& e, const InteractionContext& ctx) const {
  const auto* k = std::get_if<sn::KeyPress>(&e);
  if (!k) return std::nullopt;
  const auto& m = k->modifiers;
  // Shift makes an arrow key go five times as far: ArrowDown gives Down by 1.0, Shift+ArrowDown
  // gives Down by 5.0.
  const double arrow = m.shift ? 5.0 : 1.0;
  using C = sn::Key::Code;
  switch (k->key.code) {
    case C::Character:
      if (k->key.character == U'/' && !m.ctrl) return intent::Command{"search", {}};
      // Both letter cases are accepted, so Shift or Caps Lock makes no difference. Without Ctrl
      // the letter gives no intent.
      if ((k->key.character == U'I' || k->key.character == U'i') && m.ctrl)
        return intent::Inspect{current_target(ctx), InspectionDepth::Detail};
      return std::nullopt;
    case C::Escape: return intent::Dismiss{};
    case C::Enter: {
      // Shift is tested first, so Ctrl+Shift+Enter adds to the selection and does not toggle it.
      const SelectionMode mode = m.shift ? SelectionMode::Add : m.ctrl ? SelectionMode::Toggle : SelectionMode::Replace;
      return intent::Select{current_target(ctx), mode};
    }
    case C::Tab: return intent::Navigate{m.shift ? Dir::Backward : Dir::Forward, 1.0};
    case C::Backspace:
    case C::Delete:
      // Ctrl is required, so a plain Backspace or Delete does not manipulate the target.
      if (m.ctrl) return intent::Manipulate{current_target(ctx), ManipulationOp{}};
      return std::nullopt;
    // Ctrl turns the two vertical arrows into In and Out and still combines with Shift, so
    // Ctrl+Shift+ArrowUp gives In by 5.0. The horizontal arrows ignore Ctrl.
    case C::ArrowUp: return intent::Navigate{m.ctrl ? Dir::In : Dir::Up, arrow};
    case C::ArrowDown: return intent::Navigate{m.ctrl ? Dir::Out : Dir::Down, arrow};
    case C::ArrowLeft: return intent::Navigate{Dir::Left, arrow};
    case C::ArrowRight: return intent::Navigate{Dir::Right, arrow};
    default: return std::nullopt;
  }
}

std::optional<InteractionIntent> SwitchInputAdapter::translate(const sn::SensorEvent& e, const InteractionContext& ctx) const {
  const auto* p = std::get_if<sn::SwitchPress>(&e);
  if (!p) return std::nullopt;
  // With two switches the event decides: a non-zero second_switch selects, zero moves forward.
  // With one switch awaiting_select decides, and since it is only read here, repeated presses give
  // the same intent until the flag changes.
  const bool select = two_switch ? p->second_switch != 0 : awaiting_select;
  if (select) return intent::Select{current_target(ctx), SelectionMode::Replace};
  return intent::Navigate{Dir::Forward, 1.0};
}

std::optional<InteractionIntent> AgentInputAdapter::translate(const sn::SensorEvent& e, const InteractionContext& ctx) const {
  const auto* a = std::get_if<sn::AgentCommand>(&e);
  if (!a) return std::nullopt;
  return translate_text(a->json, ctx);
}

// Needs no adapter instance, so command text can be translated without a sensor event around it.
// For example, {"action":"select","target":"row-7"} gives a Select in Replace mode on the data row
// with source "agent" and key "row-7".
std::optional<InteractionIntent> AgentInputAdapter::translate_text(std::string_view text, const InteractionContext& ctx) {
  // The strict reader bounds nesting and rejects malformed text; anything it refuses means nothing.
  core::serial::JsonValue parsed;
  try {
    parsed = core::serial::read_json<core::serial::JsonValue>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const json& cmd = parsed.get();
  if (!cmd.is_object()) return std::nullopt;
  const auto action_it = cmd.find("action");
  if (action_it == cmd.end() || !action_it->is_string()) return std::nullopt;
  const std::string& action = action_it->get_ref<const std::string&>();
  // The returned pointer refers into `parsed` and is valid only within this call. A missing key
  // and a value that is not a string both give null.
  const auto text_of = [&](const char* key) -> const std::string* {
    const auto it = cmd.find(key);
    return it != cmd.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto agent_row = [](const std::string& key) -> InteractionTarget {
    return target::DataRow{DataObjectId::make("agent", key)};
  };
  // A target that is missing, empty or not a string falls back to the current target.
  const auto chosen = [&]() -> InteractionTarget {
    const std::string* t = text_of("target");
    return t && !t->empty() ? agent_row(*t) : current_target(ctx);
  };
  if (action == "select") return intent::Select{chosen(), SelectionMode::Replace};
  if (action == "inspect") return intent::Inspect{chosen(), InspectionDepth::Detail};
  if (action == "focus") {
    const std::string* t = text_of("target");
    // Unlike select and inspect, focus has no fallback: without a target string there is no
    // intent.
    if (!t) return std::nullopt;
    return intent::Focus{agent_row(*t)};
  }
  if (action == "navigate") {
    static constexpr std::pair<std::string_view, Dir> kWords[] = {{"backward", Dir::Backward}, {"up", Dir::Up},
                                                                  {"down", Dir::Down},         {"left", Dir::Left},
                                                                  {"right", Dir::Right},       {"in", Dir::In},
                                                                  {"out", Dir::Out}};
    // Forward is the starting value, which is why the word table has no entry for it. A missing
    // direction or an unknown word also ends up as Forward.
    Dir dir = Dir::Forward;
    if (const std::string* d = text_of("direction"))
      for (const auto& [word, k] : kWords)
        if (*d == word) dir = k;
    const auto mag = cmd.find("magnitude");
    // A number is taken as it stands, zero and negative included; anything else counts as 1.0.
    // With "direction":"up" and "magnitude":3 the result is Up by 3.0.
    const double magnitude = mag != cmd.end() && mag->is_number() ? mag->get<double>() : 1.0;
    return intent::Navigate{dir, magnitude};
  }
  if (action == "command") {
    const std::string* verb = text_of("verb");
    const auto args = cmd.find("arguments");
    // A missing verb does not stop the command, which then goes out as "unknown". The arguments
    // may be any JSON value and are passed on without a check of their shape.
    return intent::Command{verb ? *verb : "unknown",
                           args != cmd.end() ? core::serial::JsonValue(*args) : core::serial::JsonValue()};
  }
  if (action == "dismiss") return intent::Dismiss{};
  return std::nullopt;
}

std::optional<InteractionIntent> InputAdapterImpl::translate(const sn::SensorEvent& e, const InteractionContext& ctx) const {
  // The generic lambda compiles only if each alternative of the variant offers a translate with
  // these parameters and this return type, so a new adapter has to match it. The same applies to
  // active_target.
  return std::visit([&](const auto& a) { return a.translate(e, ctx); }, impl_);
}

std::optional<InteractionTarget> InputAdapterImpl::active_target(const InteractionContext& ctx) const {
  return std::visit([&](const auto& a) { return a.active_target(ctx); }, impl_);
}

std::string_view InputAdapterImpl::name() const noexcept {
  // Indexed by the variant's position, so the order must follow the alternatives of impl_. A new
  // alternative needs an entry here and in kKinds below, or the index runs past the end.
  static constexpr std::array<std::string_view, 4> kNames = {"Pointer", "Keyboard", "SwitchAccess", "Agent"};
  return kNames[impl_.index()];
}

InputModality InputAdapterImpl::modality() const {
  static constexpr std::array<InputModality::Kind, 4> kKinds = {
      InputModality::Kind::PointerMouse, InputModality::Kind::Keyboard, InputModality::Kind::SwitchAccess,
      InputModality::Kind::Agent};
  return kKinds[impl_.index()];
}

}  // namespace orvane::interaction
