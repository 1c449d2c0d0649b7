/*
 * Builds OrvaneError values. Each factory composes a display text, which becomes what() through
 * std::runtime_error, and passes the kind and raw parts along so that callers need not parse the
 * message. Factories that differ just in kind and prefix come from one macro; those with a code,
 * two texts or a fixed text are written out.
 */
#include "orvane/core/base/error.hpp"

#include <fmt/format.h>

namespace orvane::core {

OrvaneError::OrvaneError(Kind kind, std::string display, std::string detail, std::string to, std::error_code code)
    : std::runtime_error(std::move(display)),
      kind_(kind),
      detail_(std::move(detail)),
      to_(std::move(to)),
      code_(code) {}

namespace {
std::string join(std::string_view prefix, const std::string& text) {
  std::string out(prefix);
  out += text;
  return out;
}
}  // namespace

// display has to be built before text is moved into the detail. config("x") gives the display
// "configuration error: x" and the detail "x".
#define ORVANE_TEXT_ERROR(fn, kind, prefix) \
  OrvaneError OrvaneError::fn(std::string text) {   \
    std::string display = join(prefix, text);        \
    return OrvaneError(Kind::kind, std::move(display), std::move(text)); \
  }

ORVANE_TEXT_ERROR(config, Config, "configuration error: ")
ORVANE_TEXT_ERROR(graph_engine, GraphEngine, "graph engine error: ")
ORVANE_TEXT_ERROR(renderer, Renderer, "renderer error: ")
ORVANE_TEXT_ERROR(quenmar_api, QuenmarApi, "Quenmar API error: ")
ORVANE_TEXT_ERROR(discovery, Discovery, "veltan discovery failed: ")
ORVANE_TEXT_ERROR(lock_poisoned, LockPoisoned, "lock poisoned: ")
ORVANE_TEXT_ERROR(audio, Audio, "audio system error: ")
ORVANE_TEXT_ERROR(telemetry, Telemetry, "telemetry error: ")
ORVANE_TEXT_ERROR(internal, Internal, "internal error: ")
ORVANE_TEXT_ERROR(event_bus, EventBus, "event bus error: ")
ORVANE_TEXT_ERROR(modality_not_found, ModalityNotFound, "modality not found: ")
ORVANE_TEXT_ERROR(invalid_version, InvalidVersion, "invalid version format: ")
ORVANE_TEXT_ERROR(json, Json, "JSON error: ")
ORVANE_TEXT_ERROR(config_dir, ConfigDir, "Could not determine config directory: ")

#undef ORVANE_TEXT_ERROR

OrvaneError OrvaneError::io(std::error_code code) {
  // Without a text from the caller, the code's own message serves as both detail and the end of
  // the display.
  std::string text = code.message();
  std::string display = join("IO error: ", text);
  return OrvaneError(Kind::Io, std::move(display), std::move(text), {}, code);
}

// The caller's text replaces the code's message in display and detail, but the code itself is
// still stored.
OrvaneError OrvaneError::io(std::error_code code, std::string text) {
  std::string display = join("IO error: ", text);
  return OrvaneError(Kind::Io, std::move(display), std::move(text), {}, code);
}

OrvaneError OrvaneError::no_modalities() { return OrvaneError(Kind::NoModalities, "no modalities available", {}); }

OrvaneError OrvaneError::no_gpu_compute() {
  return OrvaneError(Kind::NoGpuCompute, "no GPU compute provider available", {});
}

OrvaneError OrvaneError::migration_not_found(std::string from, std::string to) {
  // Formatted first, because the next line moves from and to away; from ends up as the detail.
  std::string display = fmt::format("no migration found for {} \u2192 {}", from, to);
  return OrvaneError(Kind::MigrationNotFound, std::move(display), std::move(from), std::move(to));
}

OrvaneError OrvaneError::from_join_error(std::exception_ptr failure) {
  try {
    // An exception_ptr can be inspected portably only by rethrowing it, and rethrowing a null one
    // is undefined, hence the test. A null pointer and a type outside std::exception both end as
    // "task failed".
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (...) {
    return internal("task failed");
  }
  return internal("task failed");
}

}  // namespace orvane::core
