// The VNC frame sender: RFB 3.8, answering 3.3 and 3.7 viewers in their own version, with VNC
// authentication and raw rectangles only. Each viewer
// runs on a strand of its own; it gets a frame when it asks for one, so it holds one frame at
// most, and a write that does not finish in time drops it.

#include "auth_throttle.hpp"
#include "frame_hub.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <sys/socket.h>

#include <array>
#include <bit>
#include <cerrno>
#include <atomic>
#include <condition_variable>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"

namespace orvane::ui::display::detail {

namespace net = boost::asio;
namespace log = core::log;
using net::ip::tcp;

namespace {

// Serves display frames to VNC viewers over TCP, behind a password. The accept loop gives each
// connection a coroutine on its own strand; this does the handshake, joins the frame hub, waits
// for a first frame, tells the viewer its size and then runs a message reader beside an update
// writer. Reader and writer meet in the pending request and the pixel format, while the hub's
// queue brings the frames. Password tries from separate strands share one throttle under a mutex.
// Stopping closes the listener and the sockets, then blocks until every counted task has ended.
constexpr std::string_view kTarget = "orvane_ui::display::vnc";
constexpr std::string_view kVersion = "RFB 003.008\n";

// The versions a viewer may answer with; they differ only in the security handshake.
enum class Rfb : std::uint8_t { V33, V37, V38 };

// Compares all 12 bytes, newline included; any other version, such as 3.5, gives nullopt and the
// handshake ends.
std::optional<Rfb> viewer_version(std::string_view line) {
  if (line == "RFB 003.003\n") return Rfb::V33;
  if (line == "RFB 003.007\n") return Rfb::V37;
  if (line == kVersion) return Rfb::V38;
  return std::nullopt;
}
constexpr std::uint8_t kVncAuth = 2;
// Bound on a length the viewer chooses, checked before a buffer of that size is made: 1,048,576
// bytes.
constexpr std::uint32_t kMaxCutText = 1u << 20;

// The defaults describe the frame's own bytes: red at shift 0 is the first byte of a little-endian
// pixel, then green, then blue. That lets put_pixels copy rows unchanged.
struct PixelFormat {
  std::uint8_t bpp = 32, depth = 24, big_endian = 0, true_colour = 1;
  std::uint16_t red_max = 255, green_max = 255, blue_max = 255;
  std::uint8_t red_shift = 0, green_shift = 8, blue_shift = 16;
  // Each channel's largest value, shifted, within the pixel's 32 bits.
  bool fits() const {
    // A maximum of 255 is 8 bits wide, so shift 24 gives 32 and passes, while 25 gives 33 and
    // fails. The separate shift < 32 test matters for a maximum of 0, whose width is 0: the sum
    // would let shift 32 through, and shifting a 32-bit value that far is undefined.
    const auto fits_one = [](std::uint16_t max, std::uint8_t shift) { return shift < 32 && std::bit_width(max) + shift <= 32; };
    return fits_one(red_max, red_shift) && fits_one(green_max, green_shift) && fits_one(blue_max, blue_shift);
  }
  // Depth is left out because it does not change where the channels lie in the pixel.
  bool is_default() const {
    return bpp == 32 && true_colour && !big_endian && red_max == 255 && green_max == 255 && blue_max == 255 &&
           red_shift == 0 && green_shift == 8 && blue_shift == 16;
  }
};

// RFB numbers travel high byte first: 640 is 0x0280 and goes out as 02 80. Shifting gives this
// order on any host.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get32(const std::uint8_t* p) { return std::uint32_t{get16(p)} << 16 | get16(p + 2); }

// Needs 13 readable bytes at p and checks none of the values; the caller must test them before
// put_pixels uses the result.
PixelFormat read_format(const std::uint8_t* p) {
  PixelFormat f;
  f.bpp = p[0];
  f.depth = p[1];
  f.big_endian = p[2];
  f.true_colour = p[3];
  f.red_max = get16(p + 4);
  f.green_max = get16(p + 6);
  f.blue_max = get16(p + 8);
  f.red_shift = p[10];
  f.green_shift = p[11];
  f.blue_shift = p[12];
  return f;
}

void put_format(std::string& out, const PixelFormat& f) {
  out += static_cast<char>(f.bpp);
  out += static_cast<char>(f.depth);
  out += static_cast<char>(f.big_endian);
  out += static_cast<char>(f.true_colour);
  put16(out, f.red_max);
  put16(out, f.green_max);
  put16(out, f.blue_max);
  out += static_cast<char>(f.red_shift);
  out += static_cast<char>(f.green_shift);
  out += static_cast<char>(f.blue_shift);
  // Three padding bytes bring the 13 bytes of fields to the 16 the protocol sets for a pixel
  // format.
  out.append(3, '\0');
}

// VNC authentication: the challenge encrypted with DES under the password (8 bytes, zero padded,
// each byte's bits reversed). Triple DES with three equal keys is single DES.
std::array<std::uint8_t, 16> vnc_response(const std::array<std::uint8_t, 16>& challenge, std::string_view password) {
  std::array<std::uint8_t, 24> key{};
  // Characters after the eighth have no effect on the key; a shorter password leaves zeros behind
  // it.
  for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
    std::uint8_t b = static_cast<std::uint8_t>(password[i]), r = 0;
    // Bit 0 moves to bit 7 and so on: 'a' is 0x61, or 01100001, and becomes 10000110, or 0x86.
    for (int bit = 0; bit < 8; ++bit) r |= static_cast<std::uint8_t>(((b >> bit) & 1) << (7 - bit));
    key[i] = key[i + 8] = key[i + 16] = r;
  }
  std::array<std::uint8_t, 16> out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The challenge is exactly two 8-byte DES blocks, so the output fills out with no padding block.
  // The && chain stops at the first failed step, a null context included.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &len, challenge.data(), static_cast<int>(challenge.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // A plain fill of a buffer that is not read again may be optimised away; sodium_memzero is not.
  sodium_memzero(key.data(), key.size());
  if (!ok) out.fill(0);  // matches no answer a viewer can give but by chance
  return out;
}

// The rectangle's pixels in the viewer's format (32 bits per pixel, true colour).
void put_pixels(std::string& out, const Frame& f, const PixelFormat& pf, std::uint16_t x, std::uint16_t y,
                std::uint16_t w, std::uint16_t h) {
  // Does no bounds check: the rectangle must already be clipped to the frame, as send_updates
  // does.
  out.reserve(out.size() + std::size_t{w} * h * 4);
  // Counted in 32 bits, since y + h could pass 65535 and wrap a 16-bit counter.
  for (std::uint32_t row = y; row < std::uint32_t{y} + h; ++row) {
    // Four bytes per pixel, rows without gaps: in a frame 100 wide, row 2 and x 10 start at (200 +
    // 10) * 4 = 840.
    const std::uint8_t* p = f.rgba.data() + (std::size_t{row} * f.width + x) * 4;
    if (pf.is_default()) {
      out.append(reinterpret_cast<const char*>(p), std::size_t{w} * 4);
      continue;
    }
    for (std::uint16_t i = 0; i < w; ++i, p += 4) {
      // Scales 0..255 to 0..max, rounding down: 200 with a maximum of 31 gives 6200 / 255 = 24,
      // and 255 gives 31. The largest product, 255 * 65535, still fits 32 bits. The frame's fourth
      // byte is not sent.
      const std::uint32_t v = (std::uint32_t{p[0]} * pf.red_max / 255) << pf.red_shift |
                              (std::uint32_t{p[1]} * pf.green_max / 255) << pf.green_shift |
                              (std::uint32_t{p[2]} * pf.blue_max / 255) << pf.blue_shift;
      if (pf.big_endian) {
        put32(out, v);
      } else {
        for (int b = 0; b < 4; ++b) out += static_cast<char>(v >> (8 * b));
      }
    }
  }
}

class VncSender;

// Must be owned by a shared_ptr, because run() and the timer handlers take shared_from_this(). Its
// coroutines start on the socket's strand, which stands in for a lock on the members.
class VncViewer : public std::enable_shared_from_this<VncViewer> {
 public:
  VncViewer(tcp::socket socket, VncSender& owner);
  net::awaitable<void> run();

