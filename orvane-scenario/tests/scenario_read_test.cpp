// Reading scenario documents: defaults, key aliases, array forms and every reading error with
// the place where reading stopped.

#include <string>

#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/testing/read_errors.hpp"
#include "orvane/scenario/scenario.hpp"

namespace orvane::ui::scenario {
namespace {

using testing::json_error;

// Feeds JSON text to the scenario reader and checks the resulting values, or the exact error
// message with its line and column. The helpers build the texts: doc closes this head after adding
// fields, and with_service nests one service inside such a document. The semantic checks are not
// part of this reading, so a panel of width 0 is read without complaint. Many columns are counted
// by hand from these strings, so even an added space here breaks the expectations.
const std::string kReadHead = R"({"name": "n", "description": "d", "version": "1.0", "mode": "m")";

std::string doc(const std::string& rest) { return kReadHead + rest + "}"; }

std::string service_with(const std::string& extra) {
  return R"({"id": "a", "name": "A", "type": "t", "family": "f", "status": "ok", "health": 95, "confidence": 0,
"position": {"x": 1, "y": 2})" + extra + "}";
}

std::string with_service(const std::string& extra) {
  return doc(R"(, "ecosystem": {"veltans": [)" + service_with(extra) + "]}");
}

TEST(ScenarioRead, MinimalDocumentTakesEveryDefault) {
  // The unknown key "comment" is skipped together with its nested value.
  const auto s = core::serial::read_json<Scenario>(doc(R"(, "comment": {"any": [1, null]})"));
  EXPECT_TRUE(s.ecosystem.veltans.empty());
  EXPECT_TRUE(s.edges.empty());
  EXPECT_EQ(s.ui_config.show_panels, PanelVisibility{});
  EXPECT_TRUE(s.ui_config.show_panels.left_sidebar && s.ui_config.show_panels.graph_stats);
  EXPECT_FALSE(s.ui_config.animations.enabled);
  EXPECT_TRUE(s.ui_config.features.audio_sonification);
  EXPECT_TRUE(s.ui_config.features.auto_refresh);
  EXPECT_FALSE(s.ui_config.awakening_enabled);
  EXPECT_EQ(s.sensory_config.complexity_hint, "auto");
  EXPECT_EQ(s.nerith_api, NerithApiConfig{});

  // An empty ui_config object differs from an absent one: here awakening_enabled becomes true,
  // while the document above without the object gave false.
  EXPECT_TRUE(core::serial::read_json<Scenario>(doc(R"(, "ui_config": {})")).ui_config.awakening_enabled);
  // Setting one panel leaves the others at their defaults.
  const auto off = core::serial::read_json<Scenario>(
      doc(R"(, "ui_config": {"awakening_enabled": false, "show_panels": {"audio_panel": false}})"));
  EXPECT_FALSE(off.ui_config.awakening_enabled);
  EXPECT_FALSE(off.ui_config.show_panels.audio_panel);
  EXPECT_TRUE(off.ui_config.show_panels.top_menu);
}

