// Screen sizes and virtual-display detection from the environment, sysfs and the terminal.

#include "orvane/selfaware/display_detection.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/core/base/env.hpp"
#include "orvane/core/base/text_file.hpp"
#include "orvane/core/config/constants/display.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::ui::display {

namespace log = core::log;
namespace env = core::env;
using desktop::SensorError;
using desktop::UiError;

namespace {

constexpr std::string_view kScreenTarget = "orvane_ui::sensors::screen";
constexpr std::string_view kPureTarget = "orvane_ui::display_pure_tessik";

// An unsigned decimal as the integer parser reads it: one optional "+", digits only.
template <class T>
std::variant<T, std::string> parse_decimal(std::string_view text) {
  // An empty text and a lone "+" fail with different messages, so the empty case is settled before
  // the sign is removed.
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  T value = 0;
  // Overflow is only noted here, and the remaining characters are still checked, so a bad
  // character later in the text wins: "99999999999x" read as 32 bits reports an invalid digit, not
  // a number too large.
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const T digit = static_cast<T>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. For 32 bits with
    // value 429496729, a next digit 5 gives the limit (4294967295 - 5) / 10 = 429496729 and is
    // accepted, while 6 gives 429496728 and overflows.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) overflow = true;
    else value = static_cast<T>(value * 10 + digit);
  }
  if (overflow) return std::string("number too large to fit in target type");
  return value;
}

// The parts are views into `text`, so the caller must keep that string alive while using them.
// Empty parts are kept: "1920," gives "1920" and "", and an empty text gives one empty part.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end of the text closes the final part just
  // as a separator would.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

// The pair is columns first, then rows, in character cells; nothing is returned for a descriptor
// that is not a terminal, such as a pipe or a file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> terminal_size(int fd) {
  if (::isatty(fd) == 0) return std::nullopt;
  winsize ws{};
  // A console that reports no columns or rows has no usable size.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::pair<std::uint32_t, std::uint32_t>{ws.ws_col, ws.ws_row};
}

DisplaySize terminal_cells_to_pixels(std::uint32_t columns, std::uint32_t rows) {
  // Assumes cells of 16 by 30 pixels and never goes below 800x600: 80 columns by 24 rows give
  // 1280x720, while 40 by 10 would be 640x300 and becomes 800x600. The 64-bit products keep the
  // multiplication from wrapping; the 16-bit counts that terminal_size supplies also fit the
  // narrowing back.
  const std::uint64_t w = std::uint64_t{columns} * 16, h = std::uint64_t{rows} * 30;
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(w, 800)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(h, 600))};
}

// DISPLAY is looked at first, so a session with both variables set gets a size. With Wayland alone
// the result is empty, as it is when neither variable is set; only the log tells the two apart.
std::optional<ScreenSize> query_display_dimensions() {
  if (env::is_set("DISPLAY")) {
    const auto size = get_display_dimensions_pure_tessik().value_or(DisplaySize{1920, 1080});
    log::debug(kScreenTarget, "Display dimensions from pure Tessik detection: {}x{}", size.first, size.second);
    return ScreenSize{size.first, size.second};
  }
  if (env::is_set("WAYLAND_DISPLAY")) {
    log::debug(kScreenTarget, "Wayland detected - dimensions will be determined at window creation");
  }
  return std::nullopt;
}

// Expects the "width,height" form, so "1920,1080" with a trailing newline gives 1920 and 1080.
// Only the whole text is trimmed, not each part: "1920, 1080" fails on the height because of the
// space. Parts after the second are ignored.
UiResult<ScreenSize> parse_virtual_size_content(std::string_view content) {
  const std::string_view trimmed = env::trim(content);
  const auto parts = split_any(trimmed, ",");
  if (parts.size() < 2) return UiError(SensorError(SensorError::Kind::UnexpectedSysfsFormat, {std::string(trimmed)}));
  const auto width = parse_decimal<std::uint64_t>(parts[0]);
  if (const auto* err = std::get_if<std::string>(&width))
    return UiError(SensorError(SensorError::Kind::InvalidFramebufferWidth, {std::string(parts[0]), *err}));
  const auto height = parse_decimal<std::uint64_t>(parts[1]);
  if (const auto* err = std::get_if<std::string>(&height))
    return UiError(SensorError(SensorError::Kind::InvalidFramebufferHeight, {std::string(parts[1]), *err}));
  return ScreenSize{std::get<std::uint64_t>(width), std::get<std::uint64_t>(height)};
}

