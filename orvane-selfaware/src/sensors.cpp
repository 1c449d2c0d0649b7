// The desktop sensors, the shared terminal reader, discovery and the essential-sensor check.

#include "orvane/selfaware/sensors.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "orvane/core/config/constants/display.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/render/tones.hpp"
#include "orvane/selfaware/display_detection.hpp"

namespace orvane::ui::selfaware {

namespace log = core::log;
using interaction::Instant;
using sensor::Key;
using sensor::KeyModifiers;

// Finds the sensors a desktop process has, reads keyboard and mouse from a terminal, and answers
// polls for them. discover_all_sensors builds the sensors and registers them; the two terminal
// sensors share one TerminalReader, which decodes bytes into a key queue and a mouse queue.
// SensorImpl::poll pumps that reader and takes the queue of its own kind, while a screen reports
// the time since mark_frame last stamped it. Capability flags are read by index throughout: 0 for
// input, 1 for output, 2 for both ways.
sensor::SensorCapabilityFlags sensor_caps(bool input, bool output, bool bidirectional) {
  sensor::SensorCapabilityFlags f{};
  f[0] = input;
  f[1] = output;
  f[2] = bidirectional;
  return f;
}

// ---- terminal reader ----

TerminalReader::TerminalReader(int fd, interaction::MonoClock clock) : fd_(fd), clock_(std::move(clock)) {}

// Called from parse with the mutex held. A full queue loses its oldest events, so a sensor nobody
// polls costs bounded memory and later yields the newest input.
void TerminalReader::push(std::deque<sensor::SensorEvent>& q, sensor::SensorEvent e) {
  q.push_back(std::move(e));
  while (q.size() > kTerminalQueueCap) q.pop_front();
}

// Waits at most 1 ms and reads at most one buffer. An empty result means "no error", not
// "something arrived": a timeout or an interrupted call returns the same. Polling and reading
// happen outside the mutex, which feed takes only for the decoding.
std::optional<sensor::SensorError> TerminalReader::pump() {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, 1);
  const auto io_error = [](int err) {
    sensor::SensorError e;
    e.kind = sensor::SensorError::Kind::Io;
    e.io = std::error_code(err, std::generic_category());
    e.detail = e.io.message();
    return e;
  };
  if (ready < 0) return errno == EINTR ? std::nullopt : std::optional(io_error(errno));
  // A closed descriptor is reported by poll in revents and not through errno, so the error code
  // has to be supplied here.
  if (p.revents & POLLNVAL) return io_error(EBADF);
  // A hang-up or error goes on to read, which delivers bytes still waiting or names the actual
  // error.
  if (ready == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return std::nullopt;
  char buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? std::nullopt : std::optional(io_error(errno));
  feed(std::string_view(buf, static_cast<std::size_t>(n)));
  return std::nullopt;
}

// Input may be cut anywhere inside a sequence. If ESC [ 1 arrives first, parse keeps it in
// pending_; when ;5C follows, the whole becomes ArrowRight with Ctrl.
void TerminalReader::feed(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.append(bytes);
  parse();
  // A sequence cut short by a garbage flood must not grow without bound.
  if (pending_.size() > 64) pending_.clear();
}

namespace {

// The parameter is one more than a bit set: 2 is 1 + shift, and 5 is 1 + 4, so Ctrl. Values 0 and
// 1 mean no modifier.
KeyModifiers modifiers_from_param(int m) {
  KeyModifiers k;
  if (m < 2) return k;
  const int bits = m - 1;
  k.shift = bits & 1;
  k.alt = bits & 2;
  k.ctrl = bits & 4;
  k.meta = bits & 8;
  return k;
}

// An empty or non-numeric field counts as 0, so the result has at least one element: "" gives {0},
// "1;5" gives {1, 5} and "1;" gives {1, 0}.
std::vector<int> params_of(std::string_view s) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto end = s.find(';', start);
    const auto part = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    int v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v);
    out.push_back(v);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The numbering has gaps, hence the different offsets: 15 is F5, 17 is F6, 21 is F10, 23 is F11,
// and 16 and 22 are no function keys.
Key tilde_key(int n) {
  switch (n) {
    case 3: return Key(Key::Code::Delete);
    case 11: case 12: case 13: case 14: return Key::fn(static_cast<std::uint8_t>(n - 10));
    case 15: return Key::fn(5);
    case 17: case 18: case 19: case 20: case 21: return Key::fn(static_cast<std::uint8_t>(n - 11));
    case 23: case 24: return Key::fn(static_cast<std::uint8_t>(n - 12));
    default: return Key(Key::Code::Other);  // Home, End, Insert, Page Up and Down
  }
}

}  // namespace