TEST(ScenarioRead, ServiceFieldsAliasesAndArrayForms) {
  // Uses the alternative keys data_channels and clinical_ranges, and a null proprioception, which
  // reads as no value.
  const auto s = core::serial::read_json<Scenario>(with_service(
      R"(, "capabilities": ["x"], "proprioception": null, "metrics": {"cpu_percent": 3, "memory_mb": 7},
"data_channels": [], "clinical_ranges": [{"label": "l", "min": 0, "max": 1, "status": "normal"}])"));
  const auto& v = s.ecosystem.veltans.at(0);
  EXPECT_EQ(v.veltan_type, "t");
  EXPECT_EQ(v.health, 95);
  EXPECT_EQ(v.position, (Position{1.0f, 2.0f}));
  EXPECT_FALSE(v.proprioception.has_value());
  EXPECT_EQ(v.metrics.cpu_percent, 3.0f);
  EXPECT_EQ(v.metrics.memory_mb, 7u);
  ASSERT_EQ(v.threshold_ranges.size(), 1u);
  EXPECT_EQ(v.threshold_ranges[0].label, "l");

  // Records as arrays of their fields in table order, trailing defaults left off.
  const auto arr = core::serial::read_json<Scenario>(
      R"(["n", "d", "1.0", "m", {"custom_panels": [["metrics", "M", 0, null]]}, {"veltans": [["a", "A", "t", "f", "s", 1, 2, [10, 20]]]}])");
  EXPECT_EQ(arr.ecosystem.veltans.at(0).position, (Position{10.0f, 20.0f}));
  const auto& panel = arr.ui_config.custom_panels.at(0);
  EXPECT_EQ(panel.panel_type, "metrics");
  // A width of 0 is a present value, unlike the null height; refusing it is left to validation.
  // The config left off the end reads as null.
  EXPECT_EQ(panel.width, 0u);
  EXPECT_FALSE(panel.height.has_value());
  EXPECT_TRUE(panel.config.is_null());

  const auto edge = core::serial::read_json<Scenario>(doc(R"(, "edges": [{"from": "a", "to": "b"}, {"from": "a", "to": "b", "type": "data"}])"));
  EXPECT_EQ(edge.edges.at(0).edge_type, "connection");
  EXPECT_EQ(edge.edges.at(1).edge_type, "data");
}

TEST(ScenarioRead, EveryErrorNamesItsPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A missing field is reported at the closing brace and a repeated one at the end of its second
  // key: the head has 63 characters, and the comma, space and "name" add 8, giving column 71. When
  // name and description are both missing, name is reported. 4294967296 is one more than a u32 can
  // hold, and the tenth array element counts as trailing text.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name": "n", "version": "1", "mode": "m"})", "missing field `description` at line 1 column 42"},
      {R"({"version": "1", "mode": "m"})", "missing field `name` at line 1 column 29"},
      {doc("") + " x", "trailing characters at line 1 column 66"},
      {doc(R"(, "name": "again")"), "duplicate field `name` at line 1 column 71"},
      {doc(R"(, "nerith_api": null)"), "invalid type: null, expected struct NerithApiConfig at line 1 column 83"},
      {doc(R"(, "ui_config": {"custom_panels": [{"type": "m", "title": "t", "width": -5}]})"),
       "invalid value: integer `-5`, expected u64 at line 1 column 136"},
      {doc(R"(, "ui_config": {"performance": {"target_fps": 4294967296}})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 119"},
      {R"(["n", "d", "1.0"])", "invalid length 3, expected struct Scenario with 9 elements at line 1 column 17"},
      {R"(["n", "d", "1.0", "m", {}, {}, {}, {}, [], 1])", "trailing characters at line 1 column 44"},
      {doc(R"(, "edges": [{"from": "a"}])"), "missing field `to` at line 1 column 88"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<Scenario>(c.text), c.message) << c.text;
}

TEST(ScenarioRead, ServiceErrorsNameTheirPlace) {
  struct Case {
    std::string extra;  // replaces or adds to the service's fields
    std::string message;
  };
  // The repeated health fails at its key, before the unsuitable 95.5 is looked at. An alias and
  // its main key fill the same field, so using both is a duplicate.
  const Case cases[] = {
      {R"(, "health": 95.5)", "duplicate field `health`"},
      {R"(, "metrics": null)", "invalid type: null, expected struct VeltanMetrics"},
      {R"(, "data_channels": [], "data_bindings": [])", "duplicate field `data_bindings`"},
      {R"(, "clinical_ranges": [], "threshold_ranges": [])", "duplicate field `threshold_ranges`"},
  };
  for (const auto& c : cases) {
    const auto err = json_error<Scenario>(with_service(c.extra));
    // Compares the beginning alone, because the column depends on the length of the added text.
    EXPECT_EQ(err.substr(0, c.message.size()), c.message) << err;
    EXPECT_NE(err.find(" at line 2 column "), std::string::npos) << err;
  }

  // Numbers of the wrong kind or range for a byte; the column is where the number ends.
  const std::string base = R"({"id": "a", "name": "A", "type": "t", "family": "f", "status": "ok", "confidence": 0, "position": [1, 2], "health": )";
  // A fraction is the wrong type, while 300 and -1 are integers outside 0 to 255.
  const struct {
    std::string value, message;
  } numbers[] = {
      {"95.5", "invalid type: floating point `95.5`, expected u8"},
      {"300", "invalid value: integer `300`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
  };
  for (const auto& n : numbers) {
    const auto text = doc(R"(, "ecosystem": {"veltans": [)" + base + n.value + "}]}");
    // Adds up the pieces in front of the number and the number itself, which gives the column of
    // its last character.
    const auto column = kReadHead.size() + std::string(R"(, "ecosystem": {"veltans": [)").size() + base.size() + n.value.size();
    EXPECT_EQ(json_error<Scenario>(text), n.message + " at line 1 column " + std::to_string(column));
  }
  // Column 210 is the brace that closes the position object, not the end of the service.
  EXPECT_EQ(json_error<Scenario>(doc(R"(, "ecosystem": {"veltans": [{"id": "a", "name": "A", "type": "t", "family": "f", "status": "s", "health": 1, "confidence": 2, "position": {"x": 10}}]})")),
            "missing field `y` at line 1 column 210");
  // The message names all 13 fields, although the eight-element service array in the earlier test
  // is accepted because the rest have defaults.
  EXPECT_EQ(json_error<Scenario>(doc(R"(, "ecosystem": {"veltans": [["a", "A", "t"]]})")),
            "invalid length 3, expected struct VeltanDefinition with 13 elements at line 1 column 106");
}

}  // namespace
}  // namespace orvane::ui::scenario