 private:
  net::awaitable<bool> read(void* p, std::size_t n, bool deadline);
  net::awaitable<bool> write(std::string bytes);
  net::awaitable<bool> handshake();
  /// False when the sender stops first.
  net::awaitable<bool> wait_until(net::steady_timer::time_point at);
  bool peer_gone();
  net::awaitable<void> read_messages(std::stop_token stop);
  net::awaitable<void> send_updates(std::stop_token stop);

  tcp::socket socket_;
  // One timer serves writes and timed reads, and setting it again cancels the wait before. A timed
  // read must therefore not run beside a write, which is why read_messages asks for no deadline.
  net::steady_timer deadline_;
  net::steady_timer request_;  // woken when a viewer's update request arrives
  VncSender& owner_;
  std::shared_ptr<ViewerQueue> queue_;
  // Kept after sending, so a full request can be answered again when no newer frame has come.
  std::shared_ptr<const Frame> current_;
  std::uint32_t width_ = 0, height_ = 0;  // as told to the viewer
  PixelFormat format_;
  struct Request {
    bool incremental;
    std::uint16_t x, y, w, h;
  };
  // Holds the latest request only: one that arrives before the last was taken replaces it.
  std::optional<Request> pending_;
  bool failed_ = false;
};

// Viewers keep a plain reference to the sender, so it must outlive their coroutines; stop(), also
// called by the destructor, sees to that by waiting for them.
class VncSender final : public FrameSender {
 public:
  VncSender(net::any_io_executor executor, SenderSettings settings)
      : executor_(executor), settings_(std::move(settings)), hub_(settings_.max_viewers), acceptor_(strand_) {
    // A bad address or a port in use throws from these calls, before any task is started, and
    // start_vnc_sender turns the exception into an error text.
    const tcp::endpoint at(net::ip::make_address(settings_.bind_host), settings_.port);
    acceptor_.open(at.protocol());
    // Lets a restarted program bind again while connections of the last run linger in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    // Asked of the socket because port 0 in the settings lets the system choose one.
    port_ = acceptor_.local_endpoint().port();
    // Counted before the spawn, so stop() cannot find zero tasks while one is about to begin. The
    // completion handler counts it down even if the coroutine throws.
    begin_task();
    net::co_spawn(strand_, accept_loop(), [this](std::exception_ptr) { end_task(); });
    begin_task();
    net::co_spawn(strand_, sweep_loop(), [this](std::exception_ptr) { end_task(); });
  }
  ~VncSender() override { stop(); }

