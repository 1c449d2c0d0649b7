// Window tests: run under a private Xvfb (scripts/with-xvfb) with Mesa's software renderer.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvane/desktop/look.hpp"
#include "orvane/desktop/thread_owner.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/desktop/window.hpp"

namespace orvane::desktop {
namespace {

// A screenshot of the whole screen (the window sits at its top-left corner without a window
// manager), taken with ImageMagick as raw RGB.
struct Shot {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  std::array<int, 3> at(int x, int y) const {
    const unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};
Shot screenshot() {
  char path[] = "/tmp/orvane-shot-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::string cmd = std::string("import -window root -depth 8 rgb:") + path;
  Shot s;
  if (std::system(cmd.c_str()) != 0) return s;
  std::ifstream in(path, std::ios::binary);
  s.px.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(path);
  s.w = 1600;  // the screen of scripts/with-xvfb
  s.h = static_cast<int>(s.px.size() / 3 / 1600);
  return s;
}

WindowOptions options(const char* title) {
  WindowOptions o;
  o.title = title;
  o.width = 1000;
  o.height = 800;
  return o;
}

TEST(WindowTest, TwentyFastKeyPairsAllArrive) {
  int presses = 0, releases = 0, frame = 0;
  double started = -1;
  auto err = run_window(options("orvane-kit-keys"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint_after(0.05);
    if (frame == 3) {
      started = ui.time();
      std::string cmd = "xdotool search --sync --name orvane-kit-keys windowfocus --sync key --delay 0";
      for (int i = 0; i < 20; ++i) cmd += " a";
      ASSERT_EQ(std::system((cmd + " &").c_str()), 0);
    }
    for (int k : ui.input().pressed) presses += k == key::A;
    for (int k : ui.input().released) releases += k == key::A;
    if ((presses == 20 && releases == 20) || (started >= 0 && ui.time() - started > 30)) ui.close_window();
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(presses, 20);
  EXPECT_EQ(releases, 20);
}

TEST(WindowTest, LargeMeshDrawsInTwoCommandsAndEmojiIsNotAQuestionMark) {
  // 350 x 200 = 70,000 vertices over a rectangle, two triangles per grid cell.
  const int cols = 350, rows = 200;
  std::vector<MeshVertex> verts;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      verts.push_back({{100.0f + c * 2.0f, 300.0f + r * 2.0f}, Color32::rgb(0, 220, 0)});
  std::vector<std::uint32_t> idx;
  for (std::uint32_t r = 0; r + 1 < rows; ++r)
    for (std::uint32_t c = 0; c + 1 < cols; ++c) {
      std::uint32_t i = r * cols + c;
      idx.insert(idx.end(), {i, i + 1, i + cols, i + 1, i + cols + 1, i + cols});
    }
  int frame = 0, mesh_cmds = -1;
  Shot shot;
  auto err = run_window(options("orvane-kit-draw"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint();
    if (frame == 6) {
      shot = screenshot();
      ui.close_window();
    }
    const Rect clip{{99, 299}, {801, 701}};
    Painter p = ui.foreground_painter();
    p.with_clip(clip).mesh(verts, idx);
    p.text({100, 100}, Anchor::LeftTop, "🌸", 32, Color32::rgb(255, 255, 255));
    p.text({200, 100}, Anchor::LeftTop, "?", 32, Color32::rgb(255, 255, 255));
    mesh_cmds = 0;
    for (const ImDrawCmd& c : ImGui::GetForegroundDrawList()->CmdBuffer)
      mesh_cmds += c.ElemCount > 0 && c.ClipRect.x == clip.min.x && c.ClipRect.w == clip.max.y;
  });
  ASSERT_FALSE(err);
  ASSERT_GT(shot.w, 0);
  EXPECT_EQ(mesh_cmds, 2);
  // Both parts of the mesh are on screen: its first rows and its last.
  EXPECT_EQ(shot.at(200, 305), (std::array<int, 3>{0, 220, 0}));
  EXPECT_EQ(shot.at(200, 694), (std::array<int, 3>{0, 220, 0}));
  // The flower and the question mark differ in shape.
  int differ = 0, flower = 0;
  for (int y = 100; y < 140; ++y)
    for (int x = 0; x < 40; ++x) {
      bool a = shot.at(100 + x, y)[0] > 128, b = shot.at(200 + x, y)[0] > 128;
      differ += a != b;
      flower += a;
    }
  EXPECT_GT(flower, 10);  // Symbola draws it in outline
  EXPECT_GT(differ, 60);
}

double luminance(std::array<int, 3> c) {
  double sum = 0;
  const double weight[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double v = c[i] / 255.0;
    sum += weight[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// The first build holds the faces the first frame draws; the frames after it find every other
// face ready, and none of them is held back to wait for one.
TEST(WindowTest, TheFramesAfterTheFirstFindEveryFaceReady) {
  const Color32 ink = Color32::rgb(220, 220, 220);
  int later_frames = 0;
  bool lacked = false;
  float mono_size = 0;
  auto err = run_window(options("orvane-kit-faces"), [&](Ui& ui) {
    Painter p = ui.foreground_painter();
    p.text({50, 50}, Anchor::LeftTop, "first", 14, ink);
    ui.request_repaint();
    if (ui.frames_painted() == 0) return;
    p.text({50, 100}, Anchor::LeftTop, "later", 9, ink, TextStyle::Mono);
    p.text({50, 150}, Anchor::LeftTop, "later", 32, ink, TextStyle::Oblique);
    lacked = lacked || ui.fonts().wants_more();
    mono_size = ui.fonts().get(TextStyle::Mono, 9)->FontSize;
    if (++later_frames == 3) ui.close_window();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(later_frames, 3);
  EXPECT_FALSE(lacked) << "a frame after the first waited for a face";
  EXPECT_EQ(mono_size, 9.0f);
}

// The first layout builds the application beside the window's making: what it claimed for its
// thread is the window thread's in the frames after it.
TEST(WindowTest, StateTheFirstLayoutClaimedIsTheWindowThreadsAfterIt) {
  ThreadOwner owner;
  int frames = 0;
  std::string refused;
  WindowOptions o = options("orvane-kit-hand-over");
  o.first_layout_joined = [&] { owner.hand_over(); };
  auto err = run_window(o, [&](Ui& ui) {
    try {
      owner.check("frame");
    } catch (const std::logic_error& e) {
      refused = e.what();
      ui.close_window();
    }
    ui.request_repaint();
    if (++frames == 4) ui.close_window();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(refused, "");
  EXPECT_EQ(frames, 4);
  owner.check("after the window");  // this thread owns it still
}

TEST(WindowTest, AnExceptionInTheFirstLayoutReachesTheCaller) {
  int frames = 0;
  EXPECT_THROW(
      {
        try {
          (void)run_window(options("orvane-kit-throws"), [&](Ui&) {
            ++frames;
            throw std::runtime_error("the application cannot start");
          });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "the application cannot start");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(frames, 1);
}

TEST(WindowTest, SmallTextKeepsItsInkOnItsSurface) {
  // Secondary text on a panel, 6:1 as colours: drawn at every small size and at body size, the
  // strokes of an "l" and an underscore still reach 4.5:1 on the screen, which a face scaled down
  // from a larger raster spreads over two pixels at half its ink.
  const Color32 surface = Color32::rgb(35, 35, 40), ink = Color32::rgb(160, 160, 170);
  const float sizes[] = {8, 9, 10, 11, 12, 13, 14};
  std::vector<std::pair<float, Rect>> drawn;
  int frame = 0;
  Shot shot;
  auto err = run_window(options("orvane-kit-small"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint();
    Painter p = ui.foreground_painter();
    p.rect_filled({{50, 50}, {450, 350}}, 0, surface);
    drawn.clear();
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      const float y = 70.0f + 40.0f * static_cast<float>(i);
      drawn.emplace_back(sizes[i], p.text({100, y}, Anchor::LeftTop, "l", sizes[i], ink));
      drawn.emplace_back(sizes[i], p.text({200, y}, Anchor::LeftTop, "_", sizes[i], ink));
      // An "l" within a word, where the advances before it may end between pixels.
      Rect word = p.text({300, y}, Anchor::LeftTop, "Pal", sizes[i], ink);
      word.min.x += p.text_size("Pa", sizes[i]).x;
      drawn.emplace_back(sizes[i], word);
    }
    if (frame == 6) {
      shot = screenshot();
      ui.close_window();
    }
  });
  ASSERT_FALSE(err);
  ASSERT_GT(shot.w, 0);
  const double ground = luminance({surface.r, surface.g, surface.b});
  for (const auto& [size, r] : drawn) {
    double best = 1;
    for (int y = static_cast<int>(r.min.y); y <= static_cast<int>(r.max.y); ++y)
      for (int x = static_cast<int>(r.min.x); x <= static_cast<int>(r.max.x); ++x) {
        const double l = luminance(shot.at(x, y));
        best = std::max(best, (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05));
      }
    std::printf("%.0f px at (%.0f, %.0f): %.2f:1\n", size, r.min.x, r.min.y, best);
    EXPECT_GE(best, 4.5) << size << " px at " << r.min.x;
  }
}

void closes_on(int sig) {
  int frame = 0;
  auto err = run_window(options("orvane-kit-signal"), [&](Ui& ui) {
    ui.request_repaint();
    if (++frame == 3) std::raise(sig);
    if (frame > 600) ui.close_window();  // the signal was not honoured
  });
  EXPECT_FALSE(err);
  EXPECT_LT(frame, 600) << sig;
}

TEST(WindowTest, SigtermClosesTheWindow) { closes_on(SIGTERM); }
TEST(WindowTest, SigintClosesTheWindow) { closes_on(SIGINT); }

TEST(WindowTest, AFrameThatChangesNothingIsNotPainted) {
  // The body asks for a frame every 50 ms and draws the same, until it changes its text once.
  int frame = 0, painted_before = -1, quiet_frames = 0, painted_quiet = -1, painted_after_change = -1;
  double quiet_from = -1;
  auto err = run_window(options("orvane-kit-quiet"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint_after(0.05);
    const bool changed = painted_quiet >= 0;
    ui.foreground_painter().text({100, 100}, Anchor::LeftTop, changed ? "after" : "before", 20,
                                 Color32::rgb(255, 255, 255));
    if (frame == 10) {
      painted_before = ui.frames_painted();
      quiet_from = ui.time();
    } else if (frame > 10 && !changed) {
      ++quiet_frames;
      if (ui.time() - quiet_from >= 1.0) painted_quiet = ui.frames_painted();
    } else if (changed && painted_after_change < 0 && frame > 10 + quiet_frames + 1) {
      painted_after_change = ui.frames_painted();
      ui.close_window();
    }
  });
  ASSERT_FALSE(err);
  EXPECT_GT(quiet_frames, 5);
  EXPECT_EQ(painted_quiet, painted_before);  // a second of frames, none painted
  EXPECT_GT(painted_after_change, painted_quiet);
}

TEST(WindowTest, LooksDueTogetherArePaintedInOneFrameAndALookThatFindsNoChangeInNone) {
  // Two looks 10 ms apart each change the text; then one finds nothing changed, and a last one
  // brings the frame that closes the window. Only the looks bring frames once the first is painted.
  int a = 0, b = 0, quiet_looks = 0, b_when_a_shown = -1, frames_after_change = -1;
  bool closing = false;
  std::optional<double> due_a, due_b, due_quiet, due_close;
  const auto ask = [](Ui& ui, std::optional<double>& due, double in, std::function<LookResult()> look) {
    if (!due) due = ui.time() + in;
    // Looks lapse with the frame: each frame asks again for those still to come.
    look_after(ui, std::max(0.0, *due - ui.time()), std::move(look));
  };
  auto err = run_window(options("orvane-kit-looks"), [&](Ui& ui) {
    // Every digit from the start: a character new to the atlas would bring a frame of its own.
    ui.foreground_painter().text({100, 100}, Anchor::LeftTop, fmt::format("a {} b {} 0123456789", a, b), 20,
                                 Color32::rgb(255, 255, 255));
    if (closing) {
      ui.close_window();
      return;
    }
    if (ui.frames_painted() == 0) {
      ui.request_repaint();
      return;
    }
    if (a == 0) {
      ask(ui, due_a, 0.2, [&] { return ++a, LookResult{true, std::nullopt}; });
      ask(ui, due_b, 0.21, [&] { return ++b, LookResult{true, std::nullopt}; });
      return;
    }
    if (b_when_a_shown < 0) b_when_a_shown = b;
    ++frames_after_change;
    if (!due_quiet || *due_quiet > ui.time())
      ask(ui, due_quiet, 0.05, [&] { return ++quiet_looks, LookResult{}; });
    ask(ui, due_close, 0.3, [&] { return closing = true, LookResult{true, std::nullopt}; });
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(b_when_a_shown, 1) << "the first frame that shows one change shows the other";
  EXPECT_EQ(quiet_looks, 1);
  EXPECT_EQ(frames_after_change, 0) << "the look that found no change brought no frame";
}

TEST(WindowTest, AFrameDrawnInPartsShowsWhatAWholeFrameDraws) {
  // Frames that change a figure's length, move a disc under a window and across a panel, and
  // show a square every other frame are drawn in parts, over the pixels kept from the frame
  // before. Then a small window comes in a corner where nothing else changes, so the frame is
  // drawn whole: outside that corner both screenshots agree in every pixel.
  constexpr int kChanging = 14;
  constexpr int kCornerX = 240, kCornerY = 700;  // the window that comes lies left of and below these
  int frame = 0;
  Shot in_parts, whole;
  auto err = run_window(options("orvane-kit-parts"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint();
    const int step = std::min(frame, kChanging);
    ui.side_panel("figures", Side::Right, 240, [&](Ui& ui) {
      widgets::text(ui, "CPU " + std::to_string(step * step * 37 % 1000) + "." + std::to_string(step % 10) + "%");
      widgets::text(ui, "frames " + std::string(static_cast<std::size_t>(step), '|'));
      widgets::progress_bar(ui, static_cast<float>(step) / kChanging, std::to_string(step));
      widgets::text(ui, "the text below stays");
    });
    ui.floating_window("over", {300, 150}, {200, 120}, [&](Ui& ui) { widgets::text(ui, "a window over the disc"); });
    ui.central_panel([&](Ui& ui) {
      Painter p = ui.painter();
      p.circle_filled({200.0f + 45.0f * static_cast<float>(step), 190.0f}, 30, Color32{40, 160, 220, 180});
      if (step % 2 == 0) p.rect_filled({{100, 400}, {160, 460}}, 4, Color32::rgb(220, 80, 60));
    });
    if (frame >= kChanging + 3) ui.fixed_area("corner", {20, kCornerY + 20}, [](Ui& ui) { widgets::text(ui, "whole"); });
    // A screenshot shows the frame before the one that takes it.
    if (frame == kChanging + 3) in_parts = screenshot();
    if (frame == kChanging + 6) {
      whole = screenshot();
      ui.close_window();
    }
  });
  ASSERT_FALSE(err);
  ASSERT_GT(in_parts.w, 0);
  ASSERT_EQ(in_parts.px.size(), whole.px.size());
  int differ = 0, corner = 0;
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1000; ++x) {
      if (in_parts.at(x, y) == whole.at(x, y)) continue;
      if (x < kCornerX && y > kCornerY) ++corner;
      else if (differ++ == 0) ADD_FAILURE() << "first difference at " << x << "," << y;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(corner, 0);  // the whole frame was shown
}

TEST(WindowTest, AResizedWindowShowsWhatAWholeFrameDraws) {
  // Frames that change nothing after the window grows, shrinks, or grows by one pixel: what they
  // leave on the screen is what a whole frame at that size draws (one drawn whole because a small
  // window comes in a corner), outside that corner. The first frame at a new size went into the
  // buffer of the old size, and parts were then drawn over the black buffer of the new size.
  const std::array<std::array<int, 2>, 4> sizes{{{1200, 900}, {600, 400}, {601, 400}, {601, 401}}};
  constexpr int kFirst = 4, kEach = 12;  // a resize at frames kFirst, kFirst + kEach, ...
  constexpr int kCornerW = 200, kCornerH = 60;  // the corner's window, at the lower left
  int frame = 0;
  std::vector<std::array<Shot, 2>> shots(sizes.size());  // shown after the resize, then whole
  auto err = run_window(options("orvane-kit-resize"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint();
    ui.central_panel([&](Ui& ui) {
      widgets::text(ui, "a window that changes size");
      ui.painter().rect_filled({{150, 150}, {450, 300}}, 4, Color32::rgb(220, 80, 60));
    });
    const int step = (frame - kFirst) / kEach, at = (frame - kFirst) % kEach;
    if (frame < kFirst) return;
    if (step >= static_cast<int>(sizes.size())) return ui.close_window();
    const auto [w, h] = sizes[static_cast<std::size_t>(step)];
    if (at == 0) glfwSetWindowSize(glfwGetCurrentContext(), w, h);
    if (at == 5) shots[static_cast<std::size_t>(step)][0] = screenshot();
    if (at >= 6 && at <= 9)
      ui.fixed_area("corner", {10, static_cast<float>(h - kCornerH + 10)}, [](Ui& ui) { widgets::text(ui, "whole"); });
    if (at == 9) shots[static_cast<std::size_t>(step)][1] = screenshot();
  });
  ASSERT_FALSE(err);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto [w, h] = sizes[i];
    const Shot &shown = shots[i][0], &whole = shots[i][1];
    ASSERT_GT(shown.w, 0);
    ASSERT_EQ(shown.px.size(), whole.px.size());
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        differ += !(x < kCornerW && y >= h - kCornerH) && shown.at(x, y) != whole.at(x, y);
    EXPECT_EQ(differ, 0) << w << " x " << h << ": " << 100.0 * differ / (w * h) << " % of the pixels differ";
  }
}

TEST(WindowTest, AWakeFromAnotherThreadBringsAFrame) {
  // The frame asks for no repaint: once settled the window is idle and only a wake brings a frame.
  constexpr int kWakes = 5;
  WindowOptions o = options("orvane-kit-wake");
  o.wake = std::make_shared<FrameWake>();
  std::atomic<int> frames{0}, answered{0};
  std::atomic<bool> done{false}, stalled{false};
  std::jthread other([&](std::stop_token stop) {
    const auto wait_for = [&](int n) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (frames.load() < n)
        if (stop.stop_requested() || std::chrono::steady_clock::now() > deadline) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return true;
    };
    bool ok = wait_for(1);
    for (int i = 0; ok && i < kWakes; ++i) {
      const int next = frames.load() + 1;
      // Several requests before the frame: one frame answers them.
      o.wake->request();
      o.wake->request();
      ok = wait_for(next);
      answered += ok;
    }
    if (!ok) {
      stalled = true;
      std::raise(SIGTERM);  // closes the window
      return;
    }
    done = true;
    o.wake->request();
  });
  auto err = run_window(o, [&](Ui& ui) {
    ++frames;
    if (done) ui.close_window();
  });
  other.request_stop();
  other.join();
  EXPECT_FALSE(err);
  EXPECT_FALSE(stalled);
  EXPECT_EQ(answered.load(), kWakes);
}

// The keyboard moves a visible focus through the controls and presses the one that has it: Tab
// to the first and on to the next, an arrow further, Enter presses it; Tab past a window's last
// control goes on in the next window, Shift+Tab back to the one before; Space presses too.
TEST(WindowTest, TheKeyboardMovesAVisibleFocusAndPressesTheFocusedControl) {
  struct Step {
    const char* keys;  // what xdotool sends
    int seen;          // the key whose press ends the step
  };
  const Step steps[] = {{"Tab", key::Tab},    {"Tab", key::Tab},       {"Down", key::Down},
                        {"Return", key::Enter}, {"Tab", key::Tab},       {"Return", key::Enter},
                        {"shift+Tab", key::Tab}, {"space", key::Space}};
  const char* labels[] = {"One", "Two", "Three"};
  std::vector<std::string> pressed;
  std::size_t step = 0;
  int frame = 0, settled = 0;
  bool sent = false;
  double started = -1;
  Rect two;
  Shot focused, unfocused;
  auto err = run_window(options("orvane-kit-nav"), [&](Ui& ui) {
    ++frame;
    ui.request_repaint_after(0.05);
    ui.side_panel("side", Side::Right, 200, [&](Ui& ui) {
      if (widgets::button(ui, "Four")) pressed.emplace_back("Four");
    });
    ui.central_panel([&](Ui& ui) {
      for (const char* l : labels) {
        if (widgets::button(ui, l)) pressed.emplace_back(l);
        if (std::string_view(l) == "Two") two = widgets::last_item_rect();
      }
    });
    if (frame == 3) {
      unfocused = screenshot();
      started = ui.time();
    }
    if (started < 0) return;
    if (sent && ui.input().key_pressed(steps[step].seen)) {
      sent = false;
      settled = frame;
      ++step;
    }
    // The focus drawn after the second Tab: a frame later the screen shows it.
    if (step == 2 && !sent && frame == settled + 2 && focused.w == 0) focused = screenshot();
    if (step == std::size(steps) && frame > settled + 2) ui.close_window();
    else if (!sent && step < std::size(steps) && frame > settled + 2 && (step != 2 || focused.w > 0)) {
      sent = true;
      const std::string cmd = fmt::format("xdotool search --sync --name orvane-kit-nav windowfocus --sync key {} &",
                                          steps[step].keys);
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    if (ui.time() - started > 60) ui.close_window();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(step, std::size(steps));
  EXPECT_EQ(pressed, (std::vector<std::string>{"Three", "Four", "One"}));
  // A frame in the focus colour around "Two", which it did not have before.
  ASSERT_GT(focused.w, 0);
  const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_NavHighlight];
  const std::array<int, 3> ring{int(c.x * 255 + 0.5f), int(c.y * 255 + 0.5f), int(c.z * 255 + 0.5f)};
  const auto ring_pixels = [&](const Shot& s) {
    int n = 0;
    for (int x = int(two.min.x) - 4; x <= int(two.max.x) + 4; ++x)
      for (int y : {int(two.min.y) - 3, int(two.min.y) - 2, int(two.max.y) + 1, int(two.max.y) + 2}) {
        const auto px = s.at(x, y);
        n += std::abs(px[0] - ring[0]) + std::abs(px[1] - ring[1]) + std::abs(px[2] - ring[2]) < 40;
      }
    return n;
  };
  EXPECT_GT(ring_pixels(focused), static_cast<int>(two.width()));
  EXPECT_EQ(ring_pixels(unfocused), 0);
}

}  // namespace
}  // namespace orvane::desktop
