// The display backends and their manager.

#include "orvane/parked/display/backends.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/display.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::ui::display {

namespace log = core::log;
namespace env = core::env;
using desktop::DisplayError;
using desktop::IoError;
using desktop::UiError;

namespace {

constexpr std::string_view kTarget = "orvane_ui::display::backends";

IoError io_error(int err) { return IoError{std::error_code(err, std::generic_category()), {}}; }

// Sizes are checked before anything is allocated: 16,384 squared is the most we take.
std::optional<UiError> check_dimensions(std::uint32_t width, std::uint32_t height) {
  // The bound itself is allowed. Zero passes as well and gives an empty buffer, which only an
  // empty frame matches.
  if (width <= kMaxDimension && height <= kMaxDimension) return std::nullopt;
  return UiError(DisplayError(DisplayError::Kind::InvalidBufferSize,
                              {std::string("at most ") + std::to_string(kMaxDimension) + "x" + std::to_string(kMaxDimension),
                               std::to_string(width) + "x" + std::to_string(height)}));
}

// Widening the first factor makes the whole product 64-bit. A 1920x1080 frame takes 8,294,400
// bytes, four per pixel.
std::uint64_t byte_count(std::uint32_t width, std::uint32_t height) { return std::uint64_t{width} * height * 4; }

// The size must match exactly. Both present methods copy the frame into a buffer of width x height
// x 4 bytes without a further check, so a longer frame let through here would write past its end.
Status check_frame(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t want = byte_count(width, height);
  if (rgba.size() == want) return std::nullopt;
  return UiError(DisplayError(DisplayError::Kind::InvalidBufferSizeDetailed,
                              {std::to_string(want), std::to_string(width), std::to_string(height), std::to_string(rgba.size())}));
}

// Tries the port on IPv4 loopback with a socket of its own and closes it again, so that the sender
// can take the port afterwards. The answer holds for that moment only; the sender's own start has
// the last word.
bool port_bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As the sender's own listener has it: a port whose last connections linger in TIME_WAIT is free.
  const int on = 1;
  const bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Says whether a sender is worth starting: its enable variable must be set and its port free. The
// port variable is read only once the sender is enabled, and `fallback` stands in when it yields
// no number.
bool check_port(const char* enable, const char* port_var, std::uint16_t fallback, std::string_view label) {
  if (!env::is_set(enable)) return false;
  const std::uint16_t port = env::number<std::uint16_t>(port_var).value_or(fallback);
  if (port_bindable(port)) {
    log::info(kTarget, "✅ {} backend available (port {} bindable)", label, port);
    return true;
  }
  log::warn(kTarget, "{} port {} already in use", label, port);
  return false;
}

}  // namespace

// ---- external ----

DisplayServer ExternalDisplay::detect_display_server() {
  // Wayland is asked first because a Wayland session that also runs X programs commonly sets both
  // variables. Only the environment is read; no connection to a server is made.
  if (env::is_set("WAYLAND_DISPLAY")) {
    log::info(kTarget, "Detected Wayland display server");
    return DisplayServer::Wayland;
  }
  if (env::is_set("DISPLAY")) {
    log::info(kTarget, "Detected X11 display server");
    return DisplayServer::X11;
  }
  return DisplayServer::Unknown;
}

// Detects afresh rather than reading `server`, because the manager asks this before init has
// stored anything.
bool ExternalDisplay::is_available() const { return detect_display_server() != DisplayServer::Unknown; }

Status ExternalDisplay::init() {
  // Kept for present and backend_name, which read `server` and do not detect again.
  server = detect_display_server();
  if (server == DisplayServer::Unknown) return UiError(DisplayError(DisplayError::Kind::NoExternalDisplayServer));
  return std::nullopt;
}

Status ExternalDisplay::present(std::span<const std::uint8_t>) {
  if (server == DisplayServer::Unknown) return UiError(DisplayError(DisplayError::Kind::NoExternalDisplayServer));
  return std::nullopt;
}

// ---- frame buffer ----

FramebufferDisplay::FramebufferDisplay(FramebufferDisplay&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)), width_(o.width_), height_(o.height_) {}

// The descriptor held so far is closed before the other one is taken over, or it would leak.
// Leaving -1 in the source keeps its destructor from closing a descriptor that now belongs here;
// the move constructor does the same.
FramebufferDisplay& FramebufferDisplay::operator=(FramebufferDisplay&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
    width_ = o.width_;
    height_ = o.height_;
  }
  return *this;
}

FramebufferDisplay::~FramebufferDisplay() {
  if (fd_ >= 0) ::close(fd_);
}

