#pragma once
// What every registry panel offers, what it fails with, and the services the shell lends it.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvane/desktop/tasks.hpp"

namespace orvane::core {
class Runtime;
namespace serial {
class JsonValue;
class Source;
}
}  // namespace orvane::core
namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::panels {

/// What a registry operation fails with.
class PanelError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { UnknownType, CreationFailed, InvalidConfig };
  static PanelError unknown_type(std::string t) { return {Kind::UnknownType, "Unknown panel type: " + t, t}; }
  static PanelError creation_failed(std::string t) { return {Kind::CreationFailed, "Panel creation failed: " + t, t}; }
  static PanelError invalid_config(std::string t) { return {Kind::InvalidConfig, "Invalid configuration: " + t, t}; }
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  PanelError(Kind k, const std::string& text, std::string detail)
      : std::runtime_error(text), kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

/// What the shell lends its panels: the task runner that keeps their coordination-service calls
/// off the frame, the process's runtime those calls run on (bounded by the task's time-out), and
/// the clock their intervals are measured on (give the runner the same clock, so that time-outs
/// and intervals agree). Without a runner and a runtime a panel calls no peer.
struct PanelServices {
  std::shared_ptr<desktop::TaskRunner> tasks;
  desktop::SteadyClock clock;  // the steady clock when empty
  core::Runtime* runtime = nullptr;
  desktop::SteadyTime now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

/// How long a discovery or a poll may take before the frame stops waiting for it.
inline constexpr std::chrono::milliseconds kCallTimeout{2000};

/// The operations of a panel instance (render, on_open, on_close, restore_state); `on_error` is
/// shared: one ERROR event.
void report_panel_error(std::string_view panel, std::string_view message);

}  // namespace orvane::ui::panels
