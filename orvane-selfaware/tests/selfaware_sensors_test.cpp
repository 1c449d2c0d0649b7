// The terminal reader, the sensors' polls, discovery without a console, and the frame's sensor
// events in headless frames.

#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/selfaware/frame_step.hpp"
#include "orvane/selfaware/sensors.hpp"

namespace orvane::ui::selfaware {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace ipc = interaction::sensor::ipc;

// One short text per event, so whole queues can be compared as lists of strings. Coordinates and
// scroll amounts are cut to integers, and a button is printed as its enum number.
std::string describe(const sensor::SensorEvent& e) {
  if (const auto* k = std::get_if<sensor::KeyPress>(&e)) {
    std::string s = "key ";
    switch (k->key.code) {
      // Cast to one byte, so only ASCII characters come out readable; the cases keep to those.
      case sensor::Key::Code::Character: s += "'" + std::string(1, static_cast<char>(k->key.character)) + "'"; break;
      case sensor::Key::Code::Function: s += "F" + std::to_string(k->key.function); break;
      case sensor::Key::Code::Escape: s += "Escape"; break;
      case sensor::Key::Code::Enter: s += "Enter"; break;
      case sensor::Key::Code::Tab: s += "Tab"; break;
      case sensor::Key::Code::Backspace: s += "Backspace"; break;
      case sensor::Key::Code::Delete: s += "Delete"; break;
      case sensor::Key::Code::ArrowUp: s += "Up"; break;
      case sensor::Key::Code::ArrowLeft: s += "Left"; break;
      // Keys without a name of their own here, such as Home (\x1b[H in the cases), come out as
      // "other".
      default: s += "other"; break;
    }
    if (k->modifiers.ctrl) s += "+ctrl";
    if (k->modifiers.alt) s += "+alt";
    if (k->modifiers.shift) s += "+shift";
    return s;
  }
  if (const auto* c = std::get_if<sensor::Click>(&e))
    return "click " + std::to_string(static_cast<int>(c->button)) + " at " + std::to_string(int(c->position.x)) + "," +
           std::to_string(int(c->position.y));
  if (const auto* p = std::get_if<sensor::PointerMove>(&e))
    return "move " + std::to_string(int(p->position.x)) + "," + std::to_string(int(p->position.y));
  if (const auto* s = std::get_if<sensor::Scroll>(&e)) return "scroll " + std::to_string(int(s->delta.y));
  return "other";
}

std::vector<std::string> describe_all(const std::vector<sensor::SensorEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

TEST(TerminalReader, SplitsKeysAndMouseIntoTheirOwnQueues) {
  // Control bytes map back to letters: \x03 is 3, and 'a' + 3 - 1 is 'c', so Ctrl+C. Escape
  // directly before a letter is Alt, and alone at the end of the input it is the Escape key. In
  // the mouse reports positions count from 1, so 10;5 becomes 9,4. The release and the drag add no
  // event. Report code 2, the right button, prints as 1, and code 1, the middle one, as 2.
  const struct {
    std::string bytes;
    std::vector<std::string> keys, mouse;
  } cases[] = {
      {"ab\r\t\x7f", {"key 'a'", "key 'b'", "key Enter", "key Tab", "key Backspace"}, {}},
      {"\x1b[A\x1b[1;5D\x1bOP\x1b[15~\x1b[3~\x1b[H", {"key Up", "key Left+ctrl", "key F1", "key F5", "key Delete", "key other"}, {}},
      {"\x03\x1bx\x1b", {"key 'c'+ctrl", "key 'x'+alt", "key Escape"}, {}},
      // Mouse reports (SGR): press, release, motion without a button, drag, wheel up and down.
      {"x\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<35;3;4M\x1b[<32;3;4M\x1b[<64;1;1M\x1b[<65;1;1My",
       {"key 'x'", "key 'y'"},
       {"click 0 at 9,4", "move 2,3", "scroll 1", "scroll -1"}},
      {"\x1b[<2;1;1M\x1b[<1;1;1M", {}, {"click 1 at 0,0", "click 2 at 0,0"}},
  };
  for (const auto& c : cases) {
    // No descriptor is needed: feed hands the bytes straight to the parser.
    TerminalReader r(-1);
    r.feed(c.bytes);
    EXPECT_EQ(describe_all(r.take_keys()), c.keys) << c.bytes;
    EXPECT_EQ(describe_all(r.take_mouse()), c.mouse) << c.bytes;
  }
  // A sequence split between two reads is put together; the queues keep the newest 256.
  TerminalReader r(-1);
  // Unlike a lone escape, an escape with a bracket is an unfinished sequence: it is held back and
  // not reported as keys until the next bytes complete it.
  r.feed("\x1b[");
  EXPECT_TRUE(r.take_keys().empty());
  r.feed("A");
  EXPECT_EQ(describe_all(r.take_keys()), std::vector<std::string>{"key Up"});
  // 300 keys are 44 more than the queue holds, so the oldest 44 go and the first one left is
  // number 44: 44 % 26 is 18, the letter 's'.
  std::string many;
  for (int i = 0; i < 300; ++i) many += static_cast<char>('a' + i % 26);
  r.feed(many);
  const auto keys = r.take_keys();
  // Asserted, not expected, because front() on an empty list below would be undefined.
  ASSERT_EQ(keys.size(), kTerminalQueueCap);
  EXPECT_EQ(describe(keys.front()), "key '" + std::string(1, static_cast<char>('a' + 44 % 26)) + "'");
}

TEST(Sensors, KeyboardAndMouseShareOneReaderAndEachGetsItsOwn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Both sensors hold this one reader. With a reader each, whichever polled first would take the
  // other's bytes out of the pipe and they would be lost.
  auto reader = std::make_shared<TerminalReader>(fds[0]);
  KeyboardSensor k;
  k.reader = reader;
  MouseSensor m;
  m.reader = reader;
  SensorImpl keyboard(k), mouse(m);
  // A click between two keys: the split must keep the order of the keys around it. The report's
  // 7;8 becomes 6,7.
  const std::string bytes = "q\x1b[<0;7;8Mw";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The mouse polls first and reads everything; the keys wait for the keyboard.
  const auto mouse_events = std::get<std::vector<sensor::SensorEvent>>(mouse.poll());
  EXPECT_EQ(describe_all(mouse_events), std::vector<std::string>{"click 0 at 6,7"});
  // The pipe is empty by now but its write end is still open, so both keys can only come from the
  // reader's queue.
  EXPECT_EQ(describe_all(std::get<std::vector<sensor::SensorEvent>>(keyboard.poll())),
            (std::vector<std::string>{"key 'q'", "key 'w'"}));
  // The sensors work on their own copies of k and m, so what a poll recorded is read back through
  // kind().
  EXPECT_TRUE(std::get<MouseSensor>(mouse.kind()).last_click);
  EXPECT_TRUE(std::get<KeyboardSensor>(keyboard.kind()).last_key);
  EXPECT_FALSE(keyboard.is_available());  // a pipe is no console
  ::close(fds[0]);
  ::close(fds[1]);
  // A descriptor that cannot be read makes that poll fail, and only that one.
  auto bad = std::make_shared<TerminalReader>(987);
  // 987 is taken as a number no open descriptor has. The failure comes back as a SensorError in
  // the result and is not thrown.
  MouseSensor bm;
  bm.reader = bad;
  SensorImpl broken(bm);
  EXPECT_TRUE(std::holds_alternative<sensor::SensorError>(broken.poll()));
}

TEST(Sensors, ScreenReportsFramesOnceMarked) {
  // The sensor reads its time through a lambda over this variable, so the test decides how long a
  // frame took.
  Instant now = Instant{} + 10h;
  auto registry = std::make_shared<core::Guarded<SensorRegistry>>();
  ScreenSensor screen;
  screen.screen_kind = ScreenKind::Window;
  (*registry->write()).register_sensor(SensorImpl(screen, [&] { return now; }));
  // The write guard is a temporary that ends with the statement, so no guard is held when
  // mark_frame is given the registry below.
  auto first = (*registry->write()).poll_all();
  ASSERT_EQ(first.size(), 1u);  // visibility only: no frame painted yet
  EXPECT_TRUE(std::get<sensor::DisplayStatus>(first[0]).visible);
  // Marks a frame at the current time. The poll 16 ms later reports the time since that mark,
  // placed ahead of the visibility event.
  mark_frame(registry, now);
  now += 16ms;
  auto second = (*registry->write()).poll_all();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(std::get<sensor::FrameInterval>(second[0]).interval, 16ms);
}

TEST(Sensors, DiscoveryWithoutAConsole) {
  // Three trees: a frame buffer with a readable size, one with the device but no size file, and
  // none at all.
  testing::TempDir fb_ok, fb_bad, none;
  fb_ok.write("dev/fb0", "");
  fb_ok.write("sys/class/graphics/fb0/virtual_size", "1024,768\n");
  fb_bad.write("dev/fb0", "");
  // Binds a root by copy and returns what in_child runs. The result has the registered sensors
  // first, then those of the chosen log lines that occurred.
  const auto discover = [](const std::filesystem::path& root) {
    return [root] {
      std::string out;
      const std::string log = testing::capture_log([&] {
        auto registry = std::make_shared<core::Guarded<SensorRegistry>>();
        // /dev/null opens for reading and writing but is no terminal, so no keyboard is
        // discovered, whatever console the test was started from.
        const int devnull = ::open("/dev/null", O_RDWR);
        SensorEnvironment env;
        env.stdin_fd = devnull;
        env.stdout_fd = devnull;
        env.root = root;
        discover_all_sensors(registry, env);
        verify_essential_sensors(registry);
        for (const auto& s : (*registry->read()).sensors()) {
          // Throws when the registry holds any other kind, so a keyboard or mouse found by mistake
          // cannot pass unnoticed.
          const auto& sc = std::get<ScreenSensor>(s.kind());
          out += std::string(s.name()) + " " + std::to_string(sc.width) + "x" + std::to_string(sc.height) + "\n";
        }
      }, "info");
      // The log is searched for these lines in this fixed order, so the result tells which were
      // logged, not when.
      for (const char* line : {"ℹ️  No keyboard sensor discovered (may be display-only)",
                               "🎯 Sensor discovery complete: 1 sensor(s) registered", "✅ Essential sensors verified",
                               "Framebuffer exists but couldn't read dimensions, using defaults"}) {
        if (log.find(line) != std::string::npos) out += std::string("log: ") + line + "\n";
      }
      return out;
    };
  };
  const std::string common =
      "log: ℹ️  No keyboard sensor discovered (may be display-only)\nlog: 🎯 Sensor discovery complete: 1 sensor(s) registered\n"
      "log: ✅ Essential sensors verified\n";
  // The sources in turn: without a display or frame buffer the window gets 1400x900, with DISPLAY
  // 1920x1080, and a readable frame buffer gives its own size. Where the size file is missing, the
  // width variable and the default height make 1280x1080, and the log says that defaults were
  // used.
  EXPECT_EQ(testing::in_child({}, discover(none.path())), "Window Screen 1400x900\n" + common);
  EXPECT_EQ(testing::in_child({{"DISPLAY", ":0"}}, discover(none.path())), "Window Screen 1920x1080\n" + common);
  EXPECT_EQ(testing::in_child({}, discover(fb_ok.path())), "Framebuffer Screen 1024x768\n" + common);
  EXPECT_EQ(testing::in_child({{"ORVANE_WINDOW_WIDTH", "1280"}}, discover(fb_bad.path())),
            "Framebuffer Screen 1280x1080\n" + common + "log: Framebuffer exists but couldn't read dimensions, using defaults\n");
  // A poisoned registry: what was found is still reported, nothing is registered, no statistics.
  const std::string poisoned = testing::in_child({}, [] {
    return testing::capture_log([] {
      auto registry = std::make_shared<core::Guarded<SensorRegistry>>();
      try {
        // The exception leaves while the write guard is alive; the guard's destruction during
        // unwinding is what poisons the registry.
        [[maybe_unused]] auto w = registry->write();
        throw std::runtime_error("writer failed");
      } catch (const std::runtime_error&) {
      }
      const int devnull = ::open("/dev/null", O_RDWR);
      SensorEnvironment env;
      env.stdin_fd = env.stdout_fd = devnull;
      env.root = "/nonexistent";
      discover_all_sensors(registry, env);
    }, "info");
  });
  EXPECT_THAT(poisoned, HasSubstr("✅ Discovered: Window Screen"));
  // Discovery reports what it found before it registers, so the log names a sensor and still
  // counts 0 registered.
  EXPECT_THAT(poisoned, HasSubstr("🎯 Sensor discovery complete: 0 sensor(s) registered"));
  EXPECT_THAT(poisoned, Not(HasSubstr("Sensor statistics")));
  // Only input sensors: the check warns.
  const std::string warn = testing::in_child({}, [] {
    return testing::capture_log([] {
      // Filled by hand and not by discovery, which found a screen in each of the cases above.
      auto registry = std::make_shared<core::Guarded<SensorRegistry>>();
      (*registry->write()).register_sensor(SensorImpl(KeyboardSensor{}));
      verify_essential_sensors(registry);
    });
  });
  EXPECT_THAT(warn, HasSubstr("⚠️  No output sensors available!"));
}

// Turns events into a compact trace, each closed by a semicolon, so order and number can be
// compared at once. Positions and amounts are left out, and of the modifiers only Ctrl on a press
// is shown.
std::string ipc_text(const std::vector<interaction::sensor::SensorEventIpc>& events) {
  std::string s;
  for (const auto& e : events) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ipc::PointerMove>) s += "move;";
          else if constexpr (std::is_same_v<K, ipc::Click>) s += "click " + k.button + ";";
          else if constexpr (std::is_same_v<K, ipc::Scroll>) s += "scroll;";
          else if constexpr (std::is_same_v<K, ipc::KeyPress>) s += "press " + k.key + (k.modifiers.ctrl ? "+ctrl" : "") + ";";
          else if constexpr (std::is_same_v<K, ipc::KeyRelease>) s += "release " + k.key + ";";
          else if constexpr (std::is_same_v<K, ipc::TextInput>) s += "text " + k.text + ";";
          else if constexpr (std::is_same_v<K, ipc::FocusGained>) s += "focus;";
          else if constexpr (std::is_same_v<K, ipc::FocusLost>) s += "blur;";
          else s += "other;";
        },
        e);
  }
  return s;
}

