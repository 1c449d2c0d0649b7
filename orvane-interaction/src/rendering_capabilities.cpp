/*
 * Guesses what the host can display from two environment variables and the terminal size.
 * read_host_facts does the probing and detect_from only computes from its result, so the rules can
 * be run on made-up facts. A screen size is chosen first, the device type follows from it, and the
 * performance tier follows from the device type.
 */
#include "orvane/interaction/rendering_capabilities.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "orvane/core/base/env.hpp"

namespace orvane::interaction::adaptive {

std::string_view to_string(UIComplexity c) noexcept {
  static constexpr std::string_view kNames[] = {"Full", "Simplified", "Minimal", "Essential"};
  return kNames[static_cast<std::size_t>(c)];
}

std::optional<std::pair<unsigned, unsigned>> terminal_size() {
  // Opening the controlling terminal directly still works when the standard streams are
  // redirected. O_NOCTTY keeps the open from acquiring one.
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  winsize ws{};
  const int rc = ::ioctl(fd, TIOCGWINSZ, &ws);
  ::close(fd);
  // Some terminals report success with a size of 0, which is treated as unknown. The descriptor is
  // already closed on either path.
  if (rc != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::make_pair(unsigned{ws.ws_col}, unsigned{ws.ws_row});
}

HostFacts read_host_facts() {
  return {core::env::var("DISPLAY"), core::env::var("WAYLAND_DISPLAY"), terminal_size()};
}

RenderingCapabilities RenderingCapabilities::detect() { return detect_from(read_host_facts()); }

RenderingCapabilities RenderingCapabilities::detect_from(const HostFacts& f) {
  // Two different tests are used: a variable must be non-empty to select the 1400x900 size, but
  // being set, even to an empty string, is enough for present below.
  const bool display_value = (f.display && !f.display->empty()) || (f.wayland_display && !f.wayland_display->empty());
  std::pair<float, float> size{1280.0f, 720.0f};
  // Assumes cells of 8x16 pixels, so an 80x24 terminal becomes 640x384.
  if (display_value) size = {1400.0f, 900.0f};
  else if (f.terminal) size = {8.0f * static_cast<float>(f.terminal->first), 16.0f * static_cast<float>(f.terminal->second)};
  const bool present = f.display.has_value() || f.wayland_display.has_value();

  RenderingCapabilities c;
  const float larger = std::max(size.first, size.second), smaller = std::min(size.first, size.second);
  // Size is tested before present. Without a display, 60x30 cells give 480x480, a Watch; 200x70
  // give 1600x1120, a TV; 80x24 match neither and end as Unknown.
  if (larger < 500.0f) {
    c.device_type = DeviceType::Watch;
    c.ui_complexity = UIComplexity::Essential;
  } else if (smaller > 1080.0f) {
    c.device_type = DeviceType::TV;
    c.ui_complexity = UIComplexity::Full;
  } else if (present) {
    c.device_type = DeviceType::Desktop;
    c.ui_complexity = UIComplexity::Full;
  } else {
    c.device_type = DeviceType::Unknown;
    c.ui_complexity = UIComplexity::Minimal;
  }
  switch (c.device_type) {
    case DeviceType::Desktop:
    case DeviceType::TV: c.performance_tier = PerformanceTier::High; break;
    case DeviceType::Unknown: c.performance_tier = PerformanceTier::Medium; break;
    // Of the types assigned above, only Watch gets here.
    default: c.performance_tier = PerformanceTier::Low; break;
  }
  c.modalities.push_back({RenderingModality::Kind::Visual2D, true, size});
  if (present) c.input_methods.push_back(InputMethod::Pointer);
  c.input_methods.push_back(InputMethod::Keyboard);
  c.screen_size = size;
  return c;
}

namespace {
// Compares the kind alone; the other values stored with a modality play no part.
bool has_kind(const std::vector<RenderingModality>& m, RenderingModality::Kind k) {
  return std::any_of(m.begin(), m.end(), [&](const auto& x) { return x.kind == k; });
}
}  // namespace

bool RenderingCapabilities::has_visual() const { return has_kind(modalities, RenderingModality::Kind::Visual2D); }
bool RenderingCapabilities::has_audio() const { return has_kind(modalities, RenderingModality::Kind::Audio); }
bool RenderingCapabilities::has_haptic() const { return has_kind(modalities, RenderingModality::Kind::Haptic); }

}  // namespace orvane::interaction::adaptive