// The caller must hold the mutex. The index i marks the end of what has been decoded: a break
// leaves an incomplete sequence starting at i for the next feed, so i may not move before a
// sequence is known to be complete. Events from one call share one timestamp.
void TerminalReader::parse() {
  const Instant now = clock_();
  std::size_t i = 0;
  const auto key = [&](Key k, KeyModifiers m = {}) { push(keys_, sensor::KeyPress{now, std::move(k), m}); };
  while (i < pending_.size()) {
    const auto c = static_cast<unsigned char>(pending_[i]);
    if (c == 0x1b) {
      if (i + 1 >= pending_.size()) {  // a lone escape at the end of what arrived
        // Not kept back like other unfinished input: the Escape key sends nothing more, so waiting
        // would hold it until some later key.
        key(Key(Key::Code::Escape));
        ++i;
        continue;
      }
      const char next = pending_[i + 1];
      if (next == '[' || next == 'O') {
        // CSI / SS3: parameters then one final byte in @..~.
        std::size_t j = i + 2;
        // Has to come before the search for a final byte, because M would itself pass as one and
        // the three raw bytes after it would be read as typed text.
        if (next == '[' && j < pending_.size() && pending_[j] == 'M') {  // X10 mouse: three bytes follow
          if (j + 3 >= pending_.size()) break;
          // Each byte is sent with 32 added, and positions also count from 1, so bytes 32, 33, 33
          // are the left button at (0, 0). Low bits of 3 without the motion bit are a release and
          // give no event.
          const int b = static_cast<unsigned char>(pending_[j + 1]) - 32;
          const float x = static_cast<float>(static_cast<unsigned char>(pending_[j + 2]) - 33);
          const float y = static_cast<float>(static_cast<unsigned char>(pending_[j + 3]) - 33);
          const sensor::Point2 pos{x, y};
          if (b & 64) push(mouse_, sensor::Scroll{now, {0.0f, (b & 1) ? -1.0f : 1.0f}});
          else if ((b & 3) != 3 && !(b & 32)) push(mouse_, sensor::Click{now, pos, (b & 3) == 0 ? sensor::MouseButton::Primary : (b & 3) == 1 ? sensor::MouseButton::Middle : sensor::MouseButton::Secondary});
          else if ((b & 32) && (b & 3) == 3) push(mouse_, sensor::PointerMove{now, pos});
          i = j + 4;
          continue;
        }
        while (j < pending_.size() && !(pending_[j] >= 0x40 && pending_[j] <= 0x7e)) ++j;
        if (j >= pending_.size()) break;  // wait for the rest
        const std::string_view body(pending_.data() + i + 2, j - (i + 2));
        const char final_byte = pending_[j];
        // Moved on before decoding, so that each continue below drops exactly this sequence,
        // whether or not it gave an event.
        i = j + 1;
        if (next == '[' && body.starts_with('<') && (final_byte == 'M' || final_byte == 'm')) {
          // Here the numbers are decimal text and only the count from 1 is taken off: <0;10;5M is
          // a primary click at (9, 4).
          const auto p = params_of(body.substr(1));
          if (p.size() < 3) continue;
          const int b = p[0];
          const sensor::Point2 pos{static_cast<float>(p[1] - 1), static_cast<float>(p[2] - 1)};
          if (final_byte == 'm') continue;  // release
          // The wheel bit is tested first because its low bits give a direction and not a button:
          // 64 scrolls up, 65 down. Read as buttons, they would become clicks.
          if (b & 64) {
            if ((b & 3) == 0) push(mouse_, sensor::Scroll{now, {0.0f, 1.0f}});
            else if ((b & 3) == 1) push(mouse_, sensor::Scroll{now, {0.0f, -1.0f}});
            continue;  // sideways: nothing
          }
          // The motion bit with low bits 3 means no button is held, so 35 is a plain move and 32 a
          // drag with the left button.
          if (b & 32) {
            if ((b & 3) == 3) push(mouse_, sensor::PointerMove{now, pos});
            continue;  // a drag: nothing
          }
          const int btn = b & 3;
          push(mouse_, sensor::Click{now, pos, btn == 0 ? sensor::MouseButton::Primary
                                               : btn == 1 ? sensor::MouseButton::Middle
                                                          : sensor::MouseButton::Secondary});
          continue;
        }
        // Modifiers sit in the second parameter, so a bare ESC [ A has none, and ESC [ 3;2~ is
        // Delete with Shift.
        const auto p = params_of(body);
        const KeyModifiers mods = modifiers_from_param(p.size() >= 2 ? p[1] : 0);
        switch (final_byte) {
          case 'A': key(Key(Key::Code::ArrowUp), mods); break;
          case 'B': key(Key(Key::Code::ArrowDown), mods); break;
          case 'C': key(Key(Key::Code::ArrowRight), mods); break;
          case 'D': key(Key(Key::Code::ArrowLeft), mods); break;
          // Counted from P, so R is 'R' - 'P' + 1 = 3, which is F3.
          case 'P': case 'Q': case 'R': case 'S': key(Key::fn(static_cast<std::uint8_t>(final_byte - 'P' + 1)), mods); break;
          case '~': key(tilde_key(p.empty() ? 0 : p[0]), mods); break;
          case 'Z': key(Key(Key::Code::Other), KeyModifiers{false, false, true, false}); break;  // back tab
          default: key(Key(Key::Code::Other), mods); break;
        }
        continue;
      }
      // Escape and a character: that character with Alt.
      ++i;
      KeyModifiers alt;
      alt.alt = true;
      const auto n = static_cast<unsigned char>(pending_[i]);
      // Any other byte is left in place for the next turn of the loop and the escape before it is
      // dropped: ESC ESC [ A gives just ArrowUp.
      if (n >= 0x20 && n < 0x7f) {
        key(Key::chr(n), alt);
        ++i;
      }
      continue;
    }
    // Enter, Tab and Backspace must be tested before the Ctrl range, since 0x0d, 0x0a, 0x09 and
    // 0x08 lie inside it. Ctrl+M therefore arrives as Enter.
    if (c == '\r' || c == '\n') key(Key(Key::Code::Enter));
    else if (c == '\t') key(Key(Key::Code::Tab));
    else if (c == 0x7f || c == 0x08) key(Key(Key::Code::Backspace));
    else if (c >= 0x01 && c <= 0x1a) {
      KeyModifiers ctrl;
      ctrl.ctrl = true;
      // Byte 0x03 becomes 'a' + 3 - 1, so Ctrl with c.
      key(Key::chr(static_cast<char32_t>('a' + c - 1)), ctrl);
    } else if (c >= 0x20 && c < 0x80) {
      key(Key::chr(c));
    } else if (c >= 0xC0) {
      const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + len > pending_.size()) break;  // the rest of the character is still coming
      // The mask keeps the payload bits of the lead byte and each following byte adds six. For C3
      // A9 that is 3 shifted by six, or 0x29, giving 0xE9. A stray continuation byte, 0x80 to
      // 0xBF, matches no branch and is skipped by the increment below.
      char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(pending_[i + k]) & 0x3F);
      key(Key::chr(cp));
      i += len;
      continue;
    }
    ++i;
  }
  pending_.erase(0, i);
}

