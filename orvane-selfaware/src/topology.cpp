// The display path from the environment.

#include "orvane/selfaware/topology.hpp"

#include <algorithm>

#include "orvane/core/base/env.hpp"
#include "orvane/selfaware/display_detection.hpp"

namespace orvane::ui::selfaware {

namespace env = core::env;

// Classifies the display from environment variables and a virtual display check, and turns the
// result into text. The detector gathers readable evidence first, then lets the strongest finding
// decide: virtual, then nested, then SSH. Only when none of these applies does it search its own
// evidence sentences for key words, so their wording is part of the logic.
std::string_view descriptive_name(DisplayTopology t) noexcept {
  switch (t) {
    case DisplayTopology::DirectLocal: return "Direct local display";
    case DisplayTopology::Forwarded: return "Forwarded display";
    case DisplayTopology::Nested: return "Nested display";
    case DisplayTopology::Virtual: return "Virtual display";
    case DisplayTopology::Unknown: break;
  }
  return "Unknown topology";
}

std::string_view debug_name(DisplayTopology t) noexcept {
  switch (t) {
    case DisplayTopology::DirectLocal: return "DirectLocal";
    case DisplayTopology::Forwarded: return "Forwarded";
    case DisplayTopology::Nested: return "Nested";
    case DisplayTopology::Virtual: return "Virtual";
    case DisplayTopology::Unknown: break;
  }
  return "Unknown";
}

// Evidence gathered before an early return stays in the result, so a virtual display inside an SSH
// session still lists the SSH entry.
TopologyProbe detect_display_topology(const std::filesystem::path& root) {
  TopologyProbe out;
  auto& ev = out.evidence;
  const bool ssh = env::is_set("SSH_CONNECTION") || env::is_set("SSH_CLIENT") || env::is_set("SSH_TTY");
  if (ssh) ev.emplace_back("SSH environment detected - display likely forwarded");
  const auto display = env::var("DISPLAY");
  if (display) {
    const std::string& d = *display;
    ev.push_back("DISPLAY=" + d);
    // Lengths count characters, not bytes.
    const auto chars = static_cast<std::size_t>(
        std::count_if(d.begin(), d.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // The :0 test must precede the general colon test, which would also accept a value such as
    // ":0.0".
    if (chars >= 10 && d.starts_with("localhost:")) ev.emplace_back("Display on localhost - possible forwarding/nesting");
    else if (d.starts_with(":0")) ev.emplace_back("Display :0 - typically primary physical display");
    else if (d.starts_with(":") && chars >= 3) ev.emplace_back("Display :1+ - may be virtual/nested/headless");
  }
  if (display::is_virtual_display(root)) {
    ev.emplace_back("Virtual display detected (pure Tessik detection)");
    out.topology = DisplayTopology::Virtual;
    return out;
  }
  if (display && env::is_set("WAYLAND_DISPLAY")) {
    ev.emplace_back("Both Wayland and X11 detected - possible XWayland nesting");
    out.topology = DisplayTopology::Nested;
    return out;
  }
  if (ssh) {
    out.topology = DisplayTopology::Forwarded;
    return out;
  }
  // Case-sensitive substring search over the evidence collected so far; rewording an entry above
  // can change the topology chosen below.
  const auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(ev.begin(), ev.end(), [&](const std::string& t) {
      return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return t.find(w) != std::string::npos; });
    });
  };
  // DISPLAY=localhost:10.0 matches "localhost" and gives Forwarded; :10 adds the "may be virtual"
  // entry and gives Virtual; :0 gives DirectLocal. Without DISPLAY there is no evidence left to
  // match, so the result is Unknown.
  if (any({"forwarding", "localhost"})) out.topology = DisplayTopology::Forwarded;
  else if (any({"virtual", "Xvfb"})) out.topology = DisplayTopology::Virtual;
  else if (any({":0"})) out.topology = DisplayTopology::DirectLocal;
  else out.topology = DisplayTopology::Unknown;
  return out;
}

}  // namespace orvane::ui::selfaware