TEST(SensorFeed, FrameInputBecomesEventsUnlessAFieldHasTheKeyboard) {
  desktop::HeadlessFrames h;
  std::string all;
  bool field = false;
  char buf[32] = "";
  // One frame: the field, when wanted, is drawn before the events are collected, so that it can
  // already claim the keyboard in that frame. The trace grows over the frames until a step clears
  // it.
  const auto body = [&](desktop::Ui& ui) {
    if (field) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::Begin("field");
      ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##f", buf, sizeof buf);
      ImGui::End();
    }
    all += ipc_text(collect_sensor_events(ui, false, [] { return std::uint64_t{42}; }));
  };
  h.move_to({100, 100});
  // Uses up the first pointer move and whatever the start brings, so that the next frame shows a
  // pointer at rest.
  h.run_until_idle(body);
  all.clear();
  h.run(body);  // the pointer rests: nothing
  EXPECT_EQ(all, "");
  h.push(desktop::InputEvent::button(2, true));
  h.push(desktop::InputEvent::button(2, false));
  h.run_until_idle(body);
  EXPECT_EQ(all, "click middle;");
  all.clear();
  // The scroll limit lies just above 0.1 points: 0.1 gives no event, 0.11 gives one. Input is
  // given in notches, hence the division by the points per notch.
  h.push(desktop::InputEvent::scroll({0, 0.1f / desktop::kPointsPerNotch}));
  h.run_until_idle(body);
  EXPECT_EQ(all, "");
  h.push(desktop::InputEvent::scroll({0, 0.11f / desktop::kPointsPerNotch}));
  h.run_until_idle(body);
  EXPECT_EQ(all, "scroll;");
  all.clear();
  h.push(desktop::InputEvent::text(U'é'));
  h.press_key(desktop::key::A);
  h.run_until_idle(body);
  EXPECT_EQ(all, "text é;press A;release A;");
  all.clear();
  // Within one frame the events keep the order they came in.
  h.push(desktop::InputEvent::key('B', true));
  h.push(desktop::InputEvent::focus(false));
  h.push(desktop::InputEvent::key('C', true));
  h.push(desktop::InputEvent::text(U'c'));
  h.push(desktop::InputEvent::key('B', false));
  h.push(desktop::InputEvent::focus(true));
  h.push(desktop::InputEvent::key('C', false));
  h.run_until_idle(body);
  EXPECT_EQ(all, "press B;blur;press C;text c;release B;focus;release C;");
  all.clear();
  field = true;
  // ImGui applies a focus request in the following frame, so the field needs these two frames
  // before it takes the typed text.
  h.run(body);
  h.run(body);
  h.push(desktop::InputEvent::text(U'x'));
  h.press_key(desktop::key::A);
  h.push(desktop::InputEvent::focus(false));
  h.run_until_idle(body);
  EXPECT_EQ(all, "blur;");  // a field keeps the keys, not the window's focus
  // Shows that the typed text reached the field and was not just dropped from the trace.
  EXPECT_EQ(std::string(buf), "x");
  field = false;
  all.clear();
  // The entropy capture takes the keyboard too.
  h.press_key(desktop::key::A);
  h.run_until_idle([&](desktop::Ui& ui) { all += ipc_text(collect_sensor_events(ui, true)); });
  EXPECT_EQ(all, "");
}

