// The software display's frame senders against small viewers written here: a WebSocket client
// and RFB 3.3, 3.7 and 3.8 clients each read a frame and compare its pixels with what the display
// was given; wrong secrets, foreign origins, a full house, a viewer that stops reading, pixel
// formats past 32 bits and a password guesser are turned away, and running out of descriptors
// pauses the listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <optional>
#include <queue>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/auth_throttle.hpp"
#include "display/frame_hub.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/ws_client.hpp"
#include "orvane/parked/display/backends.hpp"

namespace orvane::ui::display {
namespace senders_test {

using Kind = FrameSender::Kind;
using ::testing::HasSubstr;

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A runtime of the test's own for the senders.
struct Loop {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(context);
  std::thread thread{[this] { context.run(); }};
  ~Loop() {
    work.reset();
    context.stop();
    thread.join();
  }
};

std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return px;
}

SoftwareDisplay display_serving(Loop& loop, Kind kind, SenderSettings settings, std::uint32_t w = 5, std::uint32_t h = 3) {
  auto d = std::get<SoftwareDisplay>(SoftwareDisplay::with_dimensions(w, h));
  d.serve_on(loop.context.get_executor());
  EXPECT_FALSE(d.start_sender(kind, std::move(settings)));
  return d;
}

std::string ws_frame(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& px) {
  std::string m;
  for (std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) m += static_cast<char>(v >> (8 * i));
  m.append(px.begin(), px.end());
  return m;
}

TEST(SoftwareDisplaySenders, WebSocketFramesAndRefusals) {
  Loop loop;
  SenderSettings s;
  s.secret = "s3cret-token";
  s.max_viewers = 1;
  auto d = display_serving(loop, Kind::WebSocket, s);
  ASSERT_EQ(d.mode, SoftwareMode::WebSocket);
  const int port = d.sender_port();
  const auto first = pattern(5, 3, 1);
  ASSERT_FALSE(d.present(first));

  for (const auto& [path, origin, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"/", "", 401}, {"/?token=wrong", "", 401}, {"/?token=s3cret-token", "http://evil.example", 403}}) {
    testing::WsClient refused(port, path, origin);
    EXPECT_EQ(refused.status(), status) << path << " " << origin;
  }

  testing::WsClient viewer(port, "/?token=s3cret-token");
  viewer.set_timeout(10);
  ASSERT_EQ(viewer.status(), 101);
  auto [op, payload] = viewer.read_message();
  EXPECT_EQ(op, 2);  // binary
  EXPECT_EQ(payload, ws_frame(5, 3, first));
  // Only one viewer at a time here.
  testing::WsClient second(port, "/?token=s3cret-token");
  EXPECT_EQ(second.status(), 503);

  const auto next = pattern(5, 3, 9);
  ASSERT_FALSE(d.present(next));
  std::tie(op, payload) = viewer.read_message();
  EXPECT_EQ(payload, ws_frame(5, 3, next));
  EXPECT_FALSE(d.shutdown());
}

