/*
 * Reads a scenario from JSON text or from a file and answers queries over its nodes. The Record
 * specialisations pair JSON keys with struct members, and the read_value overloads pass each type
 * on to the record reader. from_file ends in from_json, so read failures leave either entry point
 * as a ScenarioError. The queries walk the veltans in stored order.
 */
#include "orvane/mesh/scenario_loader.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "read_file.hpp"

namespace orvane::core::serial {
using namespace orvane::mesh;

// Of these fields only id and name go without kDefault. Each specialisation has to be declared
// before the read_value overloads below, which use it.
template <> struct Record<ScenarioNode> {
  static constexpr std::string_view name = "ScenarioNode";
  static constexpr auto fields = std::make_tuple(
      field("id", &ScenarioNode::id), field("name", &ScenarioNode::name), field("type", &ScenarioNode::type, kDefault),
      field("family", &ScenarioNode::family, kDefault), field("status", &ScenarioNode::status, kDefault),
      field("health", &ScenarioNode::health, kDefault), field("data_channels", &ScenarioNode::data_channels, kDefault),
      field("clinical_ranges", &ScenarioNode::clinical_ranges, kDefault),
      field("capabilities", &ScenarioNode::capabilities, kDefault));
};
template <> struct Record<ScenarioEcosystem> {
  static constexpr std::string_view name = "ScenarioEcosystem";
  static constexpr auto fields = std::make_tuple(field("veltans", &ScenarioEcosystem::veltans));
};
template <> struct Record<ScenarioEdge> {
  static constexpr std::string_view name = "ScenarioEdge";
  static constexpr auto fields =
      std::make_tuple(field("from", &ScenarioEdge::from), field("to", &ScenarioEdge::to),
                      field("edge_type", &ScenarioEdge::edge_type, kDefault), field("label", &ScenarioEdge::label, kDefault));
};
template <> struct Record<LoadedScenario> {
  static constexpr std::string_view name = "LoadedScenario";
  static constexpr auto fields = std::make_tuple(
      field("name", &LoadedScenario::name), field("description", &LoadedScenario::description),
      field("version", &LoadedScenario::version, kDefault), field("mode", &LoadedScenario::mode, kDefault),
      field("domain", &LoadedScenario::domain, kDefault), field("ecosystem", &LoadedScenario::ecosystem),
      field("edges", &LoadedScenario::edges, kDefault));
};

}  // namespace orvane::core::serial

namespace orvane::mesh {

namespace serial = core::serial;

// These overloads live in the namespace of the scenario types, where argument-dependent lookup
// finds them.
void read_value(serial::Source& s, ScenarioNode& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ScenarioEcosystem& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ScenarioEdge& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, LoadedScenario& v) { serial::read_record(s, v); }

LoadedScenario LoadedScenario::from_json(std::string_view text) {
  try {
    return serial::read_json<LoadedScenario>(text);
  } catch (const serial::ReadError& e) {
    throw ScenarioError::json(e.what());
  }
}

// The bytes are checked as UTF-8 before parsing, so a badly encoded file is reported as an io
// error and not as a json one.
LoadedScenario LoadedScenario::from_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = detail::read_file(path);
  } catch (const std::system_error& e) {
    throw ScenarioError::io(e.what());
  }
  if (!core::env::is_valid_utf8(text)) throw ScenarioError::io("stream did not contain valid UTF-8");
  return from_json(text);
}

// The references point into the nodes' own data_channels. They dangle once this scenario is
// destroyed or those vectors are changed.
std::vector<std::reference_wrapper<const types::DataBinding>> LoadedScenario::all_bindings() const {
  std::vector<std::reference_wrapper<const types::DataBinding>> out;
  for (const auto& n : ecosystem.veltans)
    for (const auto& b : n.data_channels) out.emplace_back(b);
  return out;
}

// The same lifetime rule holds here, for references into clinical_ranges.
std::vector<std::reference_wrapper<const types::ThresholdRange>> LoadedScenario::all_thresholds() const {
  std::vector<std::reference_wrapper<const types::ThresholdRange>> out;
  for (const auto& n : ecosystem.veltans)
    for (const auto& t : n.clinical_ranges) out.emplace_back(t);
  return out;
}

// A domain that is set wins over the node families. The returned view may refer to that member, so
// it must not outlive the scenario.
std::string_view LoadedScenario::inferred_domain() const {
  if (domain) return *domain;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFamilies{{
      {"saddrel", "ecology"},
      {"ombrick", "physics"},
      {"welmoor", "agriculture"},
      {"quistel", "game"},
      {"vannoch", "health"},
      {"istrelle", "measurement"},
      {"crendal", "neural"},
  }};
  // Folds ASCII letters only, independent of the locale; other bytes pass through unchanged.
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  // The first node with a known family decides, whatever follows it: families "other", "Welmoor",
  // "quistel" give "agriculture". The whole name must match, so "welmoor2" would not count.
  for (const auto& n : ecosystem.veltans) {
    const std::string f = lower(n.family);
    for (const auto& [family, word] : kFamilies)
      if (f == family) return word;
  }
  // Reached when there are no nodes or none has a listed family.
  return "measurement";
}

}  // namespace orvane::mesh
