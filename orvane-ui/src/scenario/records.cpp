// Readers of the scenario records. Each record starts from its own defaults and only the keys
// present overwrite them, so a default need not be the member type's zero value.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/ui/scenario/config.hpp"
#include "orvane/ui/scenario/ecosystem.hpp"
#include "orvane/ui/scenario/scenario.hpp"
#include "orvane/ui/scenario/sensory.hpp"

namespace orvane::ui::scenario {
namespace {

using core::serial::Source;
using core::serial::StructForm;

// One row of a record's table. The reader is a plain function pointer, which a lambda without
// captures converts to, so whole tables can be constexpr. An empty alias means the field has no
// second name.
template <class T> struct Field {
  std::string_view name;
  bool required;
  void (*read)(Source&, T&);
  std::string_view alias = {};
};

// Map form: unknown keys skipped, a repeated key (or key and alias) is a duplicate of the main
// name, then the first absent required field in table order. Sequence form: the fields in table
// order; stopping before a required one is an invalid length, extra entries fail.
template <class T, std::size_t N>
void read_struct(Source& s, T& out, std::string_view name, const std::array<Field<T>, N>& fields) {
  // Map form keeps one bit of a 64-bit word for each field, and shifting by 64 or more would be
  // undefined. A larger record needs a wider mask before this limit can be raised.
  static_assert(N <= 64);
  // Built once per record type: a scenario holds tens of thousands of records.
  static const std::string expected = "struct " + std::string(name);
  if (s.struct_begin(name, expected) == StructForm::Map) {
    // Bit i is set once field i has been met. The same mask serves the duplicate test in the loop
    // and the required-field test after it.
    std::uint64_t seen = 0;
    std::string_view key;
    while (s.struct_key(key)) {
      // A linear search over the table. The index it stops at selects the bit and the reader
      // alike, and N means that neither a name nor an alias matched.
      std::size_t i = 0;
      while (i < N && key != fields[i].name && (fields[i].alias.empty() || key != fields[i].alias)) ++i;
      if (i == N) {
        // The value of an unknown key still has to be consumed, or the next struct_key() call
        // would start in the middle of it.
        s.skip();
        continue;
      }
      // Name and alias share one index and so one bit. In VeltanDefinition both "data_bindings"
      // and "data_channels" stop at i = 11, giving bit 2048, so whichever comes second is reported
      // as a duplicate of "data_bindings".
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) s.fail_duplicate_field(fields[i].name);
      seen |= bit;
      fields[i].read(s, out);
    }
    // Runs only after the last key, since keys may come in any order. An empty object read as a
    // Position reports "x", because that row stands before "y".
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !(seen & (std::uint64_t{1} << i))) s.fail_missing_field(fields[i].name);
    }
    return;
  }
  // Sequence form has no keys, so position alone picks the field. After the loop, i is the number
  // of entries that were read.
  std::size_t i = 0;
  for (; i < N; ++i) {
    if (!s.seq_next()) break;
    fields[i].read(s, out);
  }
  // A short sequence is accepted when all the fields left over are optional, and they keep their
  // defaults. The array [5] read as a Position stops at i = 1 with "y" still required, so it fails
  // with length 1 and the text "struct Position with 2 elements".
  if (i < N) {
    for (std::size_t j = i; j < N; ++j) {
      if (fields[j].required) {
        s.fail_invalid_length(i, expected + " with " + std::to_string(N) + (N == 1 ? " element" : " elements"));
      }
    }
    // No end check is needed here: seq_next() has already reported that the sequence is over.
    return;
  }
  // All N fields were read without asking whether more follows, so the end must still be checked
  // to reject extra entries.
  s.seq_end_fixed(N, "fewer elements in array");
}

// The using declaration brings in the core::serial readers for plain member types. It also hides
// this namespace's overloads from ordinary lookup, so members that are records are found through
// their argument type. Their readers must therefore stay in the namespace of the record types.
#define FIELD(T, key, member, req) \
  Field<T> { key, req, [](Source& s, T& v) { using core::serial::read_value; read_value(s, v.member); } }
// The alias matters in map form only, because sequence form never looks at names.
#define FIELD_ALIAS(T, key, member, req, alias) \
  Field<T> { key, req, [](Source& s, T& v) { using core::serial::read_value; read_value(s, v.member); }, alias }

constexpr bool kReq = true;
constexpr bool kOpt = false;

}  // namespace

// Every field is optional, so an empty object gives the plain defaults. As in the other readers, v
// is reset first so that nothing from an earlier value survives, and the row order is also the
// sequence order: moving a row changes how arrays are read.
void read_value(Source& s, PanelVisibility& v) {
  using T = PanelVisibility;
  static constexpr std::array fields{
      FIELD(T, "left_sidebar", left_sidebar, kOpt),     FIELD(T, "right_sidebar", right_sidebar, kOpt),
      FIELD(T, "top_menu", top_menu, kOpt),             FIELD(T, "system_dashboard", system_dashboard, kOpt),
      FIELD(T, "audio_panel", audio_panel, kOpt),       FIELD(T, "trust_dashboard", trust_dashboard, kOpt),
      FIELD(T, "proprioception", proprioception, kOpt), FIELD(T, "graph_stats", graph_stats, kOpt)};
  v = T{};
  read_struct(s, v, "PanelVisibility", fields);
}

