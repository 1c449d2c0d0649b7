// The software display's frame senders against small viewers written here: a WebSocket client
// and an RFB 3.8 client each read a frame and compare its pixels with what the display was given;
// wrong secrets, foreign origins, a full house and a viewer that stops reading are turned away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/testing/ws_client.hpp"
#include "orvane/ui/display/backends.hpp"

namespace orvane::ui::display {
namespace senders_test {

using Kind = FrameSender::Kind;

// A runtime of the test's own for the senders.
struct Loop {
  boost::asio::io_context context;
  // Without this guard run() would return as soon as no work is queued, which is the case before a
  // sender starts.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(context);
  // Declared last, so the context and its guard exist before the thread starts to use them.
  std::thread thread{[this] { context.run(); }};
  // The thread is joined before the members go, since destroying a running std::thread ends the
  // process. The tests declare the loop before the display, so the display is destroyed while the
  // loop still exists.
  ~Loop() {
    work.reset();
    context.stop();
    thread.join();
  }
};

// Four bytes a pixel, each 7 more than the one before, modulo 256. Two seeds less than 256 apart
// differ in every byte: seeds 1 and 9 give 1, 8, 15 and 9, 16, 23.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return px;
}

SoftwareDisplay display_serving(Loop& loop, Kind kind, SenderSettings settings, std::uint32_t w = 5, std::uint32_t h = 3) {
  auto d = std::get<SoftwareDisplay>(SoftwareDisplay::with_dimensions(w, h));
  // The executor is set before the sender is started. A start that succeeds returns an empty
  // error, hence the EXPECT_FALSE.
  d.serve_on(loop.context.get_executor());
  EXPECT_FALSE(d.start_sender(kind, std::move(settings)));
  return d;
}

// The expected message: width and height as four bytes each, highest first, then the pixels
// untouched. A 5 by 3 frame is 8 + 60 = 68 bytes.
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
  // Presented before anyone is connected: the viewer below receives this frame on joining, without
  // another present.
  ASSERT_FALSE(d.present(first));