std::variant<FramebufferDisplay, UiError> FramebufferDisplay::with_dimensions(std::uint32_t width, std::uint32_t height,
                                                                              std::filesystem::path device) {
  // Comes before the allocation, so an oversized request is refused without reserving memory for
  // it.
  if (auto err = check_dimensions(width, height)) return *err;
  FramebufferDisplay d;
  d.path_ = std::move(device);
  d.width_ = width;
  d.height_ = height;
  // Sized once here; present relies on the buffer matching width_ and height_.
  d.buffer_.assign(byte_count(width, height), 0);
  return d;
}

// Opens the new descriptor before closing the old one, so a failed reopen leaves the display with
// the descriptor it had. present returns an error until this has succeeded.
Status FramebufferDisplay::open_framebuffer() {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return UiError(DisplayError(DisplayError::Kind::FramebufferOpen, {io_error(errno)}));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return std::nullopt;
}

// A probe that keeps nothing open. Using stat and then open lets the log tell a path that cannot
// be found from one that is there but refuses access. O_NONBLOCK keeps the open from hanging on a
// path such as a FIFO.
bool FramebufferDisplay::check_framebuffer() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    log::warn(kTarget, "{} does not exist", path_.string());
    return false;
  }
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    log::warn(kTarget, "{} exists but not accessible: {}", path_.string(), io_error(errno).display());
    return false;
  }
  ::close(fd);
  log::info(kTarget, "{} is accessible", path_.string());
  return true;
}

std::pair<std::uint32_t, std::uint32_t> FramebufferDisplay::get_framebuffer_info() const {
  if (fd_ >= 0) log::debug(kTarget, "📺 Framebuffer device: {} (using configured dimensions)", path_.string());
  return {width_, height_};
}