void read_value(Source& s, AnimationConfig& v) {
  using T = AnimationConfig;
  static constexpr std::array fields{
      FIELD(T, "enabled", enabled, kOpt), FIELD(T, "breathing_nodes", breathing_nodes, kOpt),
      FIELD(T, "connection_pulses", connection_pulses, kOpt),
      FIELD(T, "smooth_transitions", smooth_transitions, kOpt),
      FIELD(T, "celebration_effects", celebration_effects, kOpt)};
  v = T{};
  read_struct(s, v, "AnimationConfig", fields);
}

void read_value(Source& s, PerformanceConfig& v) {
  using T = PerformanceConfig;
  static constexpr std::array fields{FIELD(T, "target_fps", target_fps, kOpt), FIELD(T, "vsync", vsync, kOpt),
                                     FIELD(T, "hardware_acceleration", hardware_acceleration, kOpt)};
  v = T{};
  read_struct(s, v, "PerformanceConfig", fields);
}

void read_value(Source& s, FeatureFlags& v) {
  using T = FeatureFlags;
  static constexpr std::array fields{
      FIELD(T, "audio_sonification", audio_sonification, kOpt), FIELD(T, "auto_refresh", auto_refresh, kOpt),
      FIELD(T, "nerith_api", nerith_api, kOpt), FIELD(T, "tutorial_mode", tutorial_mode, kOpt)};
  v = T{};
  read_struct(s, v, "FeatureFlags", fields);
}

// The key "type" fills the member panel_type. It and "title" come first in the table, so a
// two-entry sequence is enough for a valid panel.
void read_value(Source& s, CustomPanelConfig& v) {
  using T = CustomPanelConfig;
  static constexpr std::array fields{FIELD(T, "type", panel_type, kReq), FIELD(T, "title", title, kReq),
                                     FIELD(T, "width", width, kOpt),     FIELD(T, "height", height, kOpt),
                                     FIELD(T, "fullscreen", fullscreen, kOpt), FIELD(T, "config", config, kOpt)};
  v = T{};
  read_struct(s, v, "CustomPanelConfig", fields);
}

void read_value(Source& s, UiConfig& v) {
  using T = UiConfig;
  static constexpr std::array fields{
      FIELD(T, "theme", theme, kOpt),
      FIELD(T, "layout", layout, kOpt),
      FIELD(T, "show_panels", show_panels, kOpt),
      FIELD(T, "animations", animations, kOpt),
      FIELD(T, "performance", performance, kOpt),
      FIELD(T, "features", features, kOpt),
      FIELD(T, "custom_panels", custom_panels, kOpt),
      FIELD(T, "awakening_enabled", awakening_enabled, kOpt),
      FIELD(T, "initial_zoom", initial_zoom, kOpt)};
  v = T{};
  // Must stay between the reset and read_struct(). Before the reset it would be lost, and after
  // the read it would override an explicit false. An empty "ui_config" object therefore yields
  // true, and one with "awakening_enabled": false yields false.
  v.awakening_enabled = true;  // a present "ui_config" turns the awakening on unless it says otherwise
  read_struct(s, v, "UiConfig", fields);
}

void read_value(Source& s, CapabilityRequirements& v) {
  using T = CapabilityRequirements;
  static constexpr std::array fields{FIELD(T, "outputs", outputs, kOpt), FIELD(T, "inputs", inputs, kOpt)};
  v = T{};
  read_struct(s, v, "CapabilityRequirements", fields);
}

void read_value(Source& s, SensoryConfig& v) {
  using T = SensoryConfig;
  static constexpr std::array fields{FIELD(T, "required_capabilities", required_capabilities, kOpt),
                                     FIELD(T, "optional_capabilities", optional_capabilities, kOpt),
                                     FIELD(T, "complexity_hint", complexity_hint, kOpt)};
  v = T{};
  read_struct(s, v, "SensoryConfig", fields);
}

// Both coordinates are required, so a position is never half defaulted. The sequence [3, 4] reads
// as x = 3 and y = 4.
void read_value(Source& s, Position& v) {
  using T = Position;
  static constexpr std::array fields{FIELD(T, "x", x, kReq), FIELD(T, "y", y, kReq)};
  v = T{};
  read_struct(s, v, "Position", fields);
}