// Empties the key queue and leaves the mouse queue alone, so polling the keyboard does not lose
// clicks.
std::vector<sensor::SensorEvent> TerminalReader::take_keys() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<sensor::SensorEvent> out(keys_.begin(), keys_.end());
  keys_.clear();
  return out;
}

std::vector<sensor::SensorEvent> TerminalReader::take_mouse() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<sensor::SensorEvent> out(mouse_.begin(), mouse_.end());
  mouse_.clear();
  return out;
}

// ---- sensors ----

bool KeyboardSensor::is_available() const { return ::isatty(reader ? reader->fd() : STDIN_FILENO) != 0; }

void AudioSensor::beep_audio_canvas(float frequency, std::uint64_t duration_ms) const {
  (void)render::generate_tone(frequency, static_cast<float>(duration_ms) / 1000.0f, render::ToneWaveform::Sine, 0.2f);
}

// std::visit needs an overload for each sensor type the variant can hold, so a new type has to be
// named here before the code compiles.
std::string_view SensorImpl::name() const {
  struct {
    std::string_view operator()(const MouseSensor&) const { return "Terminal Mouse"; }
    std::string_view operator()(const KeyboardSensor&) const { return "Terminal Keyboard"; }
    std::string_view operator()(const ScreenSensor& s) const {
      switch (s.screen_kind) {
        case ScreenKind::Terminal: return "Terminal Screen";
        case ScreenKind::Framebuffer: return "Framebuffer Screen";
        case ScreenKind::Window: return "Window Screen";
        case ScreenKind::Unknown: break;
      }
      return "Unknown Screen";
    }
    std::string_view operator()(const AudioSensor& a) const {
      if (a.caps[2]) return "Audio (Bidirectional)";
      return a.has_output ? "Audio Output (Speaker)" : "Audio Input (Microphone)";
    }
  } v;
  return std::visit(v, kind_);
}