Status FramebufferDisplay::present(std::span<const std::uint8_t> rgba) {
  if (fd_ < 0) return UiError(DisplayError(DisplayError::Kind::FramebufferNotInitialized));
  if (auto err = check_frame(rgba, width_, height_)) return err;
  std::copy(rgba.begin(), rgba.end(), buffer_.begin());
  // pwrite below carries its own offset and ignores the file position, so what this call adds is a
  // distinct error for a device that cannot seek.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return UiError(DisplayError(DisplayError::Kind::FramebufferSeek, {io_error(errno)}));
  std::size_t done = 0;
  while (done < buffer_.size()) {
    // One call may write only part of the frame. If the first takes 4,194,304 of 8,294,400 bytes,
    // the next starts at that offset with 4,100,096 left; an interrupted call is simply repeated.
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A device smaller than the frame ends the write early: that frame did not fit.
    if (n <= 0) return UiError(DisplayError(DisplayError::Kind::FramebufferWrite, {io_error(n < 0 ? errno : ENOSPC)}));
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

Status FramebufferDisplay::shutdown() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the device as closed, so that a second shutdown or the destructor does not close a
  // number the system may have given to another file.
  fd_ = -1;
  return std::nullopt;
}

// ---- software ----

SoftwareDisplay::SoftwareDisplay() {
  const auto [w, h] = core::constants::display::default_window_size();
  // A Status is empty on success, so `!` here means that the size was accepted.
  if (!set_dimensions(w, h)) return;
  (void)set_dimensions(1920, 1080);  // a configured size beyond the bound
}

std::variant<SoftwareDisplay, UiError> SoftwareDisplay::with_dimensions(std::uint32_t width, std::uint32_t height) {
  if (auto err = check_dimensions(width, height)) return *err;
  // The default constructor has already allocated a buffer of the configured size; the call below
  // resizes it and cannot be refused, as the same check has just passed.
  SoftwareDisplay d;
  (void)d.set_dimensions(width, height);
  return d;
}

// A refused size changes nothing. An accepted one sets width, height and buffer together, because
// check_frame and send_frame depend on their agreement. Old bytes stay in the buffer until the
// next frame; only added ones are zeroed.
Status SoftwareDisplay::set_dimensions(std::uint32_t width, std::uint32_t height) {
  if (auto err = check_dimensions(width, height)) return err;
  width_ = width;
  height_ = height;
  buffer_.resize(byte_count(width, height), 0);
  return std::nullopt;
}

// The variable names and fallback ports here and in check_vnc repeat those of websocket_from_env
// and vnc_from_env. Change them together, or the port probed is not the port served.
bool SoftwareDisplay::check_websocket() { return check_port("WEBSOCKET_ENABLE", "WEBSOCKET_PORT", 8765, "WebSocket"); }
bool SoftwareDisplay::check_vnc() { return check_port("VNC_ENABLE", "VNC_PORT", 5900, "VNC"); }

// Starts at most one sender, WebSocket before VNC, and reports success whatever happens. With both
// enabled but no WebSocket token set, the WebSocket start fails and VNC gets its turn.
Status SoftwareDisplay::init() {
  // A sender's failure leaves the next one, and at last memory: the frames are still kept.
  if (check_websocket() && !start_sender(FrameSender::Kind::WebSocket, SenderSettings::websocket_from_env()))
    return std::nullopt;
  if (check_vnc() && !start_sender(FrameSender::Kind::Vnc, SenderSettings::vnc_from_env())) return std::nullopt;
  mode = SoftwareMode::Memory;
  return std::nullopt;
}

Status SoftwareDisplay::start_sender(FrameSender::Kind kind, SenderSettings settings) {
  if (!executor_) {
    log::warn(kTarget, "⚠️ No runtime for the display's frame sender: frames stay in memory");
    return UiError(DisplayError(DisplayError::Kind::InitFailed));
  }
  // An earlier sender is stopped first, since it may still hold the port the new one needs.
  if (sender_) (void)shutdown();
  std::string error;
  sender_ = FrameSender::start(kind, *executor_, std::move(settings), error);
  if (!sender_) {
    log::warn(kTarget, "⚠️ {}", error);
    mode = SoftwareMode::Memory;
    return UiError(DisplayError(DisplayError::Kind::InitFailed));
  }
  // Set only once the sender exists, because send_frame sends only when sender_ and mode agree.
  mode = kind == FrameSender::Kind::WebSocket ? SoftwareMode::WebSocket : SoftwareMode::Vnc;
  return std::nullopt;
}

Status SoftwareDisplay::present(std::span<const std::uint8_t> rgba) {
  if (auto err = check_frame(rgba, width_, height_)) return err;
  // The buffer is filled in every mode, and send_frame takes its copy from here, so this must come
  // before sending.
  std::copy(rgba.begin(), rgba.end(), buffer_.begin());
  if (mode == SoftwareMode::WebSocket) send_websocket_frame();
  else if (mode == SoftwareMode::Vnc) send_vnc_frame();
  return std::nullopt;
}

Status SoftwareDisplay::shutdown() {
  // mode keeps its value after this. A later present therefore still reaches send_frame, which
  // returns at the empty sender_.
  if (sender_) sender_->stop();
  sender_.reset();
  return std::nullopt;
}

void SoftwareDisplay::send_frame(FrameSender::Kind kind) {
  if (!sender_ || mode != (kind == FrameSender::Kind::WebSocket ? SoftwareMode::WebSocket : SoftwareMode::Vnc)) return;
  auto frame = std::make_shared<Frame>();
  frame->width = width_;
  frame->height = height_;
  // A full copy per frame: viewers' queues go on holding the frame after this returns, while the
  // next present overwrites buffer_.
  frame->rgba = buffer_;
  sender_->send(std::move(frame));
}

void SoftwareDisplay::send_vnc_frame() { send_frame(FrameSender::Kind::Vnc); }
void SoftwareDisplay::send_websocket_frame() { send_frame(FrameSender::Kind::WebSocket); }

// ---- manager ----

std::string backend_name(const SoftwareDisplay& display) {
  switch (display.mode) {
    case SoftwareMode::Vnc: return "Software Rendering (VNC)";
    case SoftwareMode::WebSocket: return "Software Rendering (WebSocket)";
    case SoftwareMode::Memory: break;
  }
  return "Software Rendering (Memory)";
}

std::string backend_name(const BackendEntry& entry) {
  if (const auto* s = std::get_if<SoftwareDisplay>(&entry)) return backend_name(*s);
  if (std::holds_alternative<FramebufferDisplay>(entry)) return "Framebuffer Direct (/dev/fb0)";
  // std::get throws if the entry holds another type, so a new kind of backend needs its own branch
  // above.
  switch (std::get<ExternalDisplay>(entry).server) {
    case DisplayServer::X11: return "External Display (X11)";
    case DisplayServer::Wayland: return "External Display (Wayland)";
    case DisplayServer::Windows: return "External Display (Windows)";
    case DisplayServer::MacOs: return "External Display (macOS)";
    case DisplayServer::Unknown: break;
  }
  return "External Display (Unknown)";
}

// Both sized backends are built before the manager, so a refused size returns an error without a
// half-filled list.
std::variant<DisplayManager, UiError> DisplayManager::standard(std::uint32_t width, std::uint32_t height) {
  auto fb = FramebufferDisplay::with_dimensions(width, height);
  if (auto* e = std::get_if<UiError>(&fb)) return *e;
  auto sw = SoftwareDisplay::with_dimensions(width, height);
  if (auto* e = std::get_if<UiError>(&sw)) return *e;
  DisplayManager m;
  m.backends.emplace_back(ExternalDisplay{});
  m.backends.emplace_back(std::move(std::get<FramebufferDisplay>(fb)));
  m.backends.emplace_back(std::move(std::get<SoftwareDisplay>(sw)));
  return m;
}

std::optional<std::string> DisplayManager::active_backend_name() const {
  if (!active || *active >= backends.size()) return std::nullopt;
  return backend_name(backends[*active]);
}

// Gives indexes rather than entries, since `active` is an index into backends. For software,
// external, frame buffer, external the result is 1, 3, 2, 0.
std::vector<std::size_t> DisplayManager::by_priority() const {
  // External, then frame buffer, then software; entries of one kind keep their order.
  const auto rank = [](const BackendEntry& e) {
    return std::holds_alternative<ExternalDisplay>(e) ? 0 : std::holds_alternative<FramebufferDisplay>(e) ? 1 : 2;
  };
  std::vector<std::size_t> order(backends.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(backends[a]) < rank(backends[b]); });
  return order;
}