  void send(std::shared_ptr<const Frame> frame) override { hub_.publish(std::move(frame)); }
  std::size_t viewers() const override { return hub_.viewers(); }
  std::uint16_t port() const override { return port_; }
  void stop() override {
    // Only the first call does the work; a later one returns at once and does not wait for the
    // tasks.
    if (stopped_.exchange(true)) return;
    stop_.request_stop();
    // The acceptor and both timers belong to strand_, while stop() may run on any thread, so they
    // are closed there.
    net::post(strand_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      pause_.cancel();
      sweep_.cancel();
    });
    hub_.close_all();
    {
      std::unique_lock lock(mutex_);
      // Blocks the calling thread, so the executor needs another thread to run on: the awaited
      // coroutines could not finish if this were its only one.
      idle_.wait(lock, [this] { return tasks_ == 0; });
    }
    std::lock_guard lock(throttle_mutex_);
    // With no task left no new try can come, so this reports the runs the sweep had not yet found
    // ended.
    report(throttle_.flush());
  }

  const SenderSettings& settings() const { return settings_; }
  AuthThrottle::Ticket admit_try(const std::string& peer) {
    std::lock_guard lock(throttle_mutex_);
    return throttle_.admit(peer, AuthThrottle::Clock::now());
  }
  /// The try's verdict; the hold of a wrong answer.
  AuthThrottle::Clock::duration tried(const AuthThrottle::Ticket& ticket, bool ok) {
    std::lock_guard lock(throttle_mutex_);
    if (!ok) return throttle_.failed(ticket, AuthThrottle::Clock::now());
    throttle_.succeeded(ticket, AuthThrottle::Clock::now());
    return {};
  }
  // Updates the caller's ticket in place; the handshake loop reads granted and check_at from it
  // again.
  void retry_try(AuthThrottle::Ticket& ticket) {
    std::lock_guard lock(throttle_mutex_);
    throttle_.retry(ticket, AuthThrottle::Clock::now());
  }
  FrameHub& hub() { return hub_; }
  std::stop_token stop_token() const { return stop_.get_token(); }
  void begin_task() {
    std::lock_guard lock(mutex_);
    ++tasks_;
  }
  void end_task() {
    std::lock_guard lock(mutex_);
    // Notified under the lock: stop() cannot leave its wait, and the sender be destroyed, while
    // notify_all is still running.
    if (--tasks_ == 0) idle_.notify_all();
  }