// Waits on the sender's own count, at most 10 s.
bool viewers_become(const SoftwareDisplay& d, std::size_t n) {
  for (int i = 0; i < 10000 && d.sender_viewers() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return d.sender_viewers() == n;
}

TEST(SoftwareDisplaySenders, AViewerThatStopsReadingIsDropped) {
  Loop loop;
  SenderSettings s;
  s.secret = "t";
  s.max_queued_bytes = 256u << 10;
  auto d = display_serving(loop, Kind::WebSocket, s, 128, 128);
  testing::WsClient stalled(d.sender_port(), "/?token=t", "", 4096);
  ASSERT_EQ(stalled.status(), 101);
  ASSERT_TRUE(viewers_become(d, 1));
  // Frames pile up behind the full socket until the viewer's quarter megabyte is spent; the
  // kernel's buffers take some first.
  const auto px = pattern(128, 128, 3);
  for (int i = 0; i < 4000 && d.sender_viewers() == 1; ++i) ASSERT_FALSE(d.present(px));
  EXPECT_TRUE(viewers_become(d, 0));
  // The display goes on, and a new viewer gets the newest frame.
  testing::WsClient fresh(d.sender_port(), "/?token=t");
  fresh.set_timeout(10);
  EXPECT_EQ(fresh.read_message().second, ws_frame(128, 128, px));
}

// ---- RFB ----

struct RfbClient {
  int fd = -1;
  /// From `from`, an address of 127.0.0.0/8.
  explicit RfbClient(int port, std::uint32_t from = INADDR_LOOPBACK) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RfbClient() { ::close(fd); }
  std::string read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  void write(std::string_view s) { EXPECT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  static std::uint32_t be(std::string_view s) {
    std::uint32_t v = 0;
    for (unsigned char c : s) v = v << 8 | c;
    return v;
  }
};

// DES of the challenge under the password's first 8 bytes, each mirrored bit by bit.
std::string des_answer(const std::string& challenge, std::string password) {
  password.resize(8, '\0');
  unsigned char key[24];
  for (int i = 0; i < 8; ++i) {
    unsigned v = static_cast<unsigned char>(password[i]), m = 0;
    for (int b = 0; b < 8; ++b) m = m << 1 | ((v >> b) & 1);
    key[i] = key[8 + i] = key[16 + i] = static_cast<unsigned char>(m);
  }
  unsigned char out[16];
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_des_ede3_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, out, &n, reinterpret_cast<const unsigned char*>(challenge.data()), 16);
  EVP_CIPHER_CTX_free(c);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// Up to the end of the security result; the result's code. A 3.3 viewer is told the security
// type as a 32-bit number; 3.7 and 3.8 choose it from a list.
void rfb_answer(RfbClient& c, const std::string& password, std::string_view version = "RFB 003.008\n") {
  EXPECT_EQ(c.read(12), "RFB 003.008\n");
  c.write(version);
  if (version == "RFB 003.003\n") {
    EXPECT_EQ(RfbClient::be(c.read(4)), 2u);
  } else {
    EXPECT_EQ(c.read(2), std::string("\x01\x02", 2));
    c.write(std::string("\x02", 1));
  }
  const std::string challenge = c.read(16);
  c.write(des_answer(challenge, password));
}
std::uint32_t rfb_login(RfbClient& c, const std::string& password, std::string_view version = "RFB 003.008\n") {
  rfb_answer(c, password, version);
  return RfbClient::be(c.read(4));
}

std::string update_request(bool incremental, std::uint16_t w, std::uint16_t h) {
  return std::string{'\x03', static_cast<char>(incremental), 0, 0, 0, 0, static_cast<char>(w >> 8),
                     static_cast<char>(w & 0xFF), static_cast<char>(h >> 8), static_cast<char>(h & 0xFF)};
}

TEST(SoftwareDisplaySenders, RfbViewerReadsTheFramesPixels) {
  Loop loop;
  SenderSettings s;
  s.secret = "pa55word-and-more";  // the protocol uses the first 8 bytes
  auto d = display_serving(loop, Kind::Vnc, s);
  ASSERT_EQ(d.mode, SoftwareMode::Vnc);
  const auto first = pattern(5, 3, 4);
  ASSERT_FALSE(d.present(first));

  {
    RfbClient wrong(d.sender_port());
    EXPECT_EQ(rfb_login(wrong, "pa55wore"), 1u);
    const std::uint32_t len = RfbClient::be(wrong.read(4));
    EXPECT_EQ(wrong.read(len), "Authentication failed");
  }
  {
    RfbClient other(d.sender_port());
    EXPECT_EQ(other.read(12), "RFB 003.008\n");
    other.write("RFB 004.000\n");
    EXPECT_EQ(other.read(1), "");  // closed
  }

  RfbClient c(d.sender_port());
  ASSERT_EQ(rfb_login(c, "pa55word"), 0u);
  c.write(std::string("\x01", 1));  // shared
  const std::string init = c.read(24);
  ASSERT_EQ(init.size(), 24u);
  EXPECT_EQ(init.substr(0, 4), std::string("\x00\x05\x00\x03", 4));
  EXPECT_EQ(init[4], 32);  // bits per pixel
  EXPECT_EQ(c.read(RfbClient::be(init.substr(20, 4))), "Orvane");
  // Raw encoding is all there is, whatever the viewer lists.
  c.write(std::string("\x02\x00\x00\x02\x00\x00\x00\x07\x00\x00\x00\x00", 12));
  c.write(update_request(false, 5, 3));
  const std::string head = c.read(16);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_EQ(head.substr(0, 4), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(head.substr(4, 8), std::string("\x00\x00\x00\x00\x00\x05\x00\x03", 8));
  EXPECT_EQ(RfbClient::be(head.substr(12, 4)), 0u);  // raw
  EXPECT_EQ(c.read(first.size()), std::string(first.begin(), first.end()));

  // An incremental request is answered by the next frame the display is given.
  c.write(update_request(true, 5, 3));
  const auto next = pattern(5, 3, 77);
  ASSERT_FALSE(d.present(next));
  EXPECT_EQ(c.read(16).size(), 16u);
  EXPECT_EQ(c.read(next.size()), std::string(next.begin(), next.end()));
  EXPECT_FALSE(d.shutdown());
}

// Through the first frame of a 5 x 3 display in the default format; the frame's pixels.
std::string rfb_first_frame(RfbClient& c) {
  c.write(std::string("\x01", 1));  // shared
  const std::string init = c.read(24);
  if (init.size() != 24) return "no server init";
  (void)c.read(RfbClient::be(init.substr(20, 4)));
  c.write(update_request(false, 5, 3));
  if (c.read(16).size() != 16) return "no update";
  return c.read(5 * 3 * 4);
}

TEST(SoftwareDisplaySenders, OlderRfbViewersGetFramesAfterTheSamePasswordCheck) {
  Loop loop;
  SenderSettings s;
  s.secret = "pa55word";
  auto d = display_serving(loop, Kind::Vnc, s);
  const auto px = pattern(5, 3, 21);
  ASSERT_FALSE(d.present(px));
  for (std::string_view version : {"RFB 003.003\n", "RFB 003.007\n"}) {
    {
      RfbClient wrong(d.sender_port());
      EXPECT_EQ(rfb_login(wrong, "guess", version), 1u) << version;
      EXPECT_EQ(wrong.read(4), "") << version;  // no reason before 3.8: closed
    }
    RfbClient c(d.sender_port());
    ASSERT_EQ(rfb_login(c, "pa55word", version), 0u) << version;
    EXPECT_EQ(rfb_first_frame(c), std::string(px.begin(), px.end())) << version;
  }
  EXPECT_FALSE(d.shutdown());
}

std::string pixel_format(std::uint16_t max, std::array<std::uint8_t, 3> shifts) {
  std::string m{'\0', 0, 0, 0, 32, 24, 0, 1};
  for (int i = 0; i < 3; ++i) m += {static_cast<char>(max >> 8), static_cast<char>(max & 0xFF)};
  for (auto sh : shifts) m += static_cast<char>(sh);
  m.append(3, '\0');
  return m;
}

TEST(SoftwareDisplaySenders, APixelFormatPast32BitsClosesTheViewer) {
  Loop loop;
  SenderSettings s;
  s.secret = "pw";
  auto d = display_serving(loop, Kind::Vnc, s, 1, 1);
  ASSERT_FALSE(d.present(std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF}));
  struct Case {
    std::uint16_t max;
    std::array<std::uint8_t, 3> shifts;
    std::string pixel;  // little-endian; empty: closed
  };
  for (const Case& c : std::vector<Case>{
           {255, {16, 8, 0}, std::string("\x30\x20\x10\x00", 4)},  // BGR
           {255, {24, 16, 40}, ""},
           {255, {32, 8, 0}, ""},
           {255, {255, 8, 0}, ""},
           {65535, {0, 8, 24}, ""},  // 16 bits of blue from bit 24
           {15, {28, 0, 4}, std::string("\x21\x00\x00\x00", 4)},
       }) {
    RfbClient v(d.sender_port());
    ASSERT_EQ(rfb_login(v, "pw"), 0u);
    v.write(std::string("\x01", 1));
    const std::string init = v.read(24);
    ASSERT_EQ(init.size(), 24u);
    (void)v.read(RfbClient::be(init.substr(20, 4)));
    v.write(pixel_format(c.max, c.shifts));
    v.write(update_request(false, 1, 1));
    const std::string head = v.read(16);
    if (c.pixel.empty()) {
      EXPECT_EQ(head, "") << int(c.shifts[0]) << " " << int(c.shifts[2]);
    } else {
      EXPECT_EQ(head.size(), 16u);
      EXPECT_EQ(v.read(4), c.pixel) << int(c.shifts[0]);
    }
  }
  EXPECT_FALSE(d.shutdown());
}

TEST(SoftwareDisplaySenders, WrongPasswordsAreHeldBackAndReportedOncePerRun) {
  const std::string log = testing::capture_log([] {
    Loop loop;
    SenderSettings s;
    s.secret = "pa55word";
    s.auth = {2, std::chrono::milliseconds(1), std::chrono::milliseconds(8), std::chrono::hours(1)};
    auto d = display_serving(loop, Kind::Vnc, s);
    ASSERT_FALSE(d.present(pattern(5, 3, 0)));
    // Each from an address of its own: all of loopback is one source.
    for (int i = 0; i < 12; ++i) {
      RfbClient wrong(d.sender_port(), INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(i) * 257);
      EXPECT_EQ(rfb_login(wrong, "guess" + std::to_string(i)), 1u);
    }
    // The right password does not end the run: it says nothing of the other connections' tries.
    RfbClient right(d.sender_port());
    EXPECT_EQ(rfb_login(right, "pa55word"), 0u);
    { RfbClient more(d.sender_port()); EXPECT_EQ(rfb_login(more, "again"), 1u); }
    (void)d.shutdown();  // reports the run still open
  });
  EXPECT_EQ(count_of(log, "failed password tries"), 1u) << log;
  EXPECT_EQ(log.find("VNC viewer failed"), std::string::npos) << log;
  // The longest hold is real time on a loaded machine: the count and the source are what is fixed.
  EXPECT_THAT(log, ::testing::ContainsRegex("VNC: 13 failed password tries from loopback \\(answers held up to [0-9]+ ms\\)"));
}

TEST(SoftwareDisplaySenders, TheOwnerLogsInWhileGuessersAreHeld) {
  Loop loop;
  SenderSettings s;
  s.secret = "pa55word";
  // Four failures answered at once, every later one held for an hour.
  s.auth = {4, std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)};
  auto d = display_serving(loop, Kind::Vnc, s);
  const auto px = pattern(5, 3, 8);
  ASSERT_FALSE(d.present(px));
  for (int i = 0; i < 4; ++i) {
    RfbClient wrong(d.sender_port());
    ASSERT_EQ(rfb_login(wrong, "guess"), 1u);
  }
  std::vector<std::unique_ptr<RfbClient>> guessers;
  for (std::string_view version : {"RFB 003.003\n", "RFB 003.007\n", "RFB 003.008\n", "RFB 003.008\n"}) {
    guessers.push_back(std::make_unique<RfbClient>(d.sender_port()));
    rfb_answer(*guessers.back(), "guess", version);
  }
  RfbClient owner(d.sender_port());
  ASSERT_EQ(rfb_login(owner, "pa55word"), 0u);
  EXPECT_EQ(rfb_first_frame(owner), std::string(px.begin(), px.end()));
  EXPECT_FALSE(d.shutdown());  // ends the held answers
}

namespace throttle {

using namespace std::chrono_literals;
using detail::AuthThrottle;
using Clock = AuthThrottle::Clock;
const auto t0 = Clock::time_point{} + 1h;

long ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TEST(VncPasswordThrottle, SourcesAreLoopbackAsAWholeAnIpv6NetOrAnIpv4Address) {
  for (const auto& [address, source] : std::vector<std::pair<std::string, std::string>>{
           {"127.0.0.1", "loopback"},
           {"127.201.9.3", "loopback"},
           {"::1", "loopback"},
           {"::ffff:127.0.0.9", "loopback"},
           {"192.0.2.7", "192.0.2.7"},
           {"::ffff:192.0.2.7", "192.0.2.7"},
           {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
           {"?", "?"},
       })
    EXPECT_EQ(AuthThrottle::source_of(address), source) << address;
}

TEST(VncPasswordThrottle, WrongAnswersAreHeldLongerEachTimeAndRunsReportedOnce) {
  AuthThrottle t;  // 3 free tries, then 0.5 s doubling up to 5 s
  auto now = t0;
  std::vector<long> held;
  for (int i = 0; i < 9; ++i) {
    const auto ticket = t.admit("10.0.0.9", now);
    EXPECT_EQ(ticket.check_at, now);
    const auto hold = t.failed(ticket, now);
    held.push_back(ms(hold));
    now += hold;
  }
  EXPECT_EQ(held, (std::vector<long>{0, 0, 0, 500, 1000, 2000, 4000, 5000, 5000}));
  // Another source is not slowed; a success ends nobody's run.
  const auto other = t.admit("10.0.0.7", now);
  EXPECT_EQ(other.check_at, now);
  EXPECT_EQ(ms(other.hold), 0);
  t.succeeded(t.admit("10.0.0.9", now), now);
  EXPECT_EQ(ms(t.failed(t.admit("10.0.0.9", now), now)), 5000);
  // The run is reported once, a minute after its last failure and its last held answer.
  EXPECT_TRUE(t.ended(now + 59s).empty());
  const auto runs = t.ended(now + 70s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].source, "10.0.0.9");
  EXPECT_EQ(runs[0].failures, 10u);
  EXPECT_EQ(runs[0].longest_hold, 5s);
  EXPECT_TRUE(t.ended(now + 80s).empty());
  EXPECT_EQ(ms(t.admit("10.0.0.9", now + 80s).hold), 0);  // a fresh start
  EXPECT_TRUE(t.flush().empty());
}

TEST(VncPasswordThrottle, TriesAtOnceGetNoMoreFreeChecksAndWaitForALane) {
  AuthLimits limits;
  limits.lanes = 2;
  AuthThrottle t(limits);
  std::vector<AuthThrottle::Ticket> at_once;
  for (int i = 0; i < 6; ++i) at_once.push_back(t.admit("127.0.0.1", t0));
  std::vector<long> holds;
  for (const auto& ticket : at_once) holds.push_back(ticket.granted ? ms(ticket.hold) : -ms(ticket.check_at - t0));
  // Three free; two lanes held 0.5 s and 1 s; the last asks again when the first lane is free.
  EXPECT_EQ(holds, (std::vector<long>{0, 0, 0, 500, 1000, -500}));
  auto& waiting = at_once.back();
  t.retry(waiting, t0 + 499ms);
  EXPECT_FALSE(waiting.granted);
  t.retry(waiting, t0 + 500ms);
  EXPECT_TRUE(waiting.granted);
  EXPECT_EQ(ms(waiting.hold), 2000);
  // A right password frees its lane at its check.
  t.succeeded(at_once[4], t0 + 500ms);
  EXPECT_TRUE(t.admit("127.0.0.1", t0 + 500ms).granted);
  // A wrong answer whose viewer has gone keeps its lane to the end of its hold; a waiter that
  // leaves takes nothing.
  AuthThrottle u(limits);
  for (int i = 0; i < 5; ++i) (void)u.failed(u.admit("::1", t0), t0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ms(u.admit("::1", t0).check_at - t0), 500) << i;
}

// Guessing connections, each trying again as soon as it knows its verdict, and one owner trying
// now and then, all from `addresses` (round robin), on the throttle's clock.
struct Outcome {
  std::size_t guesses_checked = 0;
  Clock::duration owner_longest_wait{};
  std::size_t owner_logins = 0;
  std::size_t runs_reported = 0;
};
Outcome simulate(std::size_t connections, bool reads_verdict_from_delay, const std::vector<std::string>& addresses,
             Clock::duration length, bool with_owner) {
  AuthThrottle t;
  Outcome run;
  struct Event {
    Clock::time_point at;
    std::size_t who;  // connections: the owner
    std::optional<AuthThrottle::Ticket> ticket;  // set: the check
    bool operator>(const Event& o) const { return at > o.at; }
  };
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
  for (std::size_t c = 0; c < connections; ++c) events.push({t0, c, std::nullopt});
  if (with_owner) events.push({t0 + 1s, connections, std::nullopt});
  std::size_t next_address = 0;
  while (!events.empty() && events.top().at < t0 + length) {
    Event e = events.top();
    events.pop();
    const bool owner = e.who == connections;
    if (!e.ticket) {
      const std::string& address = owner ? addresses.front() : addresses[next_address++ % addresses.size()];
      events.push({e.at, e.who, t.admit(address, e.at)});
      continue;
    }
    if (!e.ticket->granted) {
      t.retry(*e.ticket, e.at);
      events.push({e.ticket->granted ? e.at : e.ticket->check_at, e.who, e.ticket});
      continue;
    }
    if (owner) run.owner_longest_wait = std::max(run.owner_longest_wait, e.at - e.ticket->admitted);
    if (owner) {
      t.succeeded(*e.ticket, e.at);
      ++run.owner_logins;
      events.push({e.at + 2300ms, e.who, std::nullopt});
      continue;
    }
    ++run.guesses_checked;
    const auto hold = t.failed(*e.ticket, e.at);
    events.push({reads_verdict_from_delay ? e.at + 1ms : e.at + hold, e.who, std::nullopt});
  }
  run.runs_reported = t.flush().size();
  return run;
}

TEST(VncPasswordThrottle, TheOwnerIsCheckedAtOnceBesideFourGuessingConnections) {
  const Outcome run = simulate(4, false, {"127.0.0.1"}, 30s, true);
  std::printf("30 s: %zu owner logins, longest wait %ld ms; %zu guesses checked\n", run.owner_logins,
              ms(run.owner_longest_wait), run.guesses_checked);
  EXPECT_GE(run.owner_logins, 12u);
  EXPECT_LE(run.owner_longest_wait, 1s) << ms(run.owner_longest_wait);
  EXPECT_GT(run.guesses_checked, 4u);
  EXPECT_LT(run.guesses_checked, 40u);  // held up to 5 s each
}

TEST(VncPasswordThrottle, NewLoopbackAddressesOrMoreConnectionsGainAGuesserNothing) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  // A guesser that takes the lack of a quick answer for a wrong one and tries again at once.
  const Outcome one = simulate(64, true, {"127.0.0.1"}, 60s, false);
  const Outcome spread = simulate(64, true, many, 60s, false);
  std::printf("60 s, 64 connections: %zu checked from one address, %zu from 1,000 (%zu runs logged)\n",
              one.guesses_checked, spread.guesses_checked, spread.runs_reported);
  EXPECT_LE(spread.guesses_checked, one.guesses_checked);
  // Three free, then six lanes held up to 5 s, and the listener's 24 over every source.
  EXPECT_LT(one.guesses_checked, 3 + 6 * (60 / 5 + 4)) << one.guesses_checked;
  EXPECT_EQ(spread.runs_reported, 1u);
  // Remote addresses each a source of their own share the listener's lanes.
  std::vector<std::string> remote;
  for (int i = 0; i < 1000; ++i) remote.push_back("198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  const Outcome far = simulate(64, true, remote, 60s, false);
  std::printf("60 s, 64 connections: %zu checked from 1,000 remote addresses\n", far.guesses_checked);
  EXPECT_LT(far.guesses_checked, 12 + 24 * (60 / 5 + 4)) << far.guesses_checked;
}

}  // namespace throttle

// Holds every free descriptor but `spare` with /dev/null; they close with the value.
struct Filler {
  std::vector<int> fds;
  explicit Filler(int spare) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
    for (int i = 0; i < spare && !fds.empty(); ++i) {
      ::close(fds.back());
      fds.pop_back();
    }
  }
  ~Filler() {
    for (int fd : fds) ::close(fd);
  }
};