Status DisplayManager::init(boost::asio::any_io_executor executor) {
  // Must come before the choice of a backend: start_sender refuses to work without an executor,
  // and the software display would fall back to memory.
  for (auto& b : backends)
    if (auto* s = std::get_if<SoftwareDisplay>(&b)) s->serve_on(executor);
  return init_best_backend();
}

std::variant<DisplayManager, UiError> init_display(boost::asio::any_io_executor executor, std::uint32_t width,
                                                   std::uint32_t height) {
  auto m = DisplayManager::standard(width, height);
  if (auto* e = std::get_if<UiError>(&m)) return *e;
  auto& manager = std::get<DisplayManager>(m);
  if (auto err = manager.init(std::move(executor))) return *err;
  return m;
}

// Takes the first backend in priority order that is both available and initialised. A failed init
// is logged and the next one tried; `active` is set only after an init has succeeded.
Status DisplayManager::init_best_backend() {
  if (backends.empty()) return UiError(DisplayError(DisplayError::Kind::NoBackendsAvailable));
  for (std::size_t i : by_priority()) {
    auto& b = backends[i];
    if (!std::visit([](auto& x) { return x.is_available(); }, b)) continue;
    if (auto err = std::visit([](auto& x) { return x.init(); }, b)) {
      log::warn(kTarget, "Failed to initialize {}: {}", backend_name(b), err->display());
      continue;
    }
    active = i;
    log::info(kTarget, "✅ Display backend: {}", backend_name(b));
    if (!std::holds_alternative<SoftwareDisplay>(b)) {
      // Asked for, yet not started: say so rather than leave a viewer guessing.
      for (const char* name : {"WEBSOCKET_ENABLE", "VNC_ENABLE"})
        if (env::is_set(name))
          log::warn(kTarget, "⚠️ {} is set, but its frame sender did not start: {} is in use", name, backend_name(b));
    }
    return std::nullopt;
  }
  return UiError(DisplayError(DisplayError::Kind::InitFailed));
}

Status DisplayManager::present(std::span<const std::uint8_t> rgba) {
  if (!active || *active >= backends.size()) return UiError(DisplayError(DisplayError::Kind::NoActiveBackend));
  return std::visit([&](auto& x) { return x.present(rgba); }, backends[*active]);
}

// Moves down the priority order from the active backend and does not retry those above it. The old
// backend is shut down and `active` cleared first, so when no other one starts, present reports
// that there is no active backend.
Status DisplayManager::fallback() {
  if (!active || *active >= backends.size()) return UiError(DisplayError(DisplayError::Kind::NoActiveBackendToFallback));
  const auto order = by_priority();
  auto pos = std::find(order.begin(), order.end(), *active);
  (void)std::visit([](auto& x) { return x.shutdown(); }, backends[*active]);
  const std::size_t from = *active;
  active.reset();
  // pos cannot be the end here: the order holds every index of backends, and *active was checked
  // against its size.
  for (auto it = pos + 1; it != order.end(); ++it) {
    auto& b = backends[*it];
    if (!std::visit([](auto& x) { return x.is_available(); }, b)) continue;
    if (std::visit([](auto& x) { return x.init(); }, b)) continue;
    active = *it;
    log::warn(kTarget, "🔄 Display fell back from {} to {}", backend_name(backends[from]), backend_name(b));
    return std::nullopt;
  }
  return UiError(DisplayError(DisplayError::Kind::NoFallbackBackend));
}

Status DisplayManager::shutdown() {
  // Errors are dropped, and clearing `active` makes a second call do nothing.
  if (active && *active < backends.size()) (void)std::visit([](auto& x) { return x.shutdown(); }, backends[*active]);
  active.reset();
  return std::nullopt;
}

}  // namespace orvane::ui::display
