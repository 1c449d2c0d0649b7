#pragma once
// What surface the interface paints on before it has a window: the size of a window-system
// display, of a Linux frame buffer or of the terminal, and whether the display is a virtual one.
// Every call reads the environment, the files and the terminal anew. File paths are taken under
// `root` ("/" in the program), so that tests can lay out their own device and sysfs trees.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/desktop/error.hpp"

namespace orvane::ui::display {

/// Width and height in pixels.
using ScreenSize = std::pair<std::uint64_t, std::uint64_t>;
using DisplaySize = std::pair<std::uint32_t, std::uint32_t>;

/// A value or the interface's error.
template <class T>
using UiResult = std::variant<T, desktop::UiError>;

struct MonitorInfo {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

/// With DISPLAY set, the plain detection's size; with only WAYLAND_DISPLAY, none (the window
/// decides); with neither, none.
std::optional<ScreenSize> query_display_dimensions();
/// The size from "<root>/sys/class/graphics/<device name>/virtual_size" ("fb0" when the path
/// names no device).
UiResult<ScreenSize> query_framebuffer_dimensions(const std::filesystem::path& device,
                                                  const std::filesystem::path& root = "/");
/// "width,height[,...]" as written by sysfs.
UiResult<ScreenSize> parse_virtual_size_content(std::string_view content);

/// The first of: the configured window size (when not the default), RESOLUTION, a Wayland or
/// X11 session (1920 x 1080), the terminal's cells, the fallback 1920 x 1080. Always a size.
std::optional<DisplaySize> get_display_dimensions_pure_tessik();
/// One monitor, "Primary Display", of the detected size.
std::vector<MonitorInfo> get_all_monitors();
/// DISPLAY beginning ":99" or containing "xvfb", a local DISPLAY served by Xvfb, or HEADLESS or
/// CI set.
bool is_virtual_display(const std::filesystem::path& root = "/");
/// Whether the local X server of `display` (":N" or ":N.S") is an Xvfb process: one named "Xvfb"
/// in `<root>/proc` holds the display's socket "/tmp/.X11-unix/XN". False when that cannot be seen.
bool served_by_xvfb(std::string_view display, const std::filesystem::path& root = "/");

/// The terminal rule: 16 pixels a column (at least 800), 30 a row (at least 600).
DisplaySize terminal_cells_to_pixels(std::uint32_t columns, std::uint32_t rows);
/// Columns and rows of the terminal on `fd`, when it is one and reports a size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> terminal_size(int fd);

}  // namespace orvane::ui::display