UiResult<ScreenSize> query_framebuffer_dimensions(const std::filesystem::path& device,
                                                  const std::filesystem::path& root) {
  // Only the last path component counts, so "/dev/fb1" leads to the fb1 entry in sysfs; a path
  // without one, or with one that is not valid UTF-8, falls back to fb0.
  std::string name = device.filename().string();
  if (name.empty() || !env::is_valid_utf8(name)) name = "fb0";
  const std::string sysfs = "/sys/class/graphics/" + name + "/virtual_size";
  // The leading slash has to go before joining, since appending an absolute path would replace
  // `root` altogether. Error messages keep the plain sysfs path, without `root`.
  const auto file = root / std::filesystem::path(sysfs).relative_path();
  std::string text;
  core::detail::TextFileError error;
  if (!core::detail::read_text_file(file, text, error, 4096)) {
    return UiError(SensorError(SensorError::Kind::FramebufferSysfsRead,
                               {sysfs, desktop::IoError{error.code, error.refusal == core::detail::TextFileError::Refusal::None ? std::string() : error.text}}));
  }
  auto parsed = parse_virtual_size_content(text);
  // A parse error is wrapped with the sysfs path, because the parser sees only the text and cannot
  // say which file it came from.
  if (auto* err = std::get_if<UiError>(&parsed))
    return UiError(SensorError(SensorError::Kind::FramebufferParse, {err->display(), sysfs}));
  return std::get<ScreenSize>(parsed);
}

// Takes the first source that answers: the configured window size, RESOLUTION, a Wayland or X11
// session (1920x1080 assumed for both), the terminal on standard output, then the fallback. Each
// path returns a size, so the callers' value_or defaults are not reached.
std::optional<DisplaySize> get_display_dimensions_pure_tessik() {
  log::info(kPureTarget, "🖥️  Detecting display dimensions (pure Tessik)...");
  const auto configured = core::constants::display::default_window_size();
  // A configured size equal to 1920x1080 cannot be told from the default, so it does not end the
  // search and RESOLUTION can still override it.
  if (configured != DisplaySize{1920, 1080}) {
    log::info(kPureTarget, "✅ Display dimensions from env: {}x{}", configured.first, configured.second);
    return configured;
  }
  if (const auto resolution = env::var("RESOLUTION")) {
    const auto parts = split_any(*resolution, "xX*");
    // Exactly two numbers are required: "1280x720" and "1280*720" are accepted, while
    // "1280x720x24" splits into three parts. A value that does not fit is passed over without an
    // error and the next source is tried.
    if (parts.size() == 2) {
      const auto w = parse_decimal<std::uint32_t>(parts[0]);
      const auto h = parse_decimal<std::uint32_t>(parts[1]);
      if (std::holds_alternative<std::uint32_t>(w) && std::holds_alternative<std::uint32_t>(h)) {
        const DisplaySize size{std::get<std::uint32_t>(w), std::get<std::uint32_t>(h)};
        log::info(kPureTarget, "✅ Display dimensions from RESOLUTION env: {}x{}", size.first, size.second);
        return size;
      }
    }
  }
  if (env::is_set("WAYLAND_DISPLAY")) {
    log::debug(kPureTarget, "Wayland session detected - using default {}x{}", 1920, 1080);
    return DisplaySize{1920, 1080};
  }
  if (const auto display = env::var("DISPLAY")) {
    log::debug(kPureTarget, "X11 session detected (DISPLAY={})", *display);
    return DisplaySize{1920, 1080};
  }
  if (const auto cells = terminal_size(STDOUT_FILENO)) {
    const auto size = terminal_cells_to_pixels(cells->first, cells->second);
    log::debug(kPureTarget, "Terminal dimensions: {}x{} chars → {}x{} pixels", cells->first, cells->second,
               size.first, size.second);
    return size;
  }
  log::warn(kPureTarget, "Could not detect display dimensions, using fallback {}x{}", 1920, 1080);
  return DisplaySize{1920, 1080};
}