bool SensorImpl::is_available() const {
  if (const auto* k = std::get_if<KeyboardSensor>(&kind_)) return k->is_available();
  if (const auto* a = std::get_if<AudioSensor>(&kind_)) return a->has_output || a->has_input;
  return true;
}

sensor::SensorCapabilityFlags SensorImpl::capabilities() const {
  return std::visit([](const auto& s) { return s.caps; }, kind_);
}

// Either terminal sensor may pull in bytes meant for the other; those events wait in the shared
// reader until the other is polled. A sensor without a reader returns an empty list and not an
// error.
sensor::SensorPoll SensorImpl::poll() {
  if (auto* m = std::get_if<MouseSensor>(&kind_)) {
    if (!m->reader) return std::vector<sensor::SensorEvent>{};
    if (auto err = m->reader->pump()) return *err;
    auto events = m->reader->take_mouse();
    for (const auto& e : events) {
      if (const auto* c = std::get_if<sensor::Click>(&e)) {
        m->last_click = c->timestamp;
        m->last_position = c->position;
      } else if (const auto* p = std::get_if<sensor::PointerMove>(&e)) {
        m->last_position = p->position;
      }
    }
    return events;
  }
  if (auto* k = std::get_if<KeyboardSensor>(&kind_)) {
    if (!k->reader) return std::vector<sensor::SensorEvent>{};
    if (auto err = k->reader->pump()) return *err;
    auto events = k->reader->take_keys();
    if (!events.empty()) k->last_key = sensor::timestamp_of(events.back());
    return events;
  }
  if (auto* s = std::get_if<ScreenSensor>(&kind_)) {
    const Instant now = clock_();
    std::vector<sensor::SensorEvent> events;
    // The interval runs from the last mark_frame to this poll, and polling does not reset it.
    // Before the first frame is marked, only the display status is sent.
    if (s->last_frame) {
      events.push_back(sensor::FrameInterval{now, std::chrono::duration_cast<std::chrono::nanoseconds>(now - *s->last_frame)});
    }
    events.push_back(sensor::DisplayStatus{now, true});
    return events;
  }
  return std::vector<sensor::SensorEvent>{};
}

// ---- discovery ----

namespace {
constexpr std::string_view kTarget = "orvane_ui::sensor_discovery";

// Returns whether the registry took the sensor, so the caller's total leaves out those a poisoned
// lock refused.
bool register_one(const SharedSensorRegistry& registry, SensorImpl sensor) {
  // What was found is reported even when the registry cannot take it.
  log::info(kTarget, "✅ Discovered: {}", sensor.name());
  auto w = registry->write();
  if (w.poisoned()) return false;
  (*w).register_sensor(std::move(sensor));
  return true;
}
}  // namespace