void read_value(Source& s, VeltanMetrics& v) {
  using T = VeltanMetrics;
  static constexpr std::array fields{
      FIELD(T, "cpu_percent", cpu_percent, kOpt),
      FIELD(T, "memory_mb", memory_mb, kOpt),
      FIELD(T, "uptime_seconds", uptime_seconds, kOpt),
      FIELD(T, "requests_per_second", requests_per_second, kOpt),
      FIELD(T, "active_veltans", active_veltans, kOpt),
      FIELD(T, "graphs_available", graphs_available, kOpt),
      FIELD(T, "active_executions", active_executions, kOpt)};
  v = T{};
  read_struct(s, v, "VeltanMetrics", fields);
}

void read_value(Source& s, SelfAwareness& v) {
  using T = SelfAwareness;
  static constexpr std::array fields{
      FIELD(T, "knows_about", knows_about, kOpt), FIELD(T, "can_coordinate", can_coordinate, kOpt),
      FIELD(T, "has_security", has_security, kOpt), FIELD(T, "has_discovery", has_discovery, kOpt),
      FIELD(T, "has_compute", has_compute, kOpt)};
  v = T{};
  read_struct(s, v, "SelfAwareness", fields);
}

void read_value(Source& s, Motor& v) {
  using T = Motor;
  static constexpr std::array fields{FIELD(T, "can_deploy", can_deploy, kOpt),
                                     FIELD(T, "can_execute_graphs", can_execute_graphs, kOpt),
                                     FIELD(T, "can_coordinate_veltans", can_coordinate_veltans, kOpt)};
  v = T{};
  read_struct(s, v, "Motor", fields);
}

void read_value(Source& s, Sensory& v) {
  using T = Sensory;
  static constexpr std::array fields{FIELD(T, "active_sockets", active_sockets, kOpt),
                                     FIELD(T, "last_scan", last_scan, kOpt)};
  v = T{};
  read_struct(s, v, "Sensory", fields);
}

// The members are records with readers of their own, so each starts from its own defaults: giving
// only "motor" leaves the other two as T{} set them.
void read_value(Source& s, ScenarioProprioception& v) {
  using T = ScenarioProprioception;
  static constexpr std::array fields{FIELD(T, "self_awareness", self_awareness, kOpt),
                                     FIELD(T, "motor", motor, kOpt), FIELD(T, "sensory", sensory, kOpt)};
  v = T{};
  read_struct(s, v, "ScenarioProprioception", fields);
}

// The eight required rows stand before the optional ones, which lets sequence form stop anywhere
// from eight entries on. With six entries it fails at length 6, as "confidence" is still required.
// A new required field placed after the optional rows would make those shorter sequences fail.
void read_value(Source& s, VeltanDefinition& v) {
  using T = VeltanDefinition;
  static constexpr std::array fields{
      FIELD(T, "id", id, kReq),
      FIELD(T, "name", name, kReq),
      FIELD(T, "type", veltan_type, kReq),
      FIELD(T, "family", family, kReq),
      FIELD(T, "status", status, kReq),
      FIELD(T, "health", health, kReq),
      FIELD(T, "confidence", confidence, kReq),
      FIELD(T, "position", position, kReq),
      FIELD(T, "capabilities", capabilities, kOpt),
      FIELD(T, "metrics", metrics, kOpt),
      FIELD(T, "proprioception", proprioception, kOpt),
      FIELD_ALIAS(T, "data_bindings", data_bindings, kOpt, "data_channels"),
      FIELD_ALIAS(T, "threshold_ranges", threshold_ranges, kOpt, "clinical_ranges")};
  v = T{};
  read_struct(s, v, "VeltanDefinition", fields);
}

void read_value(Source& s, Ecosystem& v) {
  using T = Ecosystem;
  static constexpr std::array fields{FIELD(T, "veltans", veltans, kOpt)};
  v = T{};
  read_struct(s, v, "Ecosystem", fields);
}

void read_value(Source& s, NerithApiConfig& v) {
  using T = NerithApiConfig;
  static constexpr std::array fields{FIELD(T, "enabled", enabled, kOpt),
                                     FIELD(T, "learning_rate", learning_rate, kOpt),
                                     FIELD(T, "optimization_cycles", optimization_cycles, kOpt)};
  v = T{};
  read_struct(s, v, "NerithApiConfig", fields);
}

// Checks presence and shape only; Scenario::from_json() calls validate() on the result afterwards.
// An object holding just "name" and "version" fails on "description", the first required row not
// seen.
void read_value(Source& s, Scenario& v) {
  using T = Scenario;
  static constexpr std::array fields{
      FIELD(T, "name", name, kReq),
      FIELD(T, "description", description, kReq),
      FIELD(T, "version", version, kReq),
      FIELD(T, "mode", mode, kReq),
      FIELD(T, "ui_config", ui_config, kOpt),
      FIELD(T, "ecosystem", ecosystem, kOpt),
      FIELD(T, "nerith_api", nerith_api, kOpt),
      FIELD(T, "sensory_config", sensory_config, kOpt),
      FIELD(T, "edges", edges, kOpt)};
  v = T{};
  read_struct(s, v, "Scenario", fields);
}

std::string default_complexity_hint() { return "auto"; }

}  // namespace orvane::ui::scenario