// The log lines written to `fd` until one holds `part` (at most 10 s).
bool log_shows(int fd, std::string& seen, std::string_view part) {
  for (int i = 0; i < 100 && seen.find(part) == std::string::npos; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen.find(part) != std::string::npos;
}

TEST(SoftwareDisplaySenders, OutOfDescriptorsTheListenerPauses) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ASSERT_EQ(::dup2(pipe_fds[1], 2), 2);
    (void)core::log::replace(core::log::Options{core::log::Filter::parse("info"), core::log::Layout::Compact});
    rlimit lim{256, 256};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::string seen;
    for (const auto pause : {std::chrono::milliseconds(3'600'000), std::chrono::milliseconds(20)}) {
      Loop loop;
      SenderSettings s;
      s.secret = "pw";
      s.accept_pause = pause;
      auto d = display_serving(loop, Kind::Vnc, s);
      ASSERT_FALSE(d.present(pattern(5, 3, 0)));
      seen.clear();
      {
        std::optional<Filler> fill(std::in_place, 1);
        RfbClient viewer(d.sender_port());  // takes the last descriptor: the sender cannot accept it
        ASSERT_TRUE(log_shows(pipe_fds[0], seen, "VNC display cannot accept viewers"));
        fill.reset();
        if (pause < std::chrono::seconds(1)) {
          EXPECT_EQ(rfb_login(viewer, "pw"), 0u);  // served once there is room
        }
      }
      (void)d.shutdown();
      ASSERT_TRUE(log_shows(pipe_fds[0], seen, "for want of descriptors"));
      EXPECT_EQ(count_of(seen, "cannot accept viewers"), 1u) << seen;
      // An hour's pause leaves one failed accept, whatever the time it took to get here.
      if (pause > std::chrono::seconds(1)) {
        EXPECT_THAT(seen, HasSubstr("VNC display: 1 accepts failed for want of descriptors"));
      }
    }
  });
}

