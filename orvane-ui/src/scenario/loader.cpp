// Loading a scenario file: read (bounded), parse strictly, check, report.

#include <string>
#include <string_view>

#include "orvane/core/base/text_file.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/ui/scenario/scenario.hpp"

namespace orvane::ui::scenario {
namespace {
constexpr std::string_view kTarget = "orvane_ui::scenario::loader";
}  // namespace

// Only parsing sits inside the try: a ReadError becomes a UiError holding the reader's message as
// a JsonError. Anything validate() throws passes through unchanged, and callers get no scenario
// unless both steps succeed.
Scenario Scenario::from_json(std::string_view text) {
  Scenario scenario;
  try {
    scenario = core::serial::read_json<Scenario>(text);
  } catch (const core::serial::ReadError& e) {
    throw desktop::UiError(desktop::ScenarioError(desktop::ScenarioError::JsonError{desktop::JsonError{e.what()}}));
  }
  scenario.validate();
  return scenario;
}

Scenario Scenario::load(const std::filesystem::path& path) {
  std::string text;
  core::detail::TextFileError error;
  // The byte limit goes into the read itself, so an oversized file is refused before parsing. On
  // failure the code and text left in error become an IoError.
  if (!core::detail::read_text_file(path, text, error, kMaxScenarioBytes)) {
    throw desktop::UiError(
        desktop::ScenarioError(desktop::ScenarioError::IoError{desktop::IoError{error.code, error.text}}));
  }
  Scenario scenario = from_json(text);
  // Logged only once from_json() has returned, so a rejected file leaves no "Loaded" line.
  core::log::info(kTarget, "📋 Loaded scenario: {} ({})", scenario.name, scenario.version);
  core::log::info(kTarget, "   Mode: {}", scenario.mode);
  core::log::info(kTarget, "   Veltans: {}", scenario.ecosystem.veltans.size());
  return scenario;
}

}  // namespace orvane::ui::scenario
