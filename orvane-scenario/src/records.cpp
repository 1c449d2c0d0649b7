// Readers of the scenario records: field tables over the core's record reader, so a missing
// optional key reads as the member's declared default (every panel switch on, hint "auto").

#include <string>
#include <string_view>
#include <tuple>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/scenario/config.hpp"
#include "orvane/scenario/ecosystem.hpp"
#include "orvane/scenario/scenario.hpp"
#include "orvane/scenario/sensory.hpp"
#include "streamed_read.hpp"

namespace orvane::ui::scenario::detail {
namespace {

// Within a streamed read each service goes to the stream as soon as it is read.
void read_services(core::serial::Source& s, std::vector<VeltanDefinition>& v) {
  StreamedRead* r = streamed_read;
  // Outside a streamed read, the core's list reader fills the vector as usual.
  if (r == nullptr) return core::serial::read_value(s, v);
  s.seq_begin("a sequence");
  // The vector stays empty for the whole streamed read, since services go to the stream instead.
  v.clear();
  while (s.seq_next()) {
    // Asked before a record is begun, so a stop takes effect between services and never hands over
    // a half-read one.
    r->check_stop();
    // A fresh record on each pass keeps values of the previous service from showing through where
    // optional keys are absent.
    VeltanDefinition service;
    read_value(s, service);
    // Counts the service and checks it. After a first failure, later services are still parsed and
    // counted but no longer handed on, so a syntax error further down is still reported ahead of
    // that failure.
    r->take(std::move(service));
  }
}

// Edges are kept in the scenario in both modes; a streamed read only adds the stop check. Their
// ends are not looked up here, so "edges" may come before "ecosystem" in the document.
void read_edges(core::serial::Source& s, std::vector<core::TopologyEdge>& v) {
  StreamedRead* r = streamed_read;
  s.seq_begin("a sequence");
  v.clear();
  while (s.seq_next()) {
    if (r != nullptr) r->check_stop();
    // Reads straight into the new last element. If that throws, the partly read edge is dropped
    // along with the scenario being built.
    read_value(s, v.emplace_back());
  }
}

}  // namespace
}  // namespace orvane::ui::scenario::detail

