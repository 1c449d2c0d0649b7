// Loading a scenario file: read (bounded), parse strictly, check, report.

#include <string>
#include <string_view>

#include "orvane/core/base/text_file.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/scenario/scenario.hpp"
#include "streamed_read.hpp"

namespace orvane::ui::scenario {
namespace {
// Turns a scenario file or text into a checked Scenario. The plain path reads the file, parses it
// and validates the whole result. The streamed path publishes a thread-local StreamedRead during
// the parse, so that services leave as they are read, then runs the remaining checks itself.
constexpr std::string_view kTarget = "orvane_ui::scenario::loader";

// Only the reader's own error is translated; ReadStopped passes through unchanged to the caller
// that asked for the stop.
Scenario parse(std::string_view text) {
  try {
    return core::serial::read_json<Scenario>(text);
  } catch (const core::serial::ReadError& e) {
    throw desktop::UiError(desktop::ScenarioError(desktop::ScenarioError::JsonError{desktop::JsonError{e.what()}}));
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::string text;
  core::detail::TextFileError error;
  if (!core::detail::read_text_file(path, text, error, kMaxScenarioBytes)) {
    throw desktop::UiError(
        desktop::ScenarioError(desktop::ScenarioError::IoError{desktop::IoError{error.code, error.text}}));
  }
  return text;
}

// The count is passed in because a streamed scenario's own list is empty.
void log_loaded(const Scenario& scenario, std::size_t services) {
  core::log::info(kTarget, "📋 Loaded scenario: {} ({})", scenario.name, scenario.version);
  core::log::info(kTarget, "   Mode: {}", scenario.mode);
  core::log::info(kTarget, "   Veltans: {}", services);
}

}  // namespace

Scenario Scenario::from_json(std::string_view text) {
  Scenario scenario = parse(text);
  scenario.validate();
  return scenario;
}

Scenario Scenario::load(const std::filesystem::path& path) {
  Scenario scenario = from_json(read_file(path));
  log_loaded(scenario, scenario.ecosystem.veltans.size());
  return scenario;
}

Scenario Scenario::load(const std::filesystem::path& path, ServiceStream& stream) {
  const std::string text = read_file(path);
  detail::StreamedRead read{stream, 0, nullptr};
  // Clears the thread's pointer even when parsing throws; otherwise a later read on this thread
  // would follow it to a dead stack object.
  struct Current {
    explicit Current(detail::StreamedRead* r) { detail::streamed_read = r; }
    ~Current() { detail::streamed_read = nullptr; }
  };
  Scenario scenario;
  {
    const Current current(&read);
    scenario = parse(text);
  }
  scenario.validate_document();
  // Services taken before the failing one are already with the caller when this throws.
  if (read.failure) std::rethrow_exception(read.failure);
  const std::function<bool(std::string_view)> none = [](std::string_view) { return false; };
  scenario.warn_on_services(read.services, stream.known ? stream.known : none);
  log_loaded(scenario, read.services);
  return scenario;
}

}  // namespace orvane::ui::scenario
