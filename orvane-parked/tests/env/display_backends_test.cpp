// The display backends against a frame-buffer file of the test's own, the manager's order, and
// the port checks against a listener held by another process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/testing/background_process.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/parked/display/backends.hpp"

namespace orvane::ui::display {
namespace {

using ::testing::HasSubstr;

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error, so a comparison with expected bytes still fails visibly.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A Status converts to true when it carries an error, so the test is on failure, not success. "ok"
// stands for no error and lets one string comparison cover both the outcome and the exact message.
std::string err_text(const Status& s) { return s ? s->display() : "ok"; }

TEST(DisplayBackends, FramebufferWritesTheFrameAtOffsetZero) {
  testing::TempDir dir;
  // The file holds 40 bytes but a 2x2 frame at 4 bytes a pixel takes only 16. The 24 bytes left
  // over show whether a write truncates the file or runs past the frame.
  const auto dev = dir.write("fb0", std::string(40, 'z'));
  auto made = FramebufferDisplay::with_dimensions(2, 2, dev);
  // fb refers into the variant `made`, so `made` must stay alive and unassigned for as long as fb
  // is used.
  auto& fb = std::get<FramebufferDisplay>(made);
  EXPECT_EQ(fb.buffer(), std::vector<std::uint8_t>(16, 0));
  const std::vector<std::uint8_t> frame(16, 7);
  // present() needs a successful init() first. The frame has the right size here, so the refusal
  // can only come from the device not being open.
  EXPECT_EQ(err_text(fb.present(frame)), "Framebuffer device not initialized");
  ASSERT_EQ(err_text(fb.init()), "ok");
  EXPECT_TRUE(fb.check_framebuffer());
  EXPECT_EQ(err_text(fb.present(frame)), "ok");
  EXPECT_EQ(err_text(fb.present(frame)), "ok");  // the next frame overwrites the first
  // Two frames were presented. Writing on from the previous file position would leave 32 sevens
  // and 8 z's; starting at offset zero each time leaves 16 sevens and all 24 z's.
  EXPECT_EQ(file_bytes(dev), std::string(16, '\x07') + std::string(24, 'z'));
  EXPECT_EQ(err_text(fb.present(std::vector<std::uint8_t>(3))), "Invalid buffer size: expected 16 bytes (2x2x4), got 3");
  EXPECT_EQ(fb.get_framebuffer_info(), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  (void)fb.shutdown();
  EXPECT_FALSE(fb.device_open());

  // Nothing is created at this path, so both the quiet check and the explicit open have to fail on
  // it.
  auto missing = std::get<FramebufferDisplay>(FramebufferDisplay::with_dimensions(1, 1, dir.file("nope")));
  EXPECT_FALSE(missing.check_framebuffer());
  EXPECT_THAT(err_text(missing.open_framebuffer()), HasSubstr("Failed to open /dev/fb0: "));
  // Root ignores permission bits, so a file with mode 0 would still open. The case is meaningful
  // only for an ordinary user.
  if (::geteuid() != 0) {
    const auto locked = dir.write("locked", "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_FALSE(std::get<FramebufferDisplay>(FramebufferDisplay::with_dimensions(1, 1, locked)).check_framebuffer());
  }
  // Sizes are 64-bit and bounded: no 32-bit wrap, no huge allocation.
  EXPECT_THAT(std::get<desktop::UiError>(FramebufferDisplay::with_dimensions(16385, 1)).display(),
              HasSubstr("Invalid buffer size: expected at most 16384x16384, got 16385x1"));
  // 70000 x 70000 x 4 is 19,600,000,000 bytes. In 32 bits that would wrap to 2,420,130,816 and
  // look like a possible size, so the bound has to be applied to the dimensions or to 64-bit
  // arithmetic.
  EXPECT_TRUE(std::holds_alternative<desktop::UiError>(SoftwareDisplay::with_dimensions(70000, 70000)));
}

TEST(DisplayBackends, SoftwareBufferKeepsItsBytesAndCopiesFrames) {
  auto sw = std::get<SoftwareDisplay>(SoftwareDisplay::with_dimensions(2, 2));
  std::vector<std::uint8_t> frame(16);
  // The bytes run from 1 to 16 and none is zero, so copied content can be told apart from the zero
  // fill that a later resize adds.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(err_text(sw.present(frame)), "ok");
  EXPECT_EQ(sw.buffer(), frame);
  EXPECT_EQ(err_text(sw.set_dimensions(3, 3)), "ok");
  // Growing to 3x3 makes 3 x 3 x 4 = 36 bytes. The old 16 stay at the front in their linear order,
  // not rearranged to the new row width, and the other 20 are zero.
  ASSERT_EQ(sw.buffer().size(), 36u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), sw.buffer().begin()));
  EXPECT_TRUE(std::all_of(sw.buffer().begin() + 16, sw.buffer().end(), [](auto b) { return b == 0; }));
  // The accepted size follows the current dimensions: the frame that fitted 2x2 is refused after
  // the resize.
  EXPECT_EQ(err_text(sw.present(frame)), "Invalid buffer size: expected 36 bytes (3x3x4), got 16");
}

TEST(DisplayBackends, ManagerTriesExternalThenFramebufferThenSoftware) {
  testing::TempDir dir;
  const auto dev = dir.write("fb0", std::string(64, '\0'));
  // Builds the closure that the child runs. with_fb is captured by value because it is a parameter
  // of this outer lambda and is gone once the closure is returned; dir and dev outlive both and
  // can be held by reference.
  const auto run = [&](bool with_fb) {
    return [&, with_fb] {
      DisplayManager m;
      // The backends are added in the reverse of the expected preference. The order in the result
      // therefore comes from the manager's choice by kind, not from positions in the vector.
      m.backends.emplace_back(std::get<SoftwareDisplay>(SoftwareDisplay::with_dimensions(2, 2)));
      m.backends.emplace_back(std::get<FramebufferDisplay>(FramebufferDisplay::with_dimensions(2, 2, with_fb ? dev : dir.file("none"))));
      m.backends.emplace_back(ExternalDisplay{});
      std::string s = err_text(m.init_best_backend());
      s += " " + m.active_backend_name().value_or("-");
      // Walks down the chain: each successful fallback adds the new active name, and the first
      // error adds its text and ends the loop. The resulting string records the whole path for a
      // single comparison.
      while (true) {
        const auto f = m.fallback();
        s += " > " + (f ? f->display() : m.active_backend_name().value_or("-"));
        if (f) break;
      }
      // The failed fallback has also cleared the active backend, so a second call reports a
      // different error from the first.
      s += " | " + err_text(m.fallback());
      // With three backends, index 7 is out of range. The name lookup has to answer with no value
      // instead of reading past the vector.
      m.active = 7;
      s += " | " + m.active_backend_name().value_or("no name");
      return s;
    };
  };
  EXPECT_EQ(testing::in_child({{"DISPLAY", ":0"}}, run(true)),
            "ok External Display (X11) > Framebuffer Direct (/dev/fb0) > Software Rendering (Memory) > No fallback backend available"
            " | No active backend to fallback from | no name");
  // With no display variable and no device file, the first two choices fail inside
  // init_best_backend() itself, so software is active at once and has nothing below it.
  EXPECT_EQ(testing::in_child({}, run(false)),
            "ok Software Rendering (Memory) > No fallback backend available | No active backend to fallback from | no name");
  // With no backends added, init fails and leaves nothing active. present() then reports that,
  // before the empty frame's size could matter.
  EXPECT_EQ(testing::in_child({}, [] {
              DisplayManager m;
              std::string s = err_text(m.init_best_backend());
              return s + " " + err_text(m.present({}));
            }),
            "No display backends available No active display backend");
  EXPECT_EQ(testing::in_child({}, [] { return err_text(ExternalDisplay{}.init()); }), "No external display server detected");
}

TEST(DisplayBackends, PortHeldByAnotherProcessGivesTheWarning) {
  testing::TempDir dir;
  const std::uint16_t port = testing::free_loopback_port();
  // The script binds the port given as its argument, listens, and only then writes its log line.
  // It sleeps afterwards so that the port stays held during the checks.
  testing::BackgroundProcess listener(
      "/usr/bin/python3",
      {"-c", "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1',int(sys.argv[1])))\ns.listen()\n"
             "sys.stderr.write('listening\\n');sys.stderr.flush()\ntime.sleep(60)",
       std::to_string(port)},
      {}, dir.file("py.err"));
  // Without this wait the child could probe the port before the script has bound it and find it
  // free.
  ASSERT_TRUE(listener.wait_for_log("listening"));
  // Initialises a software display without giving it an executor, so a sender has nothing to run
  // on. This suits the cases that look only at the port check or at the missing runtime.
  const auto check = [] {
    return testing::capture_log([] {
      SoftwareDisplay sw;
      (void)sw.init();
      // The name goes to stderr so that it lands in the captured log, and one returned string
      // shows both the messages and the backend that resulted.
      std::fputs(backend_name(sw).c_str(), stderr);
    });
  };
  const std::string held = testing::in_child({{"WEBSOCKET_ENABLE", ""}, {"WEBSOCKET_PORT", std::to_string(port)}}, check);
  EXPECT_THAT(held, HasSubstr("WebSocket port " + std::to_string(port) + " already in use"));
  EXPECT_THAT(held, HasSubstr("Software Rendering (Memory)"));
  // A free port: the sender starts on it with a runtime and a password, and not without either.
  const auto serving = [] {
    // The order in here matters: the io_context must be running before the sender is started on
    // it, and the display must be gone before the loop is allowed to end.
    return testing::capture_log([] {
      boost::asio::io_context ctx;
      // run() returns as soon as it has no work. The guard keeps the loop thread alive until the
      // sender has queued some.
      auto work = boost::asio::make_work_guard(ctx);
      std::thread loop([&] { ctx.run(); });
      {
        // The inner scope destroys the display while the loop still runs, so whatever its sender
        // has to finish on the executor can still be carried out.
        SoftwareDisplay sw;
        sw.serve_on(ctx.get_executor());
        (void)sw.init();
        std::fputs(backend_name(sw).c_str(), stderr);
      }
      // Dropping the guard lets run() return once the remaining work is done. Without it, join()
      // would wait forever.
      work.reset();
      loop.join();
    });
  };
  // A port found free can be taken by a parallel test's connection before the child binds it:
  // then the child says it is in use, and another port is tried.
  std::uint16_t free_port = 0;
  std::string vnc, free;
  // `free` is empty at first, hence the separate test for attempt 0. Later rounds run only if the
  // previous child reported the port in use, up to five in total.
  for (int attempt = 0; attempt < 5 && (attempt == 0 || free.find("already in use") != std::string::npos); ++attempt) {
    free_port = testing::free_loopback_port();
    // The leading plus is deliberate: a value such as "+40123" must be read as 40123, and the
    // expected messages below use the number without the sign.
    vnc = "+" + std::to_string(free_port);
    free = testing::in_child({{"VNC_ENABLE", "1"}, {"VNC_PORT", vnc}, {"VNC_PASSWORD", "pw"}}, serving);
  }
  EXPECT_THAT(free, HasSubstr("✅ VNC backend available (port " + std::to_string(free_port) + " bindable)"));
  EXPECT_THAT(free, HasSubstr("VNC display on 127.0.0.1:" + std::to_string(free_port)));
  EXPECT_THAT(free, HasSubstr("Software Rendering (VNC)"));
  // Uses the port from the last attempt again, since that child has exited. The missing password
  // alone keeps the sender from starting, and the backend keeps its in-memory name.
  const std::string no_password = testing::in_child({{"VNC_ENABLE", "1"}, {"VNC_PORT", vnc}}, serving);
  EXPECT_THAT(no_password, HasSubstr("VNC_PASSWORD is not set"));
  EXPECT_THAT(no_password, HasSubstr("Software Rendering (Memory)"));
  EXPECT_THAT(testing::in_child({{"VNC_ENABLE", "1"}, {"VNC_PORT", vnc}, {"VNC_PASSWORD", "pw"}}, check),
              HasSubstr("No runtime for the display's frame sender"));
  // An unreadable port falls back to the default; nothing is checked without the switch.
  EXPECT_THAT(testing::in_child({{"WEBSOCKET_ENABLE", "x"}, {"WEBSOCKET_PORT", "abc"}}, check), HasSubstr("port 8765"));
  // This compares the whole log, not a part of it, so a single line from either port check would
  // fail the test.
  EXPECT_EQ(testing::in_child({}, check), "Software Rendering (Memory)");
  listener.stop_with(SIGTERM);
}

// A port whose last connection this side closed first: it lingers in TIME_WAIT, which binds
// with SO_REUSEADDR (as the sender's listener does) and not without.
std::uint16_t port_in_time_wait() {
  const int on = 1;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Zeroing the address leaves sin_port at 0, so the kernel picks a free port at bind.
  // getsockname() then writes the chosen port back into `a`, which connect() and the return value
  // use.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The accepted socket shares the listener's local port. Closing it before the client puts the
  // TIME_WAIT state on that port rather than on the client's ephemeral one.
  const int served = ::accept(listener, nullptr, nullptr);
  ::close(served);
  char c;
  // recv() returns 0 at end of stream. Waiting for it fixes the order of the two closes; if the
  // client closed before this, TIME_WAIT could end up on the other side.
  EXPECT_EQ(::recv(client, &c, 1, 0), 0);  // the close reached the client
  ::close(client);
  ::close(listener);
  return ntohs(a.sin_port);
}

TEST(DisplayBackends, APortLeftInTimeWaitIsBindable) {
  const std::uint16_t port = port_in_time_wait();
  // No password or executor is supplied, because check_vnc() is called directly and only the port
  // probe is under test.
  const std::string log = testing::in_child({{"VNC_ENABLE", "1"}, {"VNC_PORT", std::to_string(port)}}, [] {
    return testing::capture_log([] { (void)SoftwareDisplay::check_vnc(); });
  });
  EXPECT_THAT(log, HasSubstr("VNC backend available (port " + std::to_string(port) + " bindable)"));
}

TEST(DisplayBackends, ASenderAskedForButNotStartedIsLogged) {
  const auto start = [] {
    return testing::capture_log([] {
      auto m = std::get<DisplayManager>(DisplayManager::standard(2, 2));
      (void)m.init_best_backend();
    });
  };
  // The display variable makes the external backend win, so the software backend that would run
  // the sender is never the active one. The password is given so that its absence cannot be the
  // cause.
  const std::string x11 = testing::in_child({{"DISPLAY", ":0"}, {"VNC_ENABLE", "1"}, {"VNC_PASSWORD", "pw"}}, start);
  EXPECT_THAT(x11, HasSubstr("VNC_ENABLE is set, but its frame sender did not start: External Display (X11) is in use"));
  // The warning names only the switch that was set; the other sender was not asked for and must
  // not be mentioned.
  EXPECT_EQ(x11.find("WEBSOCKET_ENABLE"), std::string::npos);
  EXPECT_EQ(testing::in_child({{"DISPLAY", ":0"}}, start).find("is set, but"), std::string::npos);
}

}  // namespace
}  // namespace orvane::ui::display