 private:
  static void report(const std::vector<AuthThrottle::Burst>& bursts) {
    for (const auto& b : bursts)
      log::warn(kTarget, "⚠️ VNC: {} failed password tries from {} (answers held up to {} ms)", b.failures, b.source,
                std::chrono::duration_cast<std::chrono::milliseconds>(b.longest_hold).count());
  }

  // Runs of failed tries are reported once they have been quiet long enough.
  net::awaitable<void> sweep_loop() {
    while (!stop_.stop_requested()) {
      // At least 100 ms apart, so a very short quiet setting does not turn the loop into a spin.
      sweep_.expires_after(std::max(settings_.auth.quiet, std::chrono::milliseconds(100)));
      boost::system::error_code ec;
      co_await sweep_.async_wait(net::redirect_error(net::use_awaitable, ec));
      // Taken after the wait and released at the end of each round, so the mutex is not held while
      // the coroutine is suspended.
      std::lock_guard lock(throttle_mutex_);
      report(throttle_.ended(AuthThrottle::Clock::now()));
    }
  }

  static bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == net::error::no_buffer_space || ec == net::error::no_memory;
  }

  net::awaitable<void> accept_loop() {
    // Out of descriptors the listener stays readable: retrying at once would spin.
    std::size_t starved = 0;
    const auto starved_report = [&] {
      // The exchange sets the count back to zero, so each run of failures is summed up once.
      if (starved) log::info(kTarget, "VNC display: {} accepts failed for want of descriptors", std::exchange(starved, 0));
    };
    while (!stop_.stop_requested()) {
      // A strand per connection, with the socket made on it, lets viewers run in parallel while
      // each one's handlers stay in sequence.
      auto strand = net::make_strand(executor_);
      tcp::socket socket(strand);
      boost::system::error_code ec;
      co_await acceptor_.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        // stop() closes the acceptor, which is how this loop learns to end; other errors concern
        // one connection and the loop goes on.
        if (!acceptor_.is_open()) break;
        if (out_of_descriptors(ec)) {
          // Only the first failure of a run warns; the rest are counted for starved_report.
          if (starved++ == 0)
            log::warn(kTarget, "⚠️ VNC display cannot accept viewers ({}): trying again every {} ms", ec.message(),
                      settings_.accept_pause.count());
          pause_.expires_after(std::max(settings_.accept_pause, std::chrono::milliseconds(1)));
          co_await pause_.async_wait(net::redirect_error(net::use_awaitable, ec));
        }
        continue;
      }
      starved_report();
      auto viewer = std::make_shared<VncViewer>(std::move(socket), *this);
      begin_task();
      // run() works through a plain this, so the handler's copy of the pointer keeps the viewer
      // alive until the coroutine is done.
      net::co_spawn(strand, viewer->run(), [this, viewer](std::exception_ptr) { end_task(); });
    }
    starved_report();
  }

  net::any_io_executor executor_;
  // The listener and the timers beside it, and the stop that closes them.
  net::strand<net::any_io_executor> strand_{executor_};
  // Declared before hub_ and throttle_, whose initialisers read it; in the same way strand_ must
  // come before the acceptor and the timers.
  SenderSettings settings_;
  FrameHub hub_;
  tcp::acceptor acceptor_;
  net::steady_timer pause_{strand_};
  net::steady_timer sweep_{strand_};
  std::mutex throttle_mutex_;
  AuthThrottle throttle_{settings_.auth};
  std::uint16_t port_ = 0;
  std::stop_source stop_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  // Guarded by mutex_; the accept loop, the sweep loop and each viewer count as one.
  std::size_t tasks_ = 0;
};