TEST(SoftwareDisplaySenders, AListenerBeyondLoopbackIsWarnedOf) {
  for (const auto& [host, warned] : std::vector<std::pair<std::string, bool>>{
           {"0.0.0.0", true}, {"::", true}, {"192.0.2.7", true}, {"127.0.0.1", false}, {"127.3.0.1", false}, {"::1", false}}) {
    const std::string log = testing::capture_log([&] { detail::warn_if_exposed("VNC", host, 5900); });
    EXPECT_EQ(log.find("The VNC display listens on " + host + " port 5900: other machines can reach this screen") !=
                  std::string::npos,
              warned)
        << host << log;
  }
}

TEST(SoftwareDisplaySenders, TheStartLinesHoldNothingOfTheSecrets) {
  const std::string log = testing::capture_log([] {
    Loop loop;
    SenderSettings s;
    s.secret = "s3cret";
    for (Kind k : {Kind::WebSocket, Kind::Vnc}) {
      auto d = display_serving(loop, k, s);
      (void)d.shutdown();
    }
  });
  for (std::string_view line : {"WebSocket display on ws://127.0.0.1:", "VNC display on 127.0.0.1:"}) {
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string rest = log.substr(at, log.find('"', at) - at);
    EXPECT_THAT(rest, ::testing::MatchesRegex(".*:[0-9]+(/\\?token=\\*\\*\\*| \\(password \\*\\*\\*\\))")) << rest;
  }
}