  // The last case carries the right token, so its 403 comes from the origin alone. None of the
  // three takes up the single viewer place, as the next connection is accepted.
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
  // The count changes on the loop's thread, some time after the call that causes it, so it is
  // polled.
  for (int i = 0; i < 10000 && d.sender_viewers() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return d.sender_viewers() == n;
}

TEST(SoftwareDisplaySenders, AViewerThatStopsReadingIsDropped) {
  Loop loop;
  SenderSettings s;
  s.secret = "t";
  // 262,144 bytes. A 128 by 128 frame is 65,536 bytes and an 8-byte head, so three queued frames
  // fit and a fourth goes over.
  s.max_queued_bytes = 256u << 10;
  auto d = display_serving(loop, Kind::WebSocket, s, 128, 128);
  testing::WsClient stalled(d.sender_port(), "/?token=t", "", 4096);
  ASSERT_EQ(stalled.status(), 101);
  // The handshake can be answered before the viewer is counted; without this wait the loop below
  // could see 0 and end before it sent anything.
  ASSERT_TRUE(viewers_become(d, 1));
  // Frames pile up behind the full socket until the viewer's quarter megabyte is spent; the
  // kernel's buffers take some first.
  const auto px = pattern(128, 128, 3);
  // 4,000 frames are about 262 MB, far beyond the viewer's limit. Each present must succeed: a
  // slow viewer is no error for the caller.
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
  explicit RfbClient(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A missing reply ends a read after 10 s with fewer bytes, which the comparison then reports,
    // instead of hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RfbClient() { ::close(fd); }
  // One recv may return only part of a message, so this goes on until n bytes are there. A closed
  // connection, an error or the timeout ends it early, and the result is cut to what arrived.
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
  // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation; otherwise SIGPIPE
  // would end the process.
  void write(std::string_view s) { EXPECT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  static std::uint32_t be(std::string_view s) {
    std::uint32_t v = 0;
    // The unsigned char keeps bytes from 0x80 up from being sign-extended: the bytes 0, 0, 1, 2
    // give 258.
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
    // The lowest bit becomes the highest: 'p' is 0x70, binary 01110000, and becomes 00001110, or
    // 0x0E.
    for (int b = 0; b < 8; ++b) m = m << 1 | ((v >> b) & 1);
    // Triple DES encrypts, decrypts and encrypts again; with one key in all three places the first
    // two steps cancel out and single DES is left.
    key[i] = key[8 + i] = key[16 + i] = static_cast<unsigned char>(m);
  }
  unsigned char out[16];
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_des_ede3_ecb(), nullptr, key, nullptr);
  // The challenge is exactly two 8-byte blocks, so without padding the update alone gives all 16
  // bytes.
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, out, &n, reinterpret_cast<const unsigned char*>(challenge.data()), 16);
  EVP_CIPHER_CTX_free(c);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// Up to the end of the security result; the result's code.
std::uint32_t rfb_login(RfbClient& c, const std::string& password) {
  EXPECT_EQ(c.read(12), "RFB 003.008\n");
  c.write("RFB 003.008\n");
  // One security type is offered, number 2, the password challenge. The lengths are spelled out
  // here and below because such byte strings may hold zeros, which would end a plain literal.
  EXPECT_EQ(c.read(2), std::string("\x01\x02", 2));
  c.write(std::string("\x02", 1));
  const std::string challenge = c.read(16);
  c.write(des_answer(challenge, password));
  return RfbClient::be(c.read(4));
}

std::string update_request(bool incremental, std::uint16_t w, std::uint16_t h) {
  // Ten bytes: message type 3, the incremental flag, x and y at zero, then width and height in two
  // bytes each, highest first.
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
    // Differs from the right password only in its eighth character, so all eight must count.
    EXPECT_EQ(rfb_login(wrong, "pa55wore"), 1u);
    // After a failed login version 3.8 sends a reason: four bytes of length, then the text.
    const std::uint32_t len = RfbClient::be(wrong.read(4));
    EXPECT_EQ(wrong.read(len), "Authentication failed");
  }
  {
    RfbClient old(d.sender_port());
    EXPECT_EQ(old.read(12), "RFB 003.008\n");
    old.write("RFB 003.003\n");
    EXPECT_EQ(old.read(1), "");  // closed
  }

  RfbClient c(d.sender_port());
  ASSERT_EQ(rfb_login(c, "pa55word"), 0u);
  c.write(std::string("\x01", 1));  // shared
  const std::string init = c.read(24);
  ASSERT_EQ(init.size(), 24u);
  // The 24 bytes are width and height in two bytes each, 16 bytes of pixel format and the length
  // of the name that follows.
  EXPECT_EQ(init.substr(0, 4), std::string("\x00\x05\x00\x03", 4));
  EXPECT_EQ(init[4], 32);  // bits per pixel
  EXPECT_EQ(c.read(RfbClient::be(init.substr(20, 4))), "Orvane");
  // Raw encoding is all there is, whatever the viewer lists.
  c.write(std::string("\x02\x00\x00\x02\x00\x00\x00\x07\x00\x00\x00\x00", 12));
  c.write(update_request(false, 5, 3));
  const std::string head = c.read(16);
  ASSERT_EQ(head.size(), 16u);
  // An update with one rectangle; the next 8 bytes are its x, y, width and height. The request was
  // not incremental, so the frame already presented answers it.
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

TEST(SoftwareDisplaySenders, TheTokenStaysOutOfTheLog) {
  // The loop and the display live inside the captured call, so the loop's thread has ended before
  // the log is read.
  const std::string log = testing::capture_log([] {
    Loop loop;
    SenderSettings s;
    s.secret = "s3cret-token";
    auto d = display_serving(loop, Kind::WebSocket, s);
    { testing::WsClient bad(d.sender_port(), "/?token=s3cret-guess&x=1"); }
    testing::WsClient good(d.sender_port(), "/?token=s3cret-token");
    (void)d.shutdown();
  });
  // "s3cret" begins both the right and the wrong token, so one search covers both. Only the
  // token's value is masked; the rest of the query stays readable.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("/?token=***&x=1"), std::string::npos) << log;
}

TEST(SoftwareDisplaySenders, NoSecretNoSender) {
  Loop loop;
  for (Kind k : {Kind::WebSocket, Kind::Vnc}) {
    auto d = std::get<SoftwareDisplay>(SoftwareDisplay::with_dimensions(2, 2));
    d.serve_on(loop.context.get_executor());
    // A refused start returns an error and leaves the display in memory mode, with 0 for its port.
    EXPECT_TRUE(d.start_sender(k, SenderSettings{}));
    EXPECT_EQ(d.mode, SoftwareMode::Memory);
    EXPECT_EQ(d.sender_port(), 0);
  }
}

}  // namespace senders_test
}  // namespace orvane::ui::display