TEST(SensorFeed, FrameStepConfirmsTheScreenAndAssessesEvery5s) {
  Instant now = Instant{} + 10h;
  // Time and both window probes are replaced, so the step neither waits nor asks a real display.
  SelfAwarenessStep::Options o;
  o.clock = [&] { return now; };
  o.probes.window_shown = [](std::string_view) { return true; };
  o.probes.window_manager_present = [] { return true; };
  SelfAwarenessStep step(o);
  desktop::HeadlessFrames h;
  const auto body = [&](desktop::Ui& ui) {
    // Each frame moves the clock by about a sixtieth of a second, which is where the frame rate
    // near 60 at the end comes from.
    now += std::chrono::microseconds(16667);
    step.run(ui);
  };
  // 299 frames of 16.667 ms are 4.983 s, just short of the 5 s at which the first assessment is
  // due.
  for (int i = 0; i < 299; ++i) h.run(body);
  EXPECT_EQ(step.assessments(), 0u);
  EXPECT_FALSE(step.tracker().output_verification.get_verification(output::Kind::Visual)->confirmed);
  h.move_to({50, 50});
  // The pointer move brings the frames that carry the clock past 5 s, and is also the input that
  // makes the pointer active. With a shown window and a live input, output and input are both
  // verified and the loop counts as complete.
  h.run_until_idle(body);
  EXPECT_EQ(step.assessments(), 1u);
  EXPECT_TRUE(step.tracker().output_verification.get_verification(output::Kind::Visual)->confirmed);
  EXPECT_TRUE(step.tracker().input_verification.get_verification(input::Kind::Pointer)->active);
  EXPECT_TRUE(step.tracker().state().loop_complete);
  EXPECT_NEAR(step.tracker().state().frame_rate, 60.0f, 0.5f);
}

}  // namespace
}  // namespace orvane::ui::selfaware
