#pragma once
// The desktop window as a pluggable backend: the choice read from the environment, the native
// window backend and its procedurally drawn icon.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/desktop/error.hpp"

namespace orvane::desktop {

enum class BackendChoice : std::uint8_t { Auto, NativeWindow, Discovered };

/// "auto"; "plendra" or "wyvell"; "pure-tessik", "discovered" or "compute.provider", after
/// Unicode lower-casing. Anything else, blanks included: none.
std::optional<BackendChoice> parse_backend_choice(std::string_view text);
/// `ORVANE_UI_BACKEND`, parsed; unset, not UTF-8 or not in the list: none.
std::optional<BackendChoice> backend_from_env();

/// A window backend. Failures come back as the error; none means success.
class UIBackend {
 public:
  virtual ~UIBackend() = default;
  virtual bool is_available() = 0;
  virtual std::optional<UiError> init() = 0;
  virtual std::optional<UiError> run() = 0;
  virtual std::optional<UiError> shutdown() = 0;
};

/// The backend over the toolkit's native window. It holds no state: opening the window is left
/// to the caller, which runs the window loop itself.
class PlendraBackend : public UIBackend {
 public:
  PlendraBackend();
  bool is_available() override;
  std::optional<UiError> init() override { return std::nullopt; }
  std::optional<UiError> run() override { return std::nullopt; }
  std::optional<UiError> shutdown() override { return std::nullopt; }
};

/// A discovered backend is not built in this program: it reports itself unavailable.
std::unique_ptr<UIBackend> create_backend(BackendChoice choice);
std::unique_ptr<UIBackend> create_auto_backend();

/// The 32 x 32 window icon, RGBA rows from the top.
struct WindowIcon {
  std::uint32_t width = 32, height = 32;
  std::array<std::uint8_t, 32 * 32 * 4> rgba{};
};
std::shared_ptr<const WindowIcon> load_icon();

}  // namespace orvane::desktop
