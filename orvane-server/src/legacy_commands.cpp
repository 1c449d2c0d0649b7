/*
 * Carries the legacy commands and responses to and from their serialized form, and turns the
 * interface commands into motor commands. A command or response is a variant: the name tables give
 * the case name for the variant's index, and the union reader and writer work from those tables.
 * The struct cases get their fields from the Record specializations, while cases that wrap one
 * value hand it over through the wrapped overloads. Names, field lists and variant order together
 * form the wire format, so a change to one of them changes what peers must send.
 */
#include "orvane/server/legacy_commands.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "orvane/core/serial/record.hpp"
#include "tagged_union.hpp"

// A struct variant's table is named "variant Union::Case", so that the reader expects
// "struct variant Union::Case".
namespace orvane::core::serial {
// The field list is expanded inside the struct, where R already names T, so that an entry can be
// written as &R::state without repeating the type. The quoted field names are the serialized keys
// and may differ from the member names.
#define ORVANE_LEGACY_RECORD(T, NAME, ...)                       \
  template <> struct Record<T> {                                 \
    using R = T;                                                 \
    static constexpr std::string_view name = NAME;               \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
namespace cmd = server::command;
ORVANE_LEGACY_RECORD(cmd::TransferState, "variant IpcCommand::TransferState", field("state", &R::state));
ORVANE_LEGACY_RECORD(cmd::MergeGraph, "variant IpcCommand::MergeGraph", field("nodes", &R::nodes),
                     field("edges", &R::edges));
ORVANE_LEGACY_RECORD(cmd::SetPanel, "variant IpcCommand::SetPanel", field("panel", &R::panel),
                     field("visible", &R::visible));
ORVANE_LEGACY_RECORD(cmd::SetZoom, "variant IpcCommand::SetZoom", field("level", &R::level));
ORVANE_LEGACY_RECORD(cmd::SetMode, "variant IpcCommand::SetMode", field("mode", &R::mode));
ORVANE_LEGACY_RECORD(cmd::Navigate, "variant IpcCommand::Navigate", field("node_id", &R::node_id));
ORVANE_LEGACY_RECORD(server::response::Error, "variant IpcResponse::Error", field("message", &R::message));
// A plain struct rather than a variant case, hence the bare name without the "variant" prefix.
ORVANE_LEGACY_RECORD(server::InstanceStatus, "InstanceStatus", field("instance_id", &R::instance_id),
                     field("pid", &R::pid), field("window_id", &R::window_id), field("name", &R::name),
                     field("uptime_seconds", &R::uptime_seconds), field("node_count", &R::node_count),
                     field("edge_count", &R::edge_count), field("window_visible", &R::window_visible),
                     field("metadata", &R::metadata));
#undef ORVANE_LEGACY_RECORD
}  // namespace orvane::core::serial

namespace orvane::server {

namespace response {
// The cases that wrap one value ({"Status": {...}}).
InstanceStatus& wrapped(Status& r) { return r.status; }
const InstanceStatus& wrapped(const Status& r) { return r.status; }
core::SessionState& wrapped(State& r) { return r.state; }
const core::SessionState& wrapped(const State& r) { return r.state; }
std::vector<core::InstanceId>& wrapped(InstanceList& r) { return r.ids; }
const std::vector<core::InstanceId>& wrapped(const InstanceList& r) { return r.ids; }
}  // namespace response

namespace serial = core::serial;
namespace awareness = interaction::awareness;

namespace {

// The order must be that of the alternatives in IpcCommand's variant, as the index picks the name:
// index 0 gives "Ping", index 3 "TransferState". A case added in the middle of one must go to the
// same place in the other. The explicit size rejects a surplus name, but a missing one would
// compile and leave an empty name at the end.
constexpr std::array<std::string_view, 15> kCommandNames = {
    "Ping", "GetStatus", "GetState", "TransferState", "MergeGraph", "Show", "Hide", "Shutdown", "ListInstances",
    "SetPanel", "SetZoom", "FitToView", "SetMode", "Navigate", "ReloadScenario"};
// Follows the alternatives of IpcResponse's variant in the same way: index 2 must be Status.
constexpr std::array<std::string_view, 6> kResponseNames = {"Success", "Pong", "Status", "State", "InstanceList",
                                                            "Error"};

}  // namespace

// The lookup has no bounds check and relies on the table having an entry for the held alternative.
std::string_view IpcCommand::name() const noexcept { return kCommandNames[value.index()]; }

// Accepts short aliases beside the full names, so "audio" and "audio_panel" give the same panel.
// The comparison is exact and case-sensitive. Unknown text is not an error: "Audio" or an empty
// string becomes a custom panel carrying that text.
awareness::PanelId panel_from_text(const std::string& text) {
  using K = awareness::PanelId::Kind;
  static const std::pair<std::string_view, K> names[] = {
      {"left_sidebar", K::LeftSidebar},       {"controls", K::LeftSidebar},        {"right_sidebar", K::RightSidebar},
      {"top_menu", K::TopMenu},               {"system_dashboard", K::SystemDashboard},
      {"dashboard", K::SystemDashboard},      {"audio_panel", K::AudioPanel},      {"audio", K::AudioPanel},
      {"trust_dashboard", K::TrustDashboard}, {"trust", K::TrustDashboard},        {"proprioception", K::Proprioception},
      {"graph_stats", K::GraphStats}};
  for (const auto& [name, kind] : names)
    if (name == text) return kind;
  return awareness::PanelId::custom(text);
}

// Translates the five commands that act on the interface. The others, such as Ping or Shutdown,
// give nullopt, which tells the caller to handle the command some other way and does not mean
// failure. A new command also ends up there until it gets a branch here.
std::optional<awareness::MotorCommand> IpcCommand::to_motor_command() const {
  namespace motor = awareness::motor;
  if (const auto* c = std::get_if<command::SetPanel>(&value))
    return motor::SetPanelVisibility{panel_from_text(c->panel), c->visible};
  if (const auto* c = std::get_if<command::SetZoom>(&value)) return motor::SetZoom{c->level};
  if (std::holds_alternative<command::FitToView>(value)) return motor::FitToView{};
  if (const auto* c = std::get_if<command::SetMode>(&value)) return motor::SetMode{c->mode};
  if (const auto* c = std::get_if<command::Navigate>(&value)) return motor::Navigate{c->node_id};
  return std::nullopt;
}

void read_value(serial::Source& s, IpcCommand& v) { detail::read_union(s, v.value, kCommandNames, "enum IpcCommand"); }
void write_value(serial::Sink& s, const IpcCommand& v) { detail::write_union(s, v.value, kCommandNames); }
void read_value(serial::Source& s, IpcResponse& v) { detail::read_union(s, v.value, kResponseNames, "enum IpcResponse"); }
void write_value(serial::Sink& s, const IpcResponse& v) { detail::write_union(s, v.value, kResponseNames); }
// No case name surrounds a status by itself; inside a Status response the union code writes the
// name and reaches this value through wrapped.
void read_value(serial::Source& s, InstanceStatus& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const InstanceStatus& v) { serial::write_record(s, v); }

}  // namespace orvane::server
