// Every record of the tree whose defaulted member starts at something other than its type's zero
// reads that default when the key is absent (and, for the array form, when the element is).

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/ipc/json_rpc.hpp"
#include "orvane/render/document.hpp"
#include "orvane/parked/editor/graph.hpp"
#include "orvane/scenario/scenario.hpp"

namespace orvane::ui::record_defaults_test {
namespace {

namespace sc = scenario;
using core::serial::read_json;

// Runs one table through one loop, where every row pairs a JSON text with a check that parses it
// and tells whether the defaults came out. Records that can be compared whole use equals_default,
// while the others parse in a lambda and look at chosen members. The record text only names the
// row when it fails.
struct Case {
  const char* record;
  const char* text;
  std::function<bool(const char*)> reads_default;
};

// Any value the text does give must equal the default too: the row with "nerith_api" set to false
// passes only because false is also that flag's default.
template <class T> std::function<bool(const char*)> equals_default() {
  return [](const char* text) { return read_json<T>(text) == T{}; };
}

TEST(RecordDefaults, AbsentFieldsReadTheRecordsOwnDefaults) {
  // Taken before any row is parsed, so that timestamps defaulting to the current time can be
  // checked as not earlier than this.
  const auto now = core::UtcDateTime::now();
  const Case cases[] = {
      {"PanelVisibility", "{}", equals_default<sc::PanelVisibility>()},
      {"PanelVisibility", "[true, true]", equals_default<sc::PanelVisibility>()},
      {"FeatureFlags", R"({"nerith_api": false})", equals_default<sc::FeatureFlags>()},
      {"SensoryConfig", "{}", equals_default<sc::SensoryConfig>()},
      {"UiConfig", R"({"theme": ""})", equals_default<sc::UiConfig>()},
      {"UiConfig (awakening on)", "{}", [](const char* t) { return read_json<sc::UiConfig>(t).awakening_enabled; }},
      {"Scenario (awakening off)", R"({"name": "n", "description": "d", "version": "1", "mode": "m"})",
       [](const char* t) {
         // A missing ui_config is not the same as an empty one: UiConfig read from "{}" has
         // awakening on, yet a scenario without that key has it off. The nested panels and
         // features still keep their own defaults.
         const auto s = read_json<sc::Scenario>(t);
         return !s.ui_config.awakening_enabled && s.ui_config.show_panels.top_menu &&
                s.ui_config.features.auto_refresh && s.sensory_config.complexity_hint == "auto";
       }},
      {"JsonRpcResponse", R"({"id": 1, "result": 2})",
       [](const char* t) { return read_json<ipc::JsonRpcResponse>(t).jsonrpc == "2.0"; }},
      {"EntityRegistryEntry", R"({"display": "Orvane", "emoji": "o"})",
       [](const char* t) { return read_json<render::document::EntityRegistryEntry>(t).kind == "unknown"; }},
      {"GraphNode", R"({"id": "a", "node_type": "t"})",
       [](const char* t) {
         const auto n = read_json<editor::GraphNode>(t);
         // Both tests are needed, since a null JSON value also counts as empty but is not an
         // object.
         return n.properties.get().is_object() && n.properties.get().empty();
       }},
      {"GraphMetadata", "{}",
       [&](const char* t) {
         const auto m = read_json<editor::GraphMetadata>(t);
         return !(m.created_at < now) && !(m.modified_at < now);
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.reads_default(c.text)) << c.record << " " << c.text;
}

}  // namespace
}  // namespace orvane::ui::record_defaults_test