VncViewer::VncViewer(tcp::socket socket, VncSender& owner)
    : socket_(std::move(socket)), deadline_(socket_.get_executor()), request_(socket_.get_executor()), owner_(owner) {}

// Gives true only when all n bytes have arrived. On a timeout the handler closes the socket, which
// makes the pending read fail and so return false.
net::awaitable<bool> VncViewer::read(void* p, std::size_t n, bool deadline) {
  if (deadline) {
    deadline_.expires_after(owner_.settings().io_timeout);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // A cancelled wait arrives with an error set, so the socket is closed only when the time has
      // really run out.
      if (!ec) self->socket_.close(ec);
    });
  }
  boost::system::error_code ec;
  co_await net::async_read(socket_, net::buffer(p, n), net::redirect_error(net::use_awaitable, ec));
  if (deadline) deadline_.cancel();
  co_return !ec;
}

// Takes the bytes by value: they live in the coroutine's frame until the whole buffer is written.
// All writes have the deadline, so a viewer that stops reading cannot hold its coroutine for good.
net::awaitable<bool> VncViewer::write(std::string bytes) {
  deadline_.expires_after(owner_.settings().io_timeout);
  deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) {
      log::warn(kTarget, "VNC viewer too slow to take a frame: dropped");
      self->socket_.close(ec);
    }
  });
  boost::system::error_code ec;
  co_await net::async_write(socket_, net::buffer(bytes), net::redirect_error(net::use_awaitable, ec));
  deadline_.cancel();
  co_return !ec;
}

net::awaitable<bool> VncViewer::wait_until(net::steady_timer::time_point at) {
  if (at <= net::steady_timer::clock_type::now()) co_return true;
  // Shared with the stop callback, whose posted cancel may run after this coroutine has moved on.
  auto held = std::make_shared<net::steady_timer>(socket_.get_executor());
  held->expires_at(at);
  // The callback runs on the thread that requests the stop, so the cancel is posted to the timer's
  // strand. If the stop came earlier the callback runs right here, and the posted cancel still
  // comes after the wait below has begun.
  std::stop_callback end_hold(owner_.stop_token(), [held] { net::post(held->get_executor(), [held] { held->cancel(); }); });
  boost::system::error_code ignored;
  co_await held->async_wait(net::redirect_error(net::use_awaitable, ignored));
  co_return !owner_.stop_token().stop_requested();
}

