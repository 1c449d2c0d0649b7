#pragma once
// Three ways to put a frame in front of a person without the toolkit's own window: the display
// server, the Linux frame buffer, or a buffer in memory (which a WebSocket or VNC sender may
// serve). A manager holds them and keeps one active, trying the external display first, then
// the frame buffer, then memory, and falling back down that list.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "orvane/desktop/error.hpp"
#include "orvane/parked/display/senders.hpp"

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
  /// Where the frame senders run; without one the display stays in memory.
  void serve_on(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }
  /// WebSocket when that check passes and its sender starts (settings from the environment),
  /// else VNC likewise, else memory. A sender that cannot start is logged, never an error.
  Status init();
  /// Serves the frames with that sender from now on (stopping an earlier one); the mode follows.
  /// Needs `serve_on` first.
  Status start_sender(FrameSender::Kind kind, SenderSettings settings);
  /// Copies the frame into the buffer and hands it to the mode's sender.
  Status present(std::span<const std::uint8_t> rgba);
  /// Stops the sender; the buffer stays.
  Status shutdown();
  /// The buffer as the next frame of the VNC (WebSocket) viewers; nothing without that sender.
  void send_vnc_frame();
  void send_websocket_frame();
  /// The sender's port; 0 without one.
  std::uint16_t sender_port() const { return sender_ ? sender_->port() : 0; }
  std::size_t sender_viewers() const { return sender_ ? sender_->viewers() : 0; }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  SoftwareMode mode = SoftwareMode::Memory;

 private:
  void send_frame(FrameSender::Kind kind);

  std::vector<std::uint8_t> buffer_;
  std::uint32_t width_ = 0, height_ = 0;
  std::optional<boost::asio::any_io_executor> executor_;
  std::unique_ptr<FrameSender> sender_;
};

using BackendEntry = std::variant<SoftwareDisplay, FramebufferDisplay, ExternalDisplay>;

/// "Software Rendering (Memory)", "Framebuffer Direct (/dev/fb0)", "External Display (X11)", ...
std::string backend_name(const BackendEntry& entry);
std::string backend_name(const SoftwareDisplay& display);

class DisplayManager {
 public:
  std::vector<BackendEntry> backends;
  std::optional<std::size_t> active;

  /// An external display, the frame buffer and a software buffer of the given size.
  static std::variant<DisplayManager, desktop::UiError> standard(std::uint32_t width, std::uint32_t height);

  std::optional<std::string> active_backend_name() const;
  /// Gives the software backends `executor` for their senders, then `init_best_backend`.
  Status init(boost::asio::any_io_executor executor);
  /// Tries the available backends, external first, then frame buffer, then software.
  Status init_best_backend();
  Status present(std::span<const std::uint8_t> rgba);
  /// Shuts the active backend down and moves to the next one down the list that starts.
  Status fallback();
  Status shutdown();

 private:
  std::vector<std::size_t> by_priority() const;
};

/// The standard backends at the given size, started with `DisplayManager::init`.
std::variant<DisplayManager, desktop::UiError> init_display(boost::asio::any_io_executor executor, std::uint32_t width,
                                                            std::uint32_t height);

}  // namespace orvane::ui::display