void discover_all_sensors(const SharedSensorRegistry& registry, const SensorEnvironment& env) {
  log::info(kTarget, "🔍 Starting sensor discovery...");
  std::size_t registered = 0;

  ScreenSensor screen;
  // A terminal on standard output wins, then a framebuffer device, then a window. A terminal that
  // cannot tell its size falls through to the other two.
  const auto cells = ::isatty(env.stdout_fd) ? display::terminal_size(env.stdout_fd) : std::nullopt;
  std::error_code ec;
  // The overload with an error code makes an unreadable path count as absent instead of throwing.
  const bool fb = std::filesystem::exists(env.root / "dev/fb0", ec);
  if (cells) {
    screen.screen_kind = ScreenKind::Terminal;
    screen.width = cells->first;
    screen.height = cells->second;
    log::debug("orvane_ui::sensors::screen", "Discovered terminal screen: {}x{}", screen.width, screen.height);
  } else if (fb) {
    screen.screen_kind = ScreenKind::Framebuffer;
    auto size = display::query_framebuffer_dimensions(env.root / "dev/fb0", env.root);
    if (const auto* s = std::get_if<display::ScreenSize>(&size)) {
      screen.width = s->first;
      screen.height = s->second;
      log::debug("orvane_ui::sensors::screen", "Discovered framebuffer screen: {}x{}", screen.width, screen.height);
    } else {
      const auto d = core::constants::display::default_window_size();
      screen.width = d.first;
      screen.height = d.second;
      log::warn("orvane_ui::sensors::screen", "Framebuffer exists but couldn't read dimensions, using defaults");
    }
  } else {
    screen.screen_kind = ScreenKind::Window;
    if (const auto size = display::query_display_dimensions()) {
      screen.width = size->first;
      screen.height = size->second;
      log::debug("orvane_ui::sensors::screen", "Discovered window screen: {}x{}", screen.width, screen.height);
    } else {
      screen.width = 1400;
      screen.height = 900;
      log::debug("orvane_ui::sensors::screen", "Window display detected, using default dimensions");
    }
  }
  registered += register_one(registry, SensorImpl(screen, env.clock)) ? 1 : 0;

  // One reader for both terminal sensors, so that neither eats the other's events.
  const bool console_in = ::isatty(env.stdin_fd) != 0;
  const bool console_out = ::isatty(env.stdout_fd) != 0;
  std::shared_ptr<TerminalReader> reader;
  if (console_in) reader = std::make_shared<TerminalReader>(env.stdin_fd, env.clock);
  if (console_in) {
    log::debug("orvane_ui::sensors::keyboard", "Discovered terminal keyboard");
    KeyboardSensor k;
    k.reader = reader;
    registered += register_one(registry, SensorImpl(k, env.clock)) ? 1 : 0;
  } else {
    log::info(kTarget, "ℹ️  No keyboard sensor discovered (may be display-only)");
  }
  if (console_out) {
    log::debug("orvane_ui::sensors::mouse", "Discovered terminal mouse");
    MouseSensor m;
    m.reader = reader;  // none without a console on standard input: nothing to read from
    registered += register_one(registry, SensorImpl(m, env.clock)) ? 1 : 0;
  } else {
    log::info(kTarget, "ℹ️  No mouse sensor discovered (may be display-only)");
  }
  log::info(kTarget, "🎯 Sensor discovery complete: {} sensor(s) registered", registered);

  auto r = registry->read();
  if (r.poisoned()) return;
  const auto guard = std::move(r).into_inner();
  const SensorRegistry& reg = *guard;
  std::size_t input = 0, output = 0;
  for (const auto& s : reg.sensors()) {
    // A sensor with both flags is counted on both lines, so input and output can add up to more
    // than the total.
    input += s.capabilities()[0] ? 1 : 0;
    output += s.capabilities()[1] ? 1 : 0;
  }
  const auto stats = reg.stats();
  log::info(kTarget, "📊 Sensor statistics:");
  log::info(kTarget, "   Total sensors: {}", stats.total);
  log::info(kTarget, "   Active sensors: {}", stats.active);
  log::info(kTarget, "   Input capable: {}", input);
  log::info(kTarget, "   Output capable: {}", output);
}

// Only reports to the log. One sensor with the output flag is enough; missing input is not
// complained about.
void verify_essential_sensors(const SharedSensorRegistry& registry) {
  auto r = registry->read();
  if (r.poisoned()) {
    log::error(kTarget, "❌ Cannot access sensor registry");
    return;
  }
  // The guard has to live as long as the sensors reference below, which points into the registry
  // it holds.
  const auto guard = std::move(r).into_inner();
  const auto& sensors = guard->sensors();
  if (std::any_of(sensors.begin(), sensors.end(), [](const SensorImpl& s) { return s.capabilities()[1]; }))
    log::info(kTarget, "✅ Essential sensors verified");
  else
    log::warn(kTarget, "⚠️  No output sensors available!");
}

// Stamps each screen sensor for the next poll to measure from, so now must come from the same
// clock the sensors were given. The registry pointer is used untested; SelfAwarenessStep::run
// checks it before calling.
void mark_frame(const SharedSensorRegistry& registry, interaction::Instant now) {
  auto w = registry->write();
  if (w.poisoned()) return;
  auto guard = std::move(w).into_inner();
  for (auto& s : (*guard).sensors())
    if (auto* screen = std::get_if<ScreenSensor>(&s.kind())) screen->last_frame = now;
}

}  // namespace orvane::ui::selfaware