bool VncViewer::peer_gone() {
  // The viewer says nothing before the security result: an end of stream or an error is all a
  // peek can find.
  char byte = 0;
  // Peeking leaves any byte in place for the next read, and MSG_DONTWAIT keeps the strand from
  // blocking. A live but silent viewer gives EAGAIN.
  const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Runs version, security type, challenge, answer and result in the protocol's fixed order. Any
// failure returns false, upon which run() ends and the connection goes with the viewer.
net::awaitable<bool> VncViewer::handshake() {
  // Values named before co_await: g++ 12 mishandles temporaries made for a coroutine's arguments.
  std::string version_line(kVersion);
  if (!co_await write(std::move(version_line))) co_return false;
  std::array<char, 12> version_text{};
  if (!co_await read(version_text.data(), version_text.size(), true)) co_return false;
  const auto version = viewer_version(std::string_view(version_text.data(), version_text.size()));
  if (!version) {
    log::warn(kTarget, "VNC viewer speaks another protocol version: refused");
    co_return false;
  }
  if (*version == Rfb::V33) {
    // The server names the one security type, as a 32-bit number.
    std::string type;
    put32(type, kVncAuth);
    if (!co_await write(std::move(type))) co_return false;
  } else {
    // A count of one, then the type itself. Viewers of 3.7 and later must send their choice back;
    // 3.3 viewers send none.
    std::string types{'\x01', static_cast<char>(kVncAuth)};
    if (!co_await write(std::move(types))) co_return false;
    std::uint8_t chosen = 0;
    const bool chose = co_await read(&chosen, 1, true);
    if (!chose || chosen != kVncAuth) co_return false;
  }
  std::array<std::uint8_t, 16> challenge{}, answer{};
  // Fresh random bytes for each connection, so an answer from one does not fit another.
  randombytes_buf(challenge.data(), challenge.size());
  std::string challenge_bytes(challenge.begin(), challenge.end());
  if (!co_await write(std::move(challenge_bytes))) co_return false;
  if (!co_await read(answer.data(), answer.size(), true)) co_return false;
  boost::system::error_code ec;
  const auto remote = socket_.remote_endpoint(ec);
  // The address without its port, so reconnecting does not make a viewer a new source. Peers whose
  // address cannot be read share "?".
  const std::string peer = ec ? std::string("?") : remote.address().to_string();
  // A try waits for its check while its source's held answers fill every lane, and is not
  // checked once its viewer has gone; then only a wrong answer is held.
  auto ticket = owner_.admit_try(peer);
  while (!ticket.granted) {
    if (!co_await wait_until(ticket.check_at) || peer_gone()) co_return false;
    owner_.retry_try(ticket);
  }
  const auto expected = vnc_response(challenge, owner_.settings().secret);
  // Compares in constant time, so the duration does not tell how many leading bytes matched.
  const bool right = sodium_memcmp(expected.data(), answer.data(), answer.size()) == 0;
  const auto hold = owner_.tried(ticket, right);
  const auto answer_at = net::steady_timer::clock_type::now() + hold;
  // A wrong answer is held before it is refused; a right one goes on at once.
  if (!right && !co_await wait_until(answer_at)) co_return false;
  if (!right) {
    std::string fail;
    // The result is 0 for success and 1 for failure. With a reason the reply is 4 + 4 + 21 = 29
    // bytes, otherwise 4.
    put32(fail, 1);
    if (*version == Rfb::V38) {  // only 3.8 gives a reason
      constexpr std::string_view reason = "Authentication failed";
      put32(fail, static_cast<std::uint32_t>(reason.size()));
      fail += reason;
    }
    (void)co_await write(std::move(fail));
    co_return false;
  }
  std::string ok;
  put32(ok, 0);
  if (!co_await write(std::move(ok))) co_return false;
  std::uint8_t shared = 0;
  // The viewer's wish to share the display must be read to keep the stream in step, but its value
  // is ignored: others stay connected either way.
  co_return co_await read(&shared, 1, true);
}

net::awaitable<void> VncViewer::run() {
  // Closing the socket makes whatever read or write is pending fail, so the coroutine unwinds. It
  // is posted because the callback runs on the stopping thread.
  std::stop_callback on_stop(owner_.stop_token(), [self = shared_from_this()] {
    net::post(self->socket_.get_executor(), [self] {
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
  });
  if (owner_.stop_token().stop_requested()) co_return;
  const bool admitted = co_await handshake();
  if (!admitted) co_return;
  // Joined only after the handshake, so connections without the password take none of the viewer
  // places.
  queue_ = owner_.hub().join(socket_.get_executor(), true, owner_.settings().max_queued_bytes, "vnc");
  if (!queue_) {
    log::warn(kTarget, "VNC viewer refused: {} viewers already", owner_.settings().max_viewers);
    co_return;
  }
  log::info(kTarget, "🖥️ VNC display viewer connected ({} now)", owner_.hub().viewers());
  // The size is told once: the first frame's.
  std::stop_token stop = owner_.stop_token();
  current_ = co_await queue_->next(std::move(stop));
  // The protocol carries sizes in 16 bits. A larger frame, or none because of a stop, skips to the
  // clean-up below.
  if (current_ && current_->width <= 0xFFFF && current_->height <= 0xFFFF) {
    width_ = current_->width;
    height_ = current_->height;
    std::string init;
    put16(init, static_cast<std::uint16_t>(current_->width));
    put16(init, static_cast<std::uint16_t>(current_->height));
    put_format(init, format_);
    constexpr std::string_view name = "Orvane";
    put32(init, static_cast<std::uint32_t>(name.size()));
    init += name;
    const bool told = co_await write(std::move(init));
    if (told) {
      // The coroutines use this viewer through a plain this, and both must end before the clean-up
      // that follows.
      auto reader = [this](std::stop_token st) { return read_messages(st); };
      auto writer = [this](std::stop_token st) { return send_updates(st); };
      std::stop_token ending = owner_.stop_token();
      co_await core::first_of(std::move(ending), std::move(reader), std::move(writer));
    }
  }
  // Reached on every path after a successful join, so the viewer's place is given back before the
  // count is logged.
  queue_->close();
  owner_.hub().leave(queue_);
  log::info(kTarget, "🖥️ VNC display viewer gone ({} left)", owner_.hub().viewers());
}

net::awaitable<void> VncViewer::read_messages(std::stop_token stop) {
  // Ends a read that is waiting for a silent viewer, which has no deadline here.
  std::stop_callback cancel(stop, [this] {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  });
  // The longest fixed body, that of SetPixelFormat, takes 19 bytes. Each case must consume its
  // whole body, or the next type byte would be read from the middle of a message.
  std::array<std::uint8_t, 20> m{};
  while (!stop.stop_requested()) {
    const bool got = co_await read(m.data(), 1, false);
    if (!got) co_return;
    switch (m[0]) {
      case 0:  // SetPixelFormat
        if (!co_await read(m.data(), 19, false)) co_return;
        // Three padding bytes come first, then the 16 of the format. It is stored before the
        // checks, but a format that fails them ends the reader.
        format_ = read_format(m.data() + 3);
        if (format_.bpp != 32 || !format_.true_colour) {
          log::warn(kTarget, "VNC viewer asked for {} bits per pixel{}; only 32-bit true colour is served", format_.bpp,
                    format_.true_colour ? "" : " with a colour map");
          co_return;
        }
        if (!format_.fits()) {
          log::warn(kTarget, "VNC viewer asked for channels beyond 32 bits (maxima {}, {}, {}; shifts {}, {}, {}): closed",
                    format_.red_max, format_.green_max, format_.blue_max, format_.red_shift, format_.green_shift,
                    format_.blue_shift);
          co_return;
        }
        break;
      case 2: {  // SetEncodings: raw is always understood, the list changes nothing
        if (!co_await read(m.data(), 3, false)) co_return;
        // At most 65535 * 4 = 262,140 bytes, read only to get past them; an empty list reads
        // nothing and succeeds.
        std::vector<std::uint8_t> list(std::size_t{get16(m.data() + 1)} * 4);
        if (!co_await read(list.data(), list.size(), false)) co_return;
        break;
      }
      case 3:  // FramebufferUpdateRequest
        if (!co_await read(m.data(), 9, false)) co_return;
        pending_ = Request{m[0] != 0, get16(m.data() + 1), get16(m.data() + 3), get16(m.data() + 5), get16(m.data() + 7)};
        // Wakes send_updates if it is waiting for a request; if it is busy, it finds pending_ on
        // its next round.
        request_.cancel();
        break;
      case 4:  // KeyEvent
        // Keys, like pointer events and cut text, are read and dropped: viewers can watch but not
        // control.
        if (!co_await read(m.data(), 7, false)) co_return;
        break;
      case 5:  // PointerEvent
        if (!co_await read(m.data(), 5, false)) co_return;
        break;
      case 6: {  // ClientCutText
        if (!co_await read(m.data(), 7, false)) co_return;
        const std::uint32_t len = get32(m.data() + 3);
        if (len > kMaxCutText) co_return;
        std::vector<std::uint8_t> text(len);
        if (!co_await read(text.data(), text.size(), false)) co_return;
        break;
      }
      default:
        log::warn(kTarget, "VNC viewer sent message type {}: closed", m[0]);
        // The length of an unknown message cannot be known, so there is no way to skip it and go
        // on.
        co_return;
    }
  }
}

net::awaitable<void> VncViewer::send_updates(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { request_.cancel(); });
  while (!stop.stop_requested()) {
    if (!pending_) {
      // With an expiry that never comes, only a cancel ends the wait, from a new request or a
      // stop. The error is ignored because the loop checks both again.
      request_.expires_at(net::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await request_.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    const Request r = *pending_;
    // Cleared before any wait, so a request that arrives meanwhile is kept for the next round.
    pending_.reset();
    // An incremental request waits for a frame newer than the last one sent.
    std::shared_ptr<const Frame> newer;
    if (r.incremental) {
      newer = co_await queue_->next(stop);
      if (!newer) co_return;
    } else {
      // A full request does not wait: with no newer frame, current_ is sent again. run() made sure
      // there is one.
      newer = queue_->try_take();
    }
    if (newer) current_ = std::move(newer);
    if (stop.stop_requested()) co_return;
    // The viewer was told one size; raw rectangles cannot tell it another.
    if (current_->width != width_ || current_->height != height_) {
      log::info(kTarget, "VNC viewer closed: the display is now {}x{}", current_->width, current_->height);
      co_return;
    }
    // The narrowing loses nothing: the size equals the one run() found to fit 16 bits.
    const auto fw = static_cast<std::uint16_t>(current_->width), fh = static_cast<std::uint16_t>(current_->height);
    // Clips to the frame: at width 800, x 700 with w 200 becomes w 100, and x 900 becomes 800 with
    // w 0. Such an empty rectangle is still sent, so the request gets its answer.
    const std::uint16_t x = std::min(r.x, fw), y = std::min(r.y, fh);
    const auto w = static_cast<std::uint16_t>(std::min<std::uint32_t>(r.w, fw - x));
    const auto h = static_cast<std::uint16_t>(std::min<std::uint32_t>(r.h, fh - y));
    // Message type 0 and a padding byte, given as a character list because a "\0\0" literal would
    // make an empty string.
    std::string update{'\0', '\0'};
    put16(update, 1);
    put16(update, x);
    put16(update, y);
    put16(update, w);
    put16(update, h);
    put32(update, 0);  // raw
    put_pixels(update, *current_, format_, x, y, w, h);
    // Waits for the write to finish before taking the next request, so no more than one update per
    // viewer is under way.
    if (!co_await write(std::move(update))) co_return;
  }
}

}  // namespace

std::unique_ptr<FrameSender> start_vnc_sender(net::any_io_executor executor, SenderSettings settings,
                                              std::string& error) {
  if (settings.secret.empty()) {
    error = "VNC_PASSWORD is not set: the VNC display does not start without a password";
    return nullptr;
  }
  try {
    // The settings are copied, not moved, since the lines below still read bind_host.
    auto s = std::make_unique<VncSender>(std::move(executor), settings);
    log::info(kTarget, "🖥️ VNC display on {}:{} (password ***)", settings.bind_host, s->port());
    warn_if_exposed("VNC", settings.bind_host, s->port());
    return s;
  } catch (const std::exception& e) {
    error = std::string("VNC display not started: ") + e.what();
    return nullptr;
  }
}

}  // namespace orvane::ui::display::detail