namespace orvane::core::serial {

// Optional keys read as the member's declared default when absent.
template <class T, class M> constexpr FieldDef<T, M> defaulted(std::string_view name, M T::*member) {
  return field(name, member, kDefault);
}

// Defines the field table that read_record uses for one scenario struct. The alias T lets the rows
// say &T::member without repeating the type, and the variadic parameter lets a table with commas
// through as one argument. It has to be used inside core::serial, where the Record template it
// specializes lives.
#define ORVANE_SCENARIO_RECORD(Name, ...)                        \
  template <> struct Record<ui::scenario::Name> {                \
    using T = ui::scenario::Name;                                \
    static constexpr std::string_view name = #Name;              \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

// With every row optional, a document can switch off one panel by naming just that one.
ORVANE_SCENARIO_RECORD(PanelVisibility, defaulted("left_sidebar", &T::left_sidebar),
                       defaulted("right_sidebar", &T::right_sidebar), defaulted("top_menu", &T::top_menu),
                       defaulted("system_dashboard", &T::system_dashboard),
                       defaulted("audio_panel", &T::audio_panel),
                       defaulted("trust_dashboard", &T::trust_dashboard),
                       defaulted("proprioception", &T::proprioception),
                       defaulted("graph_stats", &T::graph_stats));
ORVANE_SCENARIO_RECORD(AnimationConfig, defaulted("enabled", &T::enabled),
                       defaulted("breathing_nodes", &T::breathing_nodes),
                       defaulted("connection_pulses", &T::connection_pulses),
                       defaulted("smooth_transitions", &T::smooth_transitions),
                       defaulted("celebration_effects", &T::celebration_effects));
ORVANE_SCENARIO_RECORD(PerformanceConfig, defaulted("target_fps", &T::target_fps),
                       defaulted("vsync", &T::vsync),
                       defaulted("hardware_acceleration", &T::hardware_acceleration));
// The "tutorial_mode" key here belongs to the document; TutorialMode::from_env does not look at it
// and goes by the environment alone.
ORVANE_SCENARIO_RECORD(FeatureFlags, defaulted("audio_sonification", &T::audio_sonification),
                       defaulted("auto_refresh", &T::auto_refresh),
                       defaulted("nerith_api", &T::nerith_api),
                       defaulted("tutorial_mode", &T::tutorial_mode));
// The JSON key "type" fills panel_type. A panel must give its type and title; its size, fullscreen
// switch and config may be left out.
ORVANE_SCENARIO_RECORD(CustomPanelConfig, field("type", &T::panel_type), field("title", &T::title),
                       defaulted("width", &T::width), defaulted("height", &T::height),
                       defaulted("fullscreen", &T::fullscreen), defaulted("config", &T::config));
// Nested blocks default as a whole when their key is missing, and field by field when the block is
// there but incomplete.
ORVANE_SCENARIO_RECORD(UiConfig, defaulted("theme", &T::theme), defaulted("layout", &T::layout),
                       defaulted("show_panels", &T::show_panels), defaulted("animations", &T::animations),
                       defaulted("performance", &T::performance), defaulted("features", &T::features),
                       defaulted("custom_panels", &T::custom_panels),
                       defaulted("awakening_enabled", &T::awakening_enabled),
                       defaulted("initial_zoom", &T::initial_zoom));
// A missing list reads as empty, which means no channel of that direction is named.
ORVANE_SCENARIO_RECORD(CapabilityRequirements, defaulted("outputs", &T::outputs),
                       defaulted("inputs", &T::inputs));
ORVANE_SCENARIO_RECORD(SensoryConfig, defaulted("required_capabilities", &T::required_capabilities),
                       defaulted("optional_capabilities", &T::optional_capabilities),
                       defaulted("complexity_hint", &T::complexity_hint));
// Neither coordinate has a default: a position with only "x" is refused rather than placed at
// zero.
ORVANE_SCENARIO_RECORD(Position, field("x", &T::x), field("y", &T::y));
ORVANE_SCENARIO_RECORD(VeltanMetrics, defaulted("cpu_percent", &T::cpu_percent),
                       defaulted("memory_mb", &T::memory_mb),
                       defaulted("uptime_seconds", &T::uptime_seconds),
                       defaulted("requests_per_second", &T::requests_per_second),
                       defaulted("active_veltans", &T::active_veltans),
                       defaulted("graphs_available", &T::graphs_available),
                       defaulted("active_executions", &T::active_executions));
ORVANE_SCENARIO_RECORD(SelfAwareness, defaulted("knows_about", &T::knows_about),
                       defaulted("can_coordinate", &T::can_coordinate),
                       defaulted("has_security", &T::has_security),
                       defaulted("has_discovery", &T::has_discovery),
                       defaulted("has_compute", &T::has_compute));
ORVANE_SCENARIO_RECORD(Motor, defaulted("can_deploy", &T::can_deploy),
                       defaulted("can_execute_graphs", &T::can_execute_graphs),
                       defaulted("can_coordinate_veltans", &T::can_coordinate_veltans));
// "last_scan" may stay unset; the conversion to a core service tests it before writing the
// property.
ORVANE_SCENARIO_RECORD(Sensory, defaulted("active_sockets", &T::active_sockets),
                       defaulted("last_scan", &T::last_scan));
// All three parts are optional, so an empty object is accepted and each part takes its defaults.
ORVANE_SCENARIO_RECORD(ScenarioProprioception, defaulted("self_awareness", &T::self_awareness),
                       defaulted("motor", &T::motor), defaulted("sensory", &T::sensory));
// The first eight keys must be present, the last five may be missing. The two aliases let
// documents that say "data_channels" or "clinical_ranges" fill data_bindings and threshold_ranges.
// A new key added with plain field() would make existing documents without it fail to load.
ORVANE_SCENARIO_RECORD(VeltanDefinition, field("id", &T::id), field("name", &T::name),
                       field("type", &T::veltan_type), field("family", &T::family),
                       field("status", &T::status), field("health", &T::health),
                       field("confidence", &T::confidence), field("position", &T::position),
                       defaulted("capabilities", &T::capabilities), defaulted("metrics", &T::metrics),
                       defaulted("proprioception", &T::proprioception),
                       defaulted("data_bindings", &T::data_bindings).with_alias("data_channels"),
                       defaulted("threshold_ranges", &T::threshold_ranges).with_alias("clinical_ranges"));
// The codec puts read_services in place of the ordinary list reader. Its signature has room only
// for the source and the vector, which is why the stream reaches it through the thread-local
// streamed_read.
ORVANE_SCENARIO_RECORD(Ecosystem, defaulted("veltans", &T::veltans).with_codec(ui::scenario::detail::read_services, nullptr));
// Leaving the block out, or giving an empty one, means disabled with a zero learning rate and zero
// cycles.
ORVANE_SCENARIO_RECORD(NerithApiConfig, defaulted("enabled", &T::enabled),
                       defaulted("learning_rate", &T::learning_rate),
                       defaulted("optimization_cycles", &T::optimization_cycles));
// Only the four descriptive strings are required. Without "ui_config" the scenario keeps
// UiConfig::absent(), while without "ecosystem" or "edges" the lists are empty. Whether the values
// make sense is left to the validate functions, which run after the parse.
ORVANE_SCENARIO_RECORD(Scenario, field("name", &T::name), field("description", &T::description),
                       field("version", &T::version), field("mode", &T::mode),
                       defaulted("ui_config", &T::ui_config), defaulted("ecosystem", &T::ecosystem),
                       defaulted("nerith_api", &T::nerith_api),
                       defaulted("sensory_config", &T::sensory_config),
                       defaulted("edges", &T::edges).with_codec(ui::scenario::detail::read_edges, nullptr));

#undef ORVANE_SCENARIO_RECORD

}  // namespace orvane::core::serial

namespace orvane::ui::scenario {

using core::serial::Source;

// These overloads sit in the namespace of their types so that the core's generic readers find them
// by argument-dependent lookup, for instance for the elements of a list. They must stay below the
// tables: a Record specialization has to be declared before the first use that would instantiate
// it. A new record type needs both a table and an overload.
void read_value(Source& s, PanelVisibility& v) { core::serial::read_record(s, v); }
void read_value(Source& s, AnimationConfig& v) { core::serial::read_record(s, v); }
void read_value(Source& s, PerformanceConfig& v) { core::serial::read_record(s, v); }
void read_value(Source& s, FeatureFlags& v) { core::serial::read_record(s, v); }
void read_value(Source& s, CustomPanelConfig& v) { core::serial::read_record(s, v); }
void read_value(Source& s, UiConfig& v) { core::serial::read_record(s, v); }
void read_value(Source& s, CapabilityRequirements& v) { core::serial::read_record(s, v); }
void read_value(Source& s, SensoryConfig& v) { core::serial::read_record(s, v); }
void read_value(Source& s, Position& v) { core::serial::read_record(s, v); }
void read_value(Source& s, VeltanMetrics& v) { core::serial::read_record(s, v); }
void read_value(Source& s, SelfAwareness& v) { core::serial::read_record(s, v); }
void read_value(Source& s, Motor& v) { core::serial::read_record(s, v); }
void read_value(Source& s, Sensory& v) { core::serial::read_record(s, v); }
void read_value(Source& s, ScenarioProprioception& v) { core::serial::read_record(s, v); }
// Called for one service at a time by read_services during a streamed read, and through the list
// reader otherwise.
void read_value(Source& s, VeltanDefinition& v) { core::serial::read_record(s, v); }
void read_value(Source& s, Ecosystem& v) { core::serial::read_record(s, v); }
void read_value(Source& s, NerithApiConfig& v) { core::serial::read_record(s, v); }
void read_value(Source& s, Scenario& v) { core::serial::read_record(s, v); }

// Also the member initializer of SensoryConfig, so a config built in code and a document without
// the key get the same hint.
std::string default_complexity_hint() { return "auto"; }

}  // namespace orvane::ui::scenario