TEST(SoftwareDisplaySenders, AWebSocketViewerWhoseWritesStallIsDroppedWithItsReason) {
  const std::string log = testing::capture_log([] {
    Loop loop;
    SenderSettings s;
    s.secret = "t";
    s.max_queued_bytes = std::size_t{1} << 30;
    s.io_timeout = std::chrono::milliseconds(300);
    auto d = display_serving(loop, Kind::WebSocket, s, 64, 64);
    testing::WsClient stalled(d.sender_port(), "/?token=t", "", 4096);
    ASSERT_EQ(stalled.status(), 101);
    ASSERT_TRUE(viewers_become(d, 1));
    const auto px = pattern(64, 64, 5);
    for (int i = 0; i < 1000 && d.sender_viewers() == 1; ++i) ASSERT_FALSE(d.present(px));  // 16 MiB
    EXPECT_TRUE(viewers_become(d, 0));
    (void)d.shutdown();
  });
  EXPECT_THAT(log, HasSubstr("WebSocket display viewer too slow: a frame's write took no bytes for 300 ms"));
  EXPECT_THAT(log, HasSubstr("bytes of frames waiting: dropped"));
}

TEST(SoftwareDisplaySenders, ARequestWithoutUpgradeIsLoggedAsAnswered) {
  const std::string log = testing::capture_log([] {
    Loop loop;
    SenderSettings s;
    s.secret = "t";
    auto d = display_serving(loop, Kind::WebSocket, s);
    RfbClient plain(d.sender_port());  // a plain TCP client
    plain.write("GET /?token=t HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(plain.read(12), "HTTP/1.1 426");
    (void)d.shutdown();
  });
  EXPECT_THAT(log, HasSubstr("\"status\":426"));
  EXPECT_EQ(log.find("\"status\":101"), std::string::npos) << log;
}

TEST(SoftwareDisplaySenders, TheTokenStaysOutOfTheLog) {
  const std::string log = testing::capture_log([] {
    Loop loop;
    SenderSettings s;
    s.secret = "s3cret-token";
    auto d = display_serving(loop, Kind::WebSocket, s);
    { testing::WsClient bad(d.sender_port(), "/?token=s3cret-guess&x=1"); }
    testing::WsClient good(d.sender_port(), "/?token=s3cret-token");
    (void)d.shutdown();
  });
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("/?token=***&x=1"), std::string::npos) << log;
}

TEST(SoftwareDisplaySenders, NoSecretNoSender) {
  Loop loop;
  for (Kind k : {Kind::WebSocket, Kind::Vnc}) {
    auto d = std::get<SoftwareDisplay>(SoftwareDisplay::with_dimensions(2, 2));
    d.serve_on(loop.context.get_executor());
    EXPECT_TRUE(d.start_sender(k, SenderSettings{}));
    EXPECT_EQ(d.mode, SoftwareMode::Memory);
    EXPECT_EQ(d.sender_port(), 0);
  }
}

}  // namespace senders_test
}  // namespace orvane::ui::display
