#pragma once
// Three ways to put a frame in front of a person without the toolkit's own window: the display
// server, the Linux frame buffer, or a buffer in memory (which a WebSocket or VNC sender may
// serve). A manager holds them and keeps one active, trying the external display first, then
// the frame buffer, then memory, and falling back down that list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/desktop/error.hpp"

namespace orvane::ui::display {

/// None on success.
using Status = std::optional<desktop::UiError>;

/// The largest width and height a buffer may have.
inline constexpr std::uint32_t kMaxDimension = 16384;

enum class DisplayServer : std::uint8_t { X11, Wayland, Windows, MacOs, Unknown };

class ExternalDisplay {
 public:
  DisplayServer server = DisplayServer::Unknown;
  /// WAYLAND_DISPLAY, else DISPLAY, else Unknown (one INFO line for a known server).
  static DisplayServer detect_display_server();
  /// Only with a display variable set.
  bool is_available() const;
  Status init();
  /// The display server shows the toolkit's window itself: nothing to copy.
  Status present(std::span<const std::uint8_t> rgba);
  Status shutdown() { return std::nullopt; }
};

class FramebufferDisplay {
 public:
  FramebufferDisplay() = default;
  FramebufferDisplay(FramebufferDisplay&& o) noexcept;
  FramebufferDisplay& operator=(FramebufferDisplay&& o) noexcept;
  ~FramebufferDisplay();

  /// A zeroed buffer of width x height x 4; sizes above kMaxDimension are refused.
  static std::variant<FramebufferDisplay, desktop::UiError> with_dimensions(std::uint32_t width, std::uint32_t height,
                                                                            std::filesystem::path device = "/dev/fb0");
  Status open_framebuffer();
  bool check_framebuffer() const;
  std::pair<std::uint32_t, std::uint32_t> get_framebuffer_info() const;
  bool is_available() const { return check_framebuffer(); }
  Status init() { return open_framebuffer(); }
  /// Copies the frame and writes it at offset 0 of the device.
  Status present(std::span<const std::uint8_t> rgba);
  Status shutdown();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  bool device_open() const { return fd_ >= 0; }

 private:
  std::filesystem::path path_ = "/dev/fb0";
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t width_ = 0, height_ = 0;
};

enum class SoftwareMode : std::uint8_t { Vnc, WebSocket, Memory };

class SoftwareDisplay {
 public:
  /// The configured default window size.
  SoftwareDisplay();
  static std::variant<SoftwareDisplay, desktop::UiError> with_dimensions(std::uint32_t width, std::uint32_t height);
  /// Keeps the bytes that remain, zeroes the new ones.
  Status set_dimensions(std::uint32_t width, std::uint32_t height);
  /// WEBSOCKET_ENABLE (VNC_ENABLE) set and the port (WEBSOCKET_PORT, 8765; VNC_PORT, 5900)
  /// bindable on 127.0.0.1.
  static bool check_websocket();
  static bool check_vnc();
  bool is_available() const { return true; }
  /// WebSocket when that check passes, else VNC, else memory.
  Status init();
  /// Copies the frame into the buffer.
  Status present(std::span<const std::uint8_t> rgba);
  Status shutdown() { return std::nullopt; }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  SoftwareMode mode = SoftwareMode::Memory;

 private:
  std::vector<std::uint8_t> buffer_;
  std::uint32_t width_ = 0, height_ = 0;
};

using BackendEntry = std::variant<SoftwareDisplay, FramebufferDisplay, ExternalDisplay>;

/// "Software Rendering (Memory)", "Framebuffer Direct (/dev/fb0)", "External Display (X11)", ...
std::string backend_name(const BackendEntry& entry);

class DisplayManager {
 public:
  std::vector<BackendEntry> backends;
  std::optional<std::size_t> active;

  /// An external display, the frame buffer and a software buffer of the given size.
  static std::variant<DisplayManager, desktop::UiError> standard(std::uint32_t width, std::uint32_t height);

  std::optional<std::string> active_backend_name() const;
  /// Tries the available backends, external first, then frame buffer, then software.
  Status init_best_backend();
  Status present(std::span<const std::uint8_t> rgba);
  /// Shuts the active backend down and moves to the next one down the list that starts.
  Status fallback();
  Status shutdown();

 private:
  std::vector<std::size_t> by_priority() const;
};

}  // namespace orvane::ui::display
