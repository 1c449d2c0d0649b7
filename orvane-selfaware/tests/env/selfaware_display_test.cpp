// Screen sizes, the display path and the visibility verdict, each case in a child with only the
// variables it names and a file tree of its own.

#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/selfaware/display_detection.hpp"
#include "orvane/selfaware/display_verification.hpp"

namespace orvane::ui::selfaware {
namespace {

using testing::EnvVars;
using testing::in_child;
using ::testing::HasSubstr;

// Flattens the result to one string, so a table row can expect either a size or a failure; the
// "error: " prefix keeps the two apart.
std::string size_text(const display::UiResult<display::ScreenSize>& r) {
  if (const auto* e = std::get_if<desktop::UiError>(&r)) return "error: " + e->display();
  const auto& s = std::get<display::ScreenSize>(r);
  return std::to_string(s.first) + "x" + std::to_string(s.second);
}

TEST(ScreenDetection, VirtualSizeContent) {
  // Only the outer end is trimmed: "1920,1080\n" parses, but the space inside "1920, 1080" stays
  // in the height and makes it fail. A third field is ignored and a leading plus accepted. Without
  // a comma the whole content is quoted as a format error; with one, the message names the half
  // that failed. 99999999999999999999 is above 2^64, about 1.8e19, so it is reported as too large,
  // not as a bad digit.
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"1920,1080\n", "1920x1080"},
      {"1920,1080,32", "1920x1080"},
      {"+1920,1080", "1920x1080"},
      {"1920", "error: Unexpected sysfs format: '1920'"},
      {"", "error: Unexpected sysfs format: ''"},
      {"1920, 1080", "error: Invalid framebuffer height ' 1080': invalid digit found in string"},
      {"-1,1080", "error: Invalid framebuffer width '-1': invalid digit found in string"},
      {",1080", "error: Invalid framebuffer width '': cannot parse integer from empty string"},
      {"99999999999999999999,1", "error: Invalid framebuffer width '99999999999999999999': number too large to fit in target type"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(display::parse_virtual_size_content(c.content)), c.expected) << c.content;
}

// The last part of the device path picks the directory under sys/class/graphics. fb0 and fb1 hold
// different sizes, so a lookup that ignored the name would show.
TEST(ScreenDetection, FramebufferSysfsByDeviceName) {
  testing::TempDir root;
  root.write("sys/class/graphics/fb1/virtual_size", "1024,768\n");
  root.write("sys/class/graphics/fb0/virtual_size", "640,480\n");
  testing::TempDir bad;
  bad.write("sys/class/graphics/fb0/virtual_size", "wide");
  EXPECT_EQ(size_text(display::query_framebuffer_dimensions("/dev/fb1", root.path())), "1024x768");
  // "/" has no last part to use, and the answer is then fb0's size.
  EXPECT_EQ(size_text(display::query_framebuffer_dimensions("/", root.path())), "640x480");
  // The path in the message is the one below the root, without the temporary directory, so the
  // text can be compared whole.
  EXPECT_EQ(size_text(display::query_framebuffer_dimensions("/dev/fb0", bad.path())),
            "error: Unexpected sysfs format: 'wide' in /sys/class/graphics/fb0/virtual_size");
  // Only the start is compared, since the reason for the failed read follows the colon.
  EXPECT_THAT(size_text(display::query_framebuffer_dimensions("/dev/fb3", root.path())),
              HasSubstr("error: Cannot read framebuffer sysfs at /sys/class/graphics/fb3/virtual_size: "));
}

TEST(ScreenDetection, SizeSourcesInOrder) {
  // Gives a size in each row below, falling back to 1920x1080 when no source has one.
  const auto pure = [] {
    const auto s = display::get_display_dimensions_pure_tessik();
    return s ? std::to_string(s->first) + "x" + std::to_string(s->second) : std::string("none");
  };
  // Stricter than the one above: without DISPLAY it gives nothing in these rows, even when
  // RESOLUTION is well formed or WAYLAND_DISPLAY is set.
  const auto query = [] {
    const auto s = display::query_display_dimensions();
    return s ? std::to_string(s->first) + "x" + std::to_string(s->second) : std::string("none");
  };
  // A window width of 1280 alone wins over RESOLUTION and takes the default height, giving
  // 1280x1080. The row with 1920 and 1080 gives RESOLUTION's 2560x1440 instead: window variables
  // that only repeat the default do not hide it. RESOLUTION is split at x, X or *; spaces, a third
  // part or an empty height make it count for nothing, and the next source decides.
  const struct {
    EnvVars env;
    const char* pure;
    const char* query;
  } cases[] = {
      {{{"DISPLAY", ":0"}}, "1920x1080", "1920x1080"},
      {{{"DISPLAY", ":0"}, {"ORVANE_WINDOW_WIDTH", "1280"}, {"RESOLUTION", "800x600"}}, "1280x1080", "1280x1080"},
      {{{"ORVANE_WINDOW_WIDTH", "1920"}, {"ORVANE_WINDOW_HEIGHT", "1080"}, {"RESOLUTION", "2560x1440"}}, "2560x1440", "none"},
      {{{"RESOLUTION", "2560X1440"}}, "2560x1440", "none"},
      {{{"RESOLUTION", "2560*1440"}, {"DISPLAY", ":1"}}, "2560x1440", "2560x1440"},
      {{{"RESOLUTION", "2560 x 1440"}, {"DISPLAY", ":1"}}, "1920x1080", "1920x1080"},
      {{{"RESOLUTION", "2560x1440x2"}, {"WAYLAND_DISPLAY", "w"}}, "1920x1080", "none"},
      {{{"RESOLUTION", "2560x"}}, "1920x1080", "none"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "1920x1080", "none"},
      {{}, "1920x1080", "none"},  // no terminal in the child: the fallback
  };
  // The two queries run in separate children, each started with the row's variables.
  for (const auto& c : cases) {
    EXPECT_EQ(in_child(c.env, pure), c.pure);
    EXPECT_EQ(in_child(c.env, query), c.query);
  }
  EXPECT_EQ(display::terminal_cells_to_pixels(80, 24), (display::DisplaySize{1280, 720}));
  // Not a plain scaling: 40 columns are half of 80, yet the width is 800 and not 640.
  EXPECT_EQ(display::terminal_cells_to_pixels(40, 10), (display::DisplaySize{800, 600}));
  // With no variables at all the list still holds one monitor; at(0) would throw on an empty one.
  const auto monitors = in_child({}, [] {
    const auto m = display::get_all_monitors();
    return std::to_string(m.size()) + " " + m.at(0).name + " " + (m.at(0).is_primary ? "primary" : "");
  });
  EXPECT_EQ(monitors, "1 Primary Display primary");
}

TEST(ScreenDetection, VirtualDisplayAndTopology) {
  testing::TempDir no_fb;
  testing::TempDir fb;
  fb.write("dev/fb0", "");
  // Binds a root and gives the callable that in_child runs. The inner lambda copies the root,
  // because it outlives the reference it was made from.
  const auto probe = [&](const std::filesystem::path& root) {
    return [root] {
      const auto t = detect_display_topology(root);
      // Two answers in one string: the word "virtual" comes from is_virtual_display, the name
      // after it from the topology. They can differ: ":10" is Virtual by topology but lacks the
      // prefix, while ":99.0" has both.
      std::string s = std::string(display::is_virtual_display(root) ? "virtual " : "") + std::string(debug_name(t.topology));
      // The evidence is joined in the order it was gathered, so the rows below fix that order too.
      for (const auto& e : t.evidence) s += " | " + e;
      return s;
    };
  };
  // Plain numbers :1 and :9 stay Unknown, and the "Display :1+" evidence appears only from the
  // two-digit numbers in these rows. CI counts by being set, even to an empty value. When several
  // signs meet, the stronger one names the topology while the evidence of the others stays: SSH
  // with :0 is Forwarded, Wayland with :0 is Nested.
  const struct {
    EnvVars env;
    std::string expected;
  } cases[] = {
      {{}, "Unknown"},
      {{{"DISPLAY", ":0"}}, "DirectLocal | DISPLAY=:0 | Display :0 - typically primary physical display"},
      {{{"DISPLAY", ":1"}}, "Unknown | DISPLAY=:1"},
      {{{"DISPLAY", ":10"}}, "Virtual | DISPLAY=:10 | Display :1+ - may be virtual/nested/headless"},
      {{{"DISPLAY", ":99.0"}},
       "virtual Virtual | DISPLAY=:99.0 | Display :1+ - may be virtual/nested/headless | Virtual display detected (pure Tessik detection)"},
      {{{"DISPLAY", "my-xvfb:3"}}, "virtual Virtual | DISPLAY=my-xvfb:3 | Virtual display detected (pure Tessik detection)"},
      {{{"DISPLAY", ":9"}}, "Unknown | DISPLAY=:9"},
      {{{"CI", ""}}, "virtual Virtual | Virtual display detected (pure Tessik detection)"},
      {{{"DISPLAY", "localhost:10.0"}},
       "Forwarded | DISPLAY=localhost:10.0 | Display on localhost - possible forwarding/nesting"},
      {{{"SSH_TTY", "/dev/pts/1"}, {"DISPLAY", ":0"}},
       "Forwarded | SSH environment detected - display likely forwarded | DISPLAY=:0 | Display :0 - typically primary physical display"},
      {{{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
       "Nested | DISPLAY=:0 | Display :0 - typically primary physical display | Both Wayland and X11 detected - possible XWayland nesting"},
  };
  // The root used here is an empty tree, so these verdicts come from the variables alone.
  for (const auto& c : cases) EXPECT_EQ(in_child(c.env, probe(no_fb.path())), c.expected);
  // The frame buffer only silences the debug line; it never makes a display real or virtual.
  EXPECT_EQ(in_child({}, probe(fb.path())), "Unknown");
}

// An X server is told virtual by the process that holds its socket, whatever its number.
TEST(ScreenDetection, XvfbIsFoundByTheProcessBehindTheSocket) {
  // Builds the chain the lookup has to follow: the socket path in proc/net/unix gives inode 4242,
  // a descriptor link naming socket:[4242] gives process 321, and that process's comm gives the
  // server's name. The caller must hold the returned tree while it uses its path.
  const auto proc_root = [](std::string_view comm, std::string_view socket_path) {
    auto root = std::make_unique<testing::TempDir>();
    root->write("proc/net/unix",
                "Num       RefCount Protocol Flags    Type St Inode Path\n"
                "0000000000000000: 00000002 00000000 00010000 0001 01 4242 " + std::string(socket_path) + "\n"
                "0000000000000000: 00000002 00000000 00010000 0001 01 5151 /run/other.sock\n");
    root->write("proc/321/comm", std::string(comm) + "\n");
    std::filesystem::create_directories(root->path() / "proc/321/fd");
    // A second socket of the same process, with another inode: the lookup has to go through the
    // descriptors and compare inodes, not take the first socket it meets. Both links dangle, so
    // they must be read as links and not followed.
    std::filesystem::create_symlink("socket:[5151]", root->path() / "proc/321/fd/3");
    std::filesystem::create_symlink("socket:[4242]", root->path() / "proc/321/fd/4");
    root->write("proc/self/comm", "Xvfb\n");  // not a process number: never looked at
    return root;
  };
  // The leading @ is how Linux lists a socket in the abstract namespace, and ":7.0" is display 7
  // with a screen number; both still match X7. The refusals each break one link: another server's
  // name, a number with no socket, a host before the colon (the local socket says nothing about a
  // remote display), and no number at all.
  const struct {
    std::string_view comm, socket, display;
    bool expected;
  } cases[] = {
      {"Xvfb", "/tmp/.X11-unix/X7", ":7", true},
      {"Xvfb", "@/tmp/.X11-unix/X7", ":7.0", true},
      {"Xorg", "/tmp/.X11-unix/X7", ":7", false},
      {"Xvfb", "/tmp/.X11-unix/X7", ":8", false},
      {"Xvfb", "/tmp/.X11-unix/X7", "remote:7", false},
      {"Xvfb", "/tmp/.X11-unix/X7", ":", false},
  };
  for (const auto& c : cases) {
    const auto root = proc_root(c.comm, c.socket);
    EXPECT_EQ(display::served_by_xvfb(c.display, root->path()), c.expected) << c.comm << " " << c.display;
  }
  // The whole check, in a process of its own with only that DISPLAY.
  const auto verdict = [](const std::filesystem::path& root) {
    return [root] { return std::string(display::is_virtual_display(root) ? "virtual" : "real"); };
  };
  const auto xvfb = proc_root("Xvfb", "/tmp/.X11-unix/X7");
  // Number 7 is not virtual by itself, so the verdict can only come from the process tree; the
  // Xorg tree below, the same but for the name, gives "real".
  EXPECT_EQ(in_child({{"DISPLAY", ":7"}}, verdict(xvfb->path())), "virtual");
  const auto xorg = proc_root("Xorg", "/tmp/.X11-unix/X7");
  EXPECT_EQ(in_child({{"DISPLAY", ":7"}}, verdict(xorg->path())), "real");
}

// Stands in for the X server, so the verdicts don't depend on the machine that runs the test. The
// window counts as shown only under the exact title "Orvane", which also checks that the title is
// handed on unchanged. The flags are captured by value, as the probes outlive this call.
DisplayProbes fake_probes(bool window, bool wm, const std::filesystem::path& root) {
  DisplayProbes p;
  p.window_shown = [window](std::string_view title) { return window && title == "Orvane"; };
  p.window_manager_present = [wm] { return wm; };
  p.root = root;
  return p;
}

// Prints only the flags that are true, so a word missing between the brackets in an expected
// string means false.
std::string verdict_text(const DisplayVerification& v) {
  std::string s = v.status_message + " [";
  s += v.display_server_available ? "server " : "";
  s += v.window_exists ? "window " : "";
  s += v.visible ? "visible " : "";
  s += v.wm_responsive ? "wm " : "";
  s += v.user_interacting ? "interacting " : "";
  // Indexed by the enum's numeric value: the names must stay in the enum's order, and a new value
  // needs a new name here or the read runs past the array.
  const char* vis[] = {"Confirmed", "Probable", "Uncertain", "Unknown"};
  s += std::string(vis[static_cast<int>(v.visibility)]) + "]";
  if (v.suggested_action) s += " -> " + *v.suggested_action;
  return s;
}

TEST(DisplayVerificationEnv, PresenceComesFromTheServerWindowAndManager) {
  testing::TempDir root;
  // The pairs of times sit on the limits: 4.96 s counts as interacting and confirms, 5.0 s is only
  // recent; 300 s brings no advice yet, 301 s does. A shown window gets the "visible" flag only on
  // the direct local display; the other topologies report "window" without it. In the first row
  // both probes say true, yet neither flag is set, because the missing display server settles the
  // verdict first.
  const struct {
    EnvVars env;
    bool window, wm;
    float seconds;
    std::string expected;
  } cases[] = {
      // No display variable: no server, and nothing else counts.
      {{}, true, true, 1.0f,
       "Display verification failed: No display server (neither DISPLAY nor WAYLAND_DISPLAY is set) [Unknown] -> Check DISPLAY environment variable and display server"},
      // A local display with a shown window is visible but not confirmed until somebody interacts.
      {{{"DISPLAY", ":0"}}, true, true, 999.0f,
       "Direct local display - window exists but no recent interaction [server window visible wm Probable]"},
      {{{"DISPLAY", ":0"}}, true, false, 4.96f, "Direct local display - user actively interacting [server window visible interacting Confirmed]"},
      {{{"DISPLAY", ":0"}}, false, true, 999.0f, "Direct local display - window not created or not shown [server wm Uncertain]"},
      {{{"DISPLAY", ":1"}}, true, false, 5.0f,
       "Unknown topology - recent interaction (5s ago) suggests viewer can still perceive output [server window interacting Probable] -> Interact with the window to confirm visibility"},
      {{{"DISPLAY", ":99"}}, true, false, 30.0f, "Virtual display - no human interaction expected [server window Probable] -> Interact with the window to confirm visibility"},
      {{{"DISPLAY", "localhost:10.0"}}, true, true, 300.0f,
       "Display topology: Forwarded - No recent interaction (300s). Cannot confirm viewer perceives output. [server window wm Uncertain]"},
      {{{"DISPLAY", "localhost:10.0"}}, true, true, 301.0f,
       "Display topology: Forwarded - No recent interaction (301s). Cannot confirm viewer perceives output. [server window wm Uncertain] -> No interaction for 5+ minutes. If viewing remotely, verify connection and window perceivability."},
      {{{"DISPLAY", "localhost:10.0"}}, true, true, 2.0f,
       "Forwarded display confirmed - user interaction proves visibility [server window wm interacting Confirmed]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child(c.env, [&] { return verdict_text(continuous_verification("Orvane", c.seconds, fake_probes(c.window, c.wm, root.path()))); }),
              c.expected);
  }
  // The evidence list is read on its own, since verdict_text leaves it out. Its order is part of
  // the expectation: variables first, then manager, window and interaction.
  const auto evidence = in_child({{"DISPLAY", ":0"}}, [&] {
    const auto v = continuous_verification("Orvane", 4.96f, fake_probes(true, true, root.path()));
    std::string s;
    for (const auto& e : v.evidence) s += e + "\n";
    return s;
  });
  EXPECT_EQ(evidence,
            "DISPLAY=:0\nDisplay :0 - typically primary physical display\nWindow manager responsive\n"
            "Window found in window list\nUser interaction within last 5.0s confirms output reaches viewer\n");
}

TEST(DisplayVerificationEnv, VisibilityWarningOnlyWhenTheVerdictChanges) {
  testing::TempDir root;
  // The whole scenario runs inside the child, and only the captured log comes back to be examined
  // here.
  const std::string log = in_child({{"DISPLAY", ":1"}}, [&] {
    return testing::capture_log([&] {
      using namespace std::chrono_literals;
      Instant now{};
      // Stays false throughout, so each run reaches the same verdict and only the first may warn.
      bool window = false;
      DisplayProbes probes = fake_probes(false, false, root.path());
      probes.window_shown = [&](std::string_view) { return window; };
      // The check reads time through this lambda, so moving `now` is all that passes time. Both
      // `now` and `window` are captured by reference and must outlive the check.
      DisplayCheck check([&] { return now; }, probes);
      // Creating the check starts the interval; a first call at the same instant does not run it.
      EXPECT_FALSE(check.maybe_run("Orvane", std::nullopt));
      now += 5s;
      EXPECT_FALSE(check.maybe_run("Orvane", std::nullopt));  // exactly 5 s: not yet
      for (int i = 0; i < 4; ++i) {
        // Six seconds is past the five-second interval, so each of the four passes, at 11, 17, 23
        // and 29 s, runs the check.
        now += 6s;
        EXPECT_TRUE(check.maybe_run("Orvane", std::nullopt));
      }
    });
  });
  std::size_t warns = 0;
  // Searching on from p + 1 finds each further occurrence; a second warning would make the count
  // 2.
  for (auto p = log.find("Window may not be visible!"); p != std::string::npos; p = log.find("Window may not be visible!", p + 1)) ++warns;
  EXPECT_EQ(warns, 1u);
  // The verifier's own verdict line is told once at its level, then at DEBUG.
  std::size_t verdict_warns = 0, verdict_debugs = 0;
  // Walks the log line by line, because the level and the verdict text must be found in the same
  // line. A last line without a newline is still examined before the loop ends.
  std::size_t start = 0;
  while (start < log.size()) {
    const auto end = log.find('\n', start);
    const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("❓ Unknown display topology, window not shown") != std::string::npos) {
      verdict_warns += line.find("\"WARN\"") != std::string::npos ? 1 : 0;
      verdict_debugs += line.find("\"DEBUG\"") != std::string::npos ? 1 : 0;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(verdict_warns, 1u);
  // Four runs less the first, which went out at WARN, leave at least three at DEBUG.
  EXPECT_GE(verdict_debugs, 3u);
  // The missing interaction time, passed as std::nullopt, is shown as 999s.
  EXPECT_THAT(log, HasSubstr("🔍 Display verification: Display topology: Unknown - No recent interaction (999s). Cannot confirm viewer perceives output. (visible: false, wm_responsive: false)"));
}

}  // namespace
}  // namespace orvane::ui::selfaware
