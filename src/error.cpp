/*
 * Turns an AppError and its payloads into two texts, one for people and one for debugging. The
 * constructors call `to_string` once and keep the result, which `what()` later returns without
 * building a string. Both `to_string` and `debug` reach a typed payload through its virtual
 * interface, which picks the `error_display` or `error_debug` overload for the payload's type; a
 * text variant has no payload and uses its stored text instead.
 */
#include "error.hpp"

#include <fmt/format.h>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/os_error.hpp"
#include "orvane/core/config/config_types.hpp"

namespace orvane {

std::string error_display(const std::error_code& e) { return core::os_error_display(e); }

std::string error_debug(const std::error_code& e) { return core::os_error_debug(e); }

std::string error_display(const AddrParseError& e) {
  return e.kind == AddrParseError::Kind::Ip ? "invalid IP address syntax" : "invalid socket address syntax";
}

std::string error_debug(const AddrParseError& e) {
  return e.kind == AddrParseError::Kind::Ip ? "AddrParseError(Ip)" : "AddrParseError(Socket)";
}

std::string error_display(const JsonError& e) { return e.message; }

std::string error_debug(const JsonError& e) { return fmt::format("Error({})", debug_form::quoted(e.message)); }

// A cancelled join ignores `message` in both forms; only a panic carries the exception's text.
std::string error_display(const JoinError& e) {
  return e.kind == JoinError::Kind::Cancelled ? "task was cancelled" : fmt::format("task panicked: {}", e.message);
}

std::string error_debug(const JoinError& e) {
  return e.kind == JoinError::Kind::Cancelled ? "JoinError::Cancelled"
                                              : fmt::format("JoinError::Panic({})", debug_form::quoted(e.message));
}

std::string error_display(const core::ConfigError& e) { return e.what(); }

std::string error_debug(const core::ConfigError& e) { return e.debug_string(); }

// Defined here because the header only forward-declares ConfigError: the payload template stores a
// copy of the error and so needs the complete type.
AppError::AppError(const core::ConfigError& e) : AppError(Kind::Config, e) {}

std::string_view AppError::kind_name() const {
  switch (kind_) {
    case Kind::GraphLockPoisoned: return "GraphLockPoisoned";
    case Kind::RefreshLockPoisoned: return "RefreshLockPoisoned";
    case Kind::NerithApi: return "NerithApi";
    case Kind::Wyvell: return "Wyvell";
    case Kind::UiNotAvailable: return "UiNotAvailable";
    case Kind::Tui: return "Tui";
    case Kind::TaskPanic: return "TaskPanic";
    case Kind::Io: return "Io";
    case Kind::Config: return "Config";
    case Kind::Ipc: return "Ipc";
    case Kind::AddrParse: return "AddrParse";
    case Kind::Json: return "Json";
    case Kind::Join: return "Join";
    case Kind::TracingInit: return "TracingInit";
    case Kind::WebConfig: return "WebConfig";
    case Kind::Other: return "Other";
  }
  // Reached only if `kind_` holds a value outside the enumerators; with no `default` label, a
  // compiler can still warn when a new kind lacks a case.
  return "Other";
}

std::string AppError::to_string() const {
  // A typed payload takes precedence over the text. For example, `AppError(AddrParseError{})`
  // holds the default Socket payload, so this yields "Invalid bind address: invalid socket address
  // syntax", while `debug` yields "AddrParse(AddrParseError(Socket))".
  const std::string inner = payload_ ? payload_->display() : text_;
  switch (kind_) {
    case Kind::GraphLockPoisoned: return "Graph lock poisoned: " + inner;
    case Kind::RefreshLockPoisoned: return "Refresh time lock poisoned: " + inner;
    case Kind::NerithApi: return "Nerith API error: " + inner;
    case Kind::Wyvell: return "wyvell error: " + inner;
    case Kind::UiNotAvailable:
      return "UI mode not available in this build. Try tui or web mode";
    case Kind::Tui: return "TUI error: " + inner;
    case Kind::TaskPanic: return "Task panicked: " + inner;
    case Kind::Io: return "IO error: " + inner;
    case Kind::Config: return "Config error: " + inner;
    case Kind::Ipc: return "IPC server error: " + inner;
    case Kind::AddrParse: return "Invalid bind address: " + inner;
    case Kind::Json: return "JSON error: " + inner;
    case Kind::Join: return "Task join error: " + inner;
    case Kind::TracingInit: return "Tracing init: " + inner;
    case Kind::WebConfig: return "Web config: " + inner;
    case Kind::Other: return inner;
  }
  return inner;
}

std::string AppError::debug() const {
  // This kind has neither payload nor text; without the early return its debug form would carry a
  // quoted empty string in parentheses.
  if (kind_ == Kind::UiNotAvailable) return std::string(kind_name());
  const std::string inner = payload_ ? payload_->debug() : debug_form::quoted(text_);
  return fmt::format("{}({})", kind_name(), inner);
}

}  // namespace orvane