// The list holds a single entry whatever is attached, sized by the same search as above; monitors
// are not enumerated.
std::vector<MonitorInfo> get_all_monitors() {
  const auto size = get_display_dimensions_pure_tessik().value_or(DisplaySize{1920, 1080});
  log::info(kPureTarget, "📊 Detected 1 monitor (pure Tessik)");
  return {MonitorInfo{"Primary Display", size.first, size.second, 1.0, true}};
}

bool served_by_xvfb(std::string_view display, const std::filesystem::path& root) {
  // Only a local display has a socket to look up.
  if (!display.starts_with(':')) return false;
  // Cuts off the screen suffix: in ":99.0" the dot is at index 3, so two characters are taken and
  // "99" remains. The digit check that follows keeps other text out of the socket path.
  std::string_view number = display.substr(1, display.find('.') == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : display.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string socket = "/tmp/.X11-unix/X" + std::string(number);
  // The socket's inodes (the file and its abstract twin) from the kernel's table.
  std::vector<std::string> inodes;
  {
    std::ifstream table(root / "proc/net/unix");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string num, refs, proto, flags, type, state, inode, path;
      // The path is the eighth column and is absent for unnamed sockets, so the failed extraction
      // skips those rows.
      if (!(fields >> num >> refs >> proto >> flags >> type >> state >> inode >> path)) continue;
      // Stored in the form that /proc/<pid>/fd links use, such as "socket:[4242]", so link targets
      // can be compared as plain strings below.
      if (path == socket || path == "@" + socket) inodes.push_back("socket:[" + inode + "]");
    }
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  // Finds the owner of the socket: a process whose name is exactly "Xvfb" and that has one of the
  // collected inodes open. The name alone would not do, as such a server may be running for a
  // different display.
  for (const auto& proc : std::filesystem::directory_iterator(root / "proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm_file(proc.path() / "comm");
    std::string comm;
    if (!std::getline(comm_file, comm) || comm != "Xvfb") continue;
    std::error_code fd_ec;
    // A descriptor directory that cannot be opened gives an empty loop, so that process counts as
    // no match; false therefore means not proven rather than disproven.
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
      if (!link_ec && std::find(inodes.begin(), inodes.end(), target.string()) != inodes.end()) return true;
    }
  }
  return false;
}

// The cheap tests on DISPLAY's text come before the walk through /proc. HEADLESS and CI are
// consulted only when DISPLAY has not settled the matter, and being set is enough, whatever their
// value.
bool is_virtual_display(const std::filesystem::path& root) {
  if (const auto display = env::var("DISPLAY")) {
    if (display->starts_with(":99") || display->find("xvfb") != std::string::npos) {
      log::debug(kPureTarget, "Virtual display detected via DISPLAY={}", *display);
      return true;
    }
    // A virtual server on any number: what serves the display, not how it is numbered.
    if (served_by_xvfb(*display, root)) {
      log::debug(kPureTarget, "Virtual display detected: DISPLAY={} is served by Xvfb", *display);
      return true;
    }
  }
  if (env::is_set("HEADLESS") || env::is_set("CI")) {
    log::debug(kPureTarget, "Headless environment detected via env vars");
    return true;
  }
  std::error_code ec;
  (void)std::filesystem::status(root / "dev/fb0", ec);
  if (!ec) return false;
  log::debug(kPureTarget, "No /dev/fb0 - possibly virtual display");
  return false;
}

}  // namespace orvane::ui::display
