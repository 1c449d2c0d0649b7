#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <imgui.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "damage.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/plot.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/desktop/window.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::desktop {
namespace {

using nlohmann::json;

std::vector<json> entries(const Journal& j) {
  std::vector<json> out;
  for (const auto& e : j.entries()) out.push_back(json::parse(e));
  return out;
}

TEST(InputQueueTest, FastPairsArriveOneTransitionPerFrame) {
  InputQueue q;
  for (int i = 0; i < 20; ++i) {
    q.push(InputEvent::key(key::A, true));
    q.push(InputEvent::key(key::A, false));
  }
  int presses = 0, releases = 0, frames = 0;
  while (!q.empty() && frames < 100) {
    FrameInput f = q.take_frame(nullptr);
    EXPECT_LE(f.pressed.size() + f.released.size(), 1u);
    presses += static_cast<int>(f.pressed.size());
    releases += static_cast<int>(f.released.size());
    ++frames;
  }
  EXPECT_EQ(presses, 20);
  EXPECT_EQ(releases, 20);
  EXPECT_EQ(frames, 40);
}

TEST(InputQueueTest, DistinctKeysShareAFrameAndScrollIsInPoints) {
  InputQueue q;
  q.push(InputEvent::key(key::A, true));
  q.push(InputEvent::key(key::Delete, true));
  q.push(InputEvent::scroll({0, 1}));
  q.push(InputEvent::scroll({0, -2}));
  q.push(InputEvent::text(U'é'));
  q.push(InputEvent::text(U'\b'));
  FrameInput f = q.take_frame(nullptr);
  EXPECT_EQ(f.pressed, (std::vector<int>{key::A, key::Delete}));
  EXPECT_EQ(f.scroll.y, -50.0f);
  EXPECT_EQ(f.text, "é");
  EXPECT_TRUE(q.empty());
  // Moves and button changes take turns, so a press lands where it was made.
  q.push(InputEvent::move({10, 10}));
  q.push(InputEvent::button(0, true));
  q.push(InputEvent::move({50, 50}));
  ImGuiIO io;
  EXPECT_EQ(q.take_frame(&io).pointer, Vec2(10, 10));
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_EQ(q.take_frame(&io).pointer, Vec2(10, 10));
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_EQ(q.take_frame(&io).pointer, Vec2(50, 50));
  EXPECT_EQ(key_name(key::Delete), "Delete");
  EXPECT_EQ(key_name('Q'), "Q");
  EXPECT_EQ(key_name(key::F1 + 4), "F5");
}

TEST(InputQueueTest, KeysTextAndFocusKeepTheirOrder) {
  InputQueue q;
  q.push(InputEvent::key('B', true));
  q.push(InputEvent::focus(false));
  q.push(InputEvent::key('B', true));  // a repeat: the next frame, and no event there
  q.push(InputEvent::text(U'c'));
  q.push(InputEvent::key('B', false));
  q.push(InputEvent::focus(true));
  const auto shown = [](const FrameInput& f) {
    std::string s;
    for (const InputEvent& e : f.events) {
      if (e.kind == InputEvent::Kind::Key) s += (e.down ? "+" : "-") + key_name(e.code) + " ";
      else if (e.kind == InputEvent::Kind::Text) s += "'" + std::string(1, static_cast<char>(e.ch)) + "' ";
      else if (e.kind == InputEvent::Kind::Focus) s += e.down ? "focus " : "blur ";
    }
    return s;
  };
  ImGuiIO io;
  EXPECT_EQ(shown(q.take_frame(&io)), "+B blur ");
  EXPECT_TRUE(io.AppFocusLost);
  EXPECT_EQ(shown(q.take_frame(&io)), "'c' -B focus ");
  EXPECT_FALSE(io.AppFocusLost);
  EXPECT_TRUE(q.empty());
}

TEST(InputQueueTest, AKeySeesTheModifiersHeldWhenItWentDown) {
  const struct {
    std::vector<InputEvent> before, chord;  // `before` is taken in a frame of its own
    int key;
    bool ctrl, shift;
  } cases[] = {
      // Ctrl let go before the 2, in the same frame as the 2's press.
      {{InputEvent::key(key::LeftControl, true)},
       {InputEvent::key('2', true), InputEvent::key(key::LeftControl, false), InputEvent::key('2', false)}, '2', true,
       false},
      {{},
       {InputEvent::key(key::RightControl, true), InputEvent::key('2', true), InputEvent::key(key::RightControl, false)},
       '2', true, false},
      // Shift pressed after the A: the A is not shifted.
      {{}, {InputEvent::key(key::A, true), InputEvent::key(key::LeftShift, true)}, key::A, false, false},
  };
  for (const auto& c : cases) {
    InputQueue q;
    for (const auto& e : c.before) q.push(e);
    if (!c.before.empty()) q.take_frame(nullptr);
    for (const auto& e : c.chord) q.push(e);
    const FrameInput f = q.take_frame(nullptr);
    ASSERT_FALSE(f.pressed.empty());
    EXPECT_EQ(f.pressed.back(), c.key);
    EXPECT_EQ(f.ctrl, c.ctrl);
    EXPECT_EQ(f.shift, c.shift);
    // The modifier's change comes in the next frame.
    int frames = 0;
    while (!q.empty() && frames < 5) {
      q.take_frame(nullptr);
      ++frames;
    }
    EXPECT_GE(frames, 1);
    EXPECT_FALSE(q.take_frame(nullptr).ctrl);
  }
}

// Each triangle of the draw data that touches `part`, as its three vertices, in drawing order.
std::vector<std::array<ImDrawVert, 3>> triangles_in(const ImDrawData& data, detail::PixelRect part) {
  std::vector<std::array<ImDrawVert, 3>> out;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& c : list.CmdBuffer) {
      const float cx0 = std::max(c.ClipRect.x, static_cast<float>(part.x0)), cy0 = std::max(c.ClipRect.y, static_cast<float>(part.y0));
      const float cx1 = std::min(c.ClipRect.z, static_cast<float>(part.x1)), cy1 = std::min(c.ClipRect.w, static_cast<float>(part.y1));
      for (unsigned e = 0; e + 2 < c.ElemCount; e += 3) {
        std::array<ImDrawVert, 3> t;
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (unsigned k = 0; k < 3; ++k) {
          t[k] = list.VtxBuffer[static_cast<int>(c.VtxOffset + list.IdxBuffer[static_cast<int>(c.IdxOffset + e + k)])];
          x0 = std::min(x0, t[k].pos.x), y0 = std::min(y0, t[k].pos.y), x1 = std::max(x1, t[k].pos.x), y1 = std::max(y1, t[k].pos.y);
        }
        if (std::floor(x0) < cx1 && std::ceil(x1) + 1 > cx0 && std::floor(y0) < cy1 && std::ceil(y1) + 1 > cy0) out.push_back(t);
      }
    }
  }
  return out;
}

bool same(const std::vector<std::array<ImDrawVert, 3>>& a, const std::vector<std::array<ImDrawVert, 3>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& s, const auto& t) {
    return std::memcmp(s.data(), t.data(), sizeof s) == 0;
  });
}

TEST(FrameDamageTest, OnlyWhatChangedIsDrawnAgain) {
  HeadlessFrames h({400, 300});
  std::string figure = "1.5%";
  bool mark = true, extra = false;
  Rect below;
  const auto sign = [&] {
    h.run([&](Ui& ui) {
      ui.side_panel("left", Side::Left, 100, [](Ui& ui) { widgets::text(ui, "still"); });
      ui.side_panel("right", Side::Right, 120, [&](Ui& ui) {
        if (mark) ui.painter().rect_filled({{300, 250}, {320, 270}}, 0, Color32::rgb(200, 50, 50));
        widgets::text(ui, figure);
        below.min = ui.available_rect().min;
        widgets::text(ui, "the same text below");
        below.max = ui.available_rect().min;
      });
      if (extra) ui.floating_window("extra", {150, 100}, {80, 80}, [](Ui& ui) { widgets::text(ui, "x"); });
      ui.central_panel([](Ui&) {});
    });
    return *detail::sign_lists(*h.draw_data(), 400, 300);
  };
  for (int i = 0; i < 3; ++i) sign();  // the layout settles
  const auto a = sign(), b = sign();
  EXPECT_EQ(detail::changed_parts(a, b), std::vector<detail::PixelRect>{});
  EXPECT_FALSE(detail::changed_parts({}, b));  // no frame before: all of it

  // A longer figure, and the mark gone: its place and the figure's are drawn again, not the text
  // after the figure (its triangles come later in the list) nor the other panel.
  figure = "12.5%";
  mark = false;
  const auto c = sign();
  const auto parts = detail::changed_parts(b, c);
  ASSERT_TRUE(parts);
  ASSERT_FALSE(parts->empty());
  const auto named = [&](std::string_view name) {
    return std::find_if(c.begin(), c.end(), [&](const auto& l) { return l.name == name; })->bounds;
  };
  const detail::PixelRect right = named("right"), mark_at{300, 250, 320, 270};
  bool mark_drawn = false;
  for (const detail::PixelRect& p : *parts) {
    EXPECT_GE(p.x0, right.x0);
    EXPECT_LE(p.x1, right.x1);
    EXPECT_TRUE(p.y1 <= below.min.y || p.y0 >= below.max.y) << p.y0 << ".." << p.y1;
    mark_drawn = mark_drawn || (p.x0 <= mark_at.x0 && p.y0 <= mark_at.y0 && p.x1 >= mark_at.x1 && p.y1 >= mark_at.y1);
    for (const detail::PixelRect& q : *parts) EXPECT_TRUE(&p == &q || p.x1 <= q.x0 || q.x1 <= p.x0 || p.y1 <= q.y0 || q.y1 <= p.y0);
  }
  EXPECT_TRUE(mark_drawn);

  // The parts' draw data holds every triangle that touches them, as the frame has it and in its
  // order, each command cut to its part.
  detail::PartDrawData in_parts;
  const ImDrawData& cut = in_parts.make(*h.draw_data(), c, *parts, 300);
  std::vector<std::array<ImDrawVert, 3>> expected, drawn;
  for (const detail::PixelRect& p : *parts) {
    const auto t = triangles_in(*h.draw_data(), p);
    expected.insert(expected.end(), t.begin(), t.end());
  }
  drawn = triangles_in(cut, {0, 0, 400, 300});
  EXPECT_FALSE(expected.empty());
  EXPECT_TRUE(same(expected, drawn)) << expected.size() << " triangles expected, " << drawn.size() << " drawn";
  for (int l = 0; l < cut.CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : cut.CmdLists[l]->CmdBuffer)
      EXPECT_TRUE(std::any_of(parts->begin(), parts->end(), [&](const detail::PixelRect& p) {
        return cmd.ClipRect.x >= p.x0 && cmd.ClipRect.y >= p.y0 && cmd.ClipRect.z <= p.x1 && cmd.ClipRect.w <= p.y1;
      }));

  extra = true;
  EXPECT_FALSE(detail::changed_parts(c, sign()));  // a window came: all of it
}

TEST(MeshTest, SplitsAtTheIndexLimitAndDropsBadTriangles) {
  // A strip of 70,000 vertices: triangles (i, i+1, i+2).
  const std::size_t n = 70000;
  std::vector<std::uint32_t> idx;
  for (std::uint32_t i = 0; i + 2 < n; ++i) idx.insert(idx.end(), {i, i + 1, i + 2});
  idx.insert(idx.end(), {0, 1, static_cast<std::uint32_t>(n)});  // names a missing vertex
  auto parts = split_mesh(n, idx);
  ASSERT_EQ(parts.size(), 2u);
  std::size_t tris = 0;
  for (const auto& p : parts) {
    EXPECT_LE(p.vertices.size(), kMaxVerticesPerDraw);
    tris += p.indices.size() / 3;
  }
  EXPECT_EQ(tris, n - 2);
  EXPECT_TRUE(split_mesh(3, std::vector<std::uint32_t>{0, 1, 7}).empty());

  HeadlessFrames h({800, 600});
  std::vector<MeshVertex> verts(n);
  for (std::size_t i = 0; i < n; ++i)
    verts[i] = {{static_cast<float>(i % 700), static_cast<float>(i / 700)}, Color32::rgb(0, 200, 0)};
  h.run([&](Ui& ui) { ui.foreground_painter().mesh(verts, idx); });
  auto e = entries(h.journal());
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["parts"], 2);
  EXPECT_EQ(e[0]["dropped"], 1);
  ImDrawData* dd = h.draw_data();
  ASSERT_NE(dd, nullptr);
  ASSERT_GT(dd->CmdListsCount, 0);
  int cmds = 0;  // the foreground list is the last and holds only the mesh
  for (const ImDrawCmd& c : dd->CmdLists[dd->CmdListsCount - 1]->CmdBuffer) cmds += c.ElemCount > 0;
  EXPECT_EQ(cmds, 2);
}

TEST(PolygonTest, EarClippingCoversAConcaveShape) {
  // An L shape of area 3 (three unit squares), in both windings.
  std::vector<Vec2> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  for (int pass = 0; pass < 2; ++pass) {
    auto tris = triangulate(l);
    ASSERT_EQ(tris.size(), 12u);
    float area = 0;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      Vec2 a = l[tris[t]], b = l[tris[t + 1]], c = l[tris[t + 2]];
      area += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
    }
    EXPECT_FLOAT_EQ(area, 3.0f);
    std::reverse(l.begin(), l.end());
  }
}

TEST(PolygonTest, LongPathsReachTheToolkitInBoundedPieces) {
  // A peer's scene can hold paths of hundreds of thousands of points: the toolkit keeps a path's
  // normals on the stack and indexes 16-bit, so one call of such a path ends the process.
  const std::size_t n = 300000;
  std::vector<Vec2> wave(n), circle(n), star(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float a = t * 6.2831853f;
    wave[i] = {10 + 780 * t, 300 + 200 * std::sin(a * 50)};
    circle[i] = {400 + 250 * std::cos(a), 300 + 250 * std::sin(a)};
    const float r = i % 2 ? 120.0f : 280.0f;
    star[i] = {400 + r * std::cos(a), 300 + r * std::sin(a)};
  }
  HeadlessFrames h({800, 600});
  h.run([&](Ui& ui) {
    Painter p = ui.foreground_painter();
    p.polyline(wave, 3, Color32::rgb(200, 0, 0));
    p.polyline(circle, 1, Color32::rgb(0, 200, 0), true);
    p.polygon_filled(circle, Color32::rgb(0, 0, 200));
    p.polygon_filled(star, Color32::rgb(200, 200, 0));
  });
  EXPECT_EQ(entries(h.journal()).size(), 4u);  // still one journal entry a call
  ImDrawData* dd = h.draw_data();
  ASSERT_NE(dd, nullptr);
  const ImDrawList* list = dd->CmdLists[dd->CmdListsCount - 1];
  // Every run of vertices sharing an offset is addressable by 16-bit indices.
  std::vector<unsigned> offsets;
  for (const ImDrawCmd& c : list->CmdBuffer)
    if (offsets.empty() || offsets.back() != c.VtxOffset) offsets.push_back(c.VtxOffset);
  offsets.push_back(static_cast<unsigned>(list->VtxBuffer.Size));
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) EXPECT_LE(offsets[i + 1] - offsets[i], 65536u);
  EXPECT_GT(list->IdxBuffer.Size, 0);
  // The concave star was thinned to what ear clipping can take in a frame.
  EXPECT_LE(thin_outline(star, kMaxConcavePoints).size(), kMaxConcavePoints);
  const std::vector<Vec2> dense{{0, 0}, {0.1f, 0}, {0.2f, 0.1f}, {5, 0}, {5, 5}};
  EXPECT_EQ(thin_outline(dense, 100).size(), 3u);
}

TEST(TextTest, EmojiAreDrawnThroughAliasesAndPeerTextIsSafe) {
  HeadlessFrames h;  // builds the fonts
  char32_t alias = glyph_alias(U'\U0001F338');
  ASSERT_NE(alias, 0u);
  EXPECT_GE(alias, 0xE000u);
  EXPECT_EQ(display_text("a🌸\uFE0F"), std::string("a") + "\xEE" + static_cast<char>(0x80 | ((alias >> 6) & 0x3F)) +
                                          static_cast<char>(0x80 | (alias & 0x3F)));
  h.run([&](Ui& ui) { ui.foreground_painter().text({0, 0}, Anchor::LeftTop, "🌸", 14, Color32::rgb(255, 0, 0)); });
  h.run([&](Ui& ui) {
    const ImFontGlyph* g = ui.fonts().regular->FindGlyphNoFallback(static_cast<ImWchar>(alias));
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->AdvanceX, 0);
    EXPECT_NE(ui.fonts().bold->FindGlyphNoFallback(static_cast<ImWchar>(alias)), nullptr);
    Rect r = ui.foreground_painter().text({100, 100}, Anchor::Center, "🌸 bloom", 100, Color32::rgb(255, 0, 0));
    EXPECT_NEAR(r.center().x, 100, 0.01);
    EXPECT_NEAR(r.height(), 32 * ui.fonts().regular->FontSize / ui.fonts().base_size, 8);
  });
  auto e = entries(h.journal());
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["text"], "🌸 bloom");  // the data keeps the real character
  EXPECT_EQ(e[0]["size"], 32.0);

  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"plain", "plain"},
                        {"a\nb\x01", "a\uFFFDb\uFFFD"},
                        {"bad \xC3(", "bad \uFFFD("},
                        {"\xF0\x9F\x8C", "\uFFFD\uFFFD\uFFFD"},
                        {std::string(300, 'x'), std::string(256, 'x')}};
  for (const auto& c : cases) EXPECT_EQ(peer_text(c.in), c.out) << c.in;
}

// Every character in the string literals of the interface's sources (the window's own texts),
// with where it was first seen.
std::map<char32_t, std::string> interface_characters() {
  namespace fs = std::filesystem;
  std::map<char32_t, std::string> out;
  for (const char* part : {"src", "orvane-desktop", "orvane-paint", "orvane-ui"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVANE_SOURCE_DIR) / part)) {
      const fs::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
      if (p.string().find("/tests/") != std::string::npos) continue;
      std::ifstream in(p, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {  // a comment to the line's end
          i = text.find('\n', i);
          if (i == std::string::npos) break;
          continue;
        }
        if (text[i] == '\'' ) {  // a character literal, or a digit separator
          if (i + 2 < text.size() && text[i + 1] == '\\') i += 2;
          continue;
        }
        if (text[i] != '"') continue;
        std::size_t j = i + 1;
        for (; j < text.size() && text[j] != '"' && text[j] != '\n'; ++j)
          if (text[j] == '\\') ++j;
        const std::string_view literal(text.data() + i + 1, std::min(j, text.size()) - i - 1);
        for (std::size_t k = 0; k < literal.size();) {
          const auto b = static_cast<unsigned char>(literal[k]);
          const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
          char32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
          for (int m = 1; m < n && k + m < literal.size(); ++m) cp = (cp << 6) | (static_cast<unsigned char>(literal[k + m]) & 0x3F);
          if (cp >= 0x80) out.emplace(cp, p.lexically_relative(ORVANE_SOURCE_DIR).string());
          k += n;
        }
        i = j;
      }
    }
  }
  return out;
}

// Characters past the first ranges that an installed face holds (superscripts, CJK) are added
// with one build when a peer's text first draws them; one that no face holds is the replacement.
TEST(TextTest, PeerCharactersAnInstalledFaceHoldsAreAddedInOneBuild) {
  const bool cjk_installed = std::system("test -n \"$(fc-list :lang=zh file)\"") == 0;
  HeadlessFrames h;
  h.run([](Ui&) {});
  const int builds = h.font_builds();
  const std::u32string wanted = cjk_installed ? U"\u2076\u207B\u6E29\u5EA6" : U"\u2076\u207B";
  h.run([&](Ui& ui) {
    ui.foreground_painter().text({0, 0}, Anchor::LeftTop, "10⁶ m⁻¹ 温度 \u1780", 14, Color32::rgb(255, 255, 255));
    ui.foreground_painter().text({0, 40}, Anchor::LeftTop, "10⁶ m⁻¹ 温度", 10, Color32::rgb(255, 255, 255));
  });
  h.run([&](Ui& ui) {
    for (float size : {14.0f, 10.0f}) {
      const ImFont* font = ui.fonts().get(TextStyle::Regular, size);
      for (char32_t cp : wanted)
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
            << fmt::format("U+{:04X} at {} px", static_cast<std::uint32_t>(cp), size);
    }
    const ImFont* body = ui.fonts().get(TextStyle::Regular, 14);
    EXPECT_EQ(body->FindGlyphNoFallback(0x1780), nullptr);  // Khmer: no installed face holds it
    EXPECT_EQ(body->FallbackChar, 0xFFFD);
  });
  EXPECT_EQ(h.font_builds(), builds + 1);
  if (!cjk_installed) GTEST_SKIP() << "no CJK font installed: only the superscripts were checked";
}

TEST(TextTest, EveryCharacterOfTheInterfacesTextsHasAGlyph) {
  const auto chars = interface_characters();
  ASSERT_GT(chars.size(), 50u);
  std::string all;
  for (const auto& [cp, where] : chars) core::serial::append_utf8(all, cp);
  HeadlessFrames h;
  std::size_t glyphs_at_start = 0;
  h.run([&](Ui& ui) { glyphs_at_start = static_cast<std::size_t>(ui.fonts().regular->Glyphs.Size); });
  // One frame draws them all, large and small; the atlas has them from the next frame on.
  h.run([&](Ui& ui) {
    ui.foreground_painter().text({0, 0}, Anchor::LeftTop, all, 14, Color32::rgb(255, 255, 255));
    ui.foreground_painter().text({0, 40}, Anchor::LeftTop, all, 8, Color32::rgb(255, 255, 255));
  });
  ASSERT_TRUE(h.repaint_after());
  EXPECT_EQ(*h.repaint_after(), 0.0);
  h.run([&](Ui& ui) {
    for (float size : {14.0f, 8.0f})
      for (TextStyle style : {TextStyle::Regular, TextStyle::Bold, TextStyle::Oblique, TextStyle::Mono}) {
        const ImFont* font = ui.fonts().get(style, size);
        for (const auto& [cp, where] : chars) {
          if (cp == 0xFE0F || cp == 0xFE0E || cp == 0x200D) continue;  // dropped before drawing
          const char32_t shown = cp > 0xFFFF ? glyph_alias(cp) : cp;
          EXPECT_TRUE(shown != 0 && font->FindGlyphNoFallback(static_cast<ImWchar>(shown)))
              << fmt::format("U+{:04X} of {} at {} px, style {}", static_cast<std::uint32_t>(cp), where, size,
                             static_cast<int>(style));
        }
      }
    // What nothing drew is not rasterised: the atlas grows only by what was asked for.
    EXPECT_LT(glyphs_at_start, 400u);
    EXPECT_EQ(ui.fonts().regular->FindGlyphNoFallback(0x2603), nullptr);  // a snowman nobody drew
  });
}

// A window's first frame is laid out once on a stand-in atlas to learn its characters: the faces
// are then built once with all of them, icons included, and the frame drawn lacks none. Built
// with Latin-1 alone, the same frame lacks its icons and asks for a second build.
TEST(TextTest, AWindowsFirstFrameHasEveryGlyphItDrawsFromOneBuild) {
  const struct {
    const char* text;
    float size;
    TextStyle style;
  } texts[] = {{"📊 System", 14, TextStyle::Regular}, {"⚙ Controls ✅", 8, TextStyle::Bold},
               {"🌸 Orvane", 32, TextStyle::Mono},   {"Latin-1 only: é ü ©", 11, TextStyle::Oblique}};
  const auto first_frame = [&](Ui& ui) {
    for (std::size_t i = 0; i < std::size(texts); ++i)
      ui.foreground_painter().text({0, 40.0f * static_cast<float>(i)}, Anchor::LeftTop, texts[i].text, texts[i].size,
                                   Color32::rgb(255, 255, 255), texts[i].style);
    widgets::text(ui, "🔍 Search");
  };
  for (FirstBuild first : {FirstBuild::AfterFirstLayout, FirstBuild::Now}) {
    const bool one_build = first == FirstBuild::AfterFirstLayout;
    SCOPED_TRACE(one_build ? "after the first layout" : "at once");
    HeadlessFrames h({800, 600}, first);
    h.run(first_frame);
    EXPECT_EQ(h.lacked_glyphs(), !one_build);
    EXPECT_EQ(h.font_builds(), 1);
    EXPECT_GE(entries(h.journal()).size(), std::size(texts));  // the drawn frame was laid out whole
    if (!one_build) continue;
    EXPECT_NE(h.repaint_after(), std::optional<double>(0.0));  // no second frame for the glyphs
    h.run([&](Ui& ui) {
      for (const auto& t : texts) {
        const ImFont* font = ui.fonts().get(t.style, t.size);
        std::string shown;
        const std::string_view drawn = display_text(t.text, shown);
        for (std::size_t i = 0; i < drawn.size();) {  // the drawn text holds only the 16-bit range
          const auto b = static_cast<unsigned char>(drawn[i]);
          const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
          unsigned int cp = n == 1 ? b : b & (n == 2 ? 0x1Fu : 0x0Fu);
          for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(drawn[i + k]) & 0x3Fu);
          i += n;
          EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << t.text << " U+" << std::hex << cp;
        }
      }
    });
    EXPECT_EQ(h.font_builds(), 1);
  }
}

// A window's first build rasterises only the faces its first frame draws. A face drawn later
// comes, with every other, in one more build before its frame is shown, and draws and measures
// as the same face of a build made at once with all of them.
TEST(TextTest, AFaceTheFirstFrameDidNotDrawComesBeforeItsFrameIsShown) {
  HeadlessFrames lazy({800, 600}, FirstBuild::AfterFirstLayout);
  HeadlessFrames full({800, 600}, FirstBuild::Now);
  const auto draw = [](Ui& ui, std::initializer_list<std::pair<TextStyle, float>> faces) {
    float y = 0;
    for (auto [style, size] : faces)
      ui.foreground_painter().text({0, y += 40}, Anchor::LeftTop, "Wag_l", size, Color32::rgb(255, 255, 255), style);
  };
  const auto first = [&](Ui& ui) { draw(ui, {{TextStyle::Regular, 14}}); };
  const auto later = [&](Ui& ui) { draw(ui, {{TextStyle::Mono, 9}, {TextStyle::Bold, 32}, {TextStyle::Oblique, 14}}); };
  lazy.run(first);
  full.run(first);
  ASSERT_FALSE(lazy.lacked_glyphs());
  ASSERT_EQ(lazy.font_builds(), 1);

  lazy.run(later);
  EXPECT_TRUE(lazy.lacked_glyphs()) << "a frame drawn from a face the atlas lacks is not shown";
  EXPECT_EQ(lazy.repaint_after(), std::optional<double>(0.0));
  lazy.run(later);
  EXPECT_FALSE(lazy.lacked_glyphs());
  EXPECT_EQ(lazy.font_builds(), 2);

  // Every face, the ones no frame drew included, against the build made at once.
  struct Glyph {
    float size, x0, y0, x1, y1, advance;
    bool operator==(const Glyph&) const = default;
  };
  const auto glyphs = [](HeadlessFrames& h) {
    std::vector<Glyph> out;
    h.run([&](Ui& ui) {
      for (TextStyle style : {TextStyle::Regular, TextStyle::Bold, TextStyle::Oblique, TextStyle::Mono})
        for (float size : {8.0f, 9.0f, 11.0f, 13.0f, 14.0f, 24.0f, 32.0f}) {
          const ImFont* font = ui.fonts().get(style, size);
          for (ImWchar c : {u'W', u'a', u'g', u'_', u'l'}) {
            const ImFontGlyph* g = font->FindGlyphNoFallback(c);
            out.push_back(g ? Glyph{font->FontSize, g->X0, g->Y0, g->X1, g->Y1, g->AdvanceX} : Glyph{});
          }
        }
    });
    return out;
  };
  EXPECT_EQ(glyphs(lazy), glyphs(full));
  EXPECT_FALSE(lazy.lacked_glyphs());
  EXPECT_EQ(lazy.font_builds(), 2);
}

TEST(TextTest, SmallTextIsDrawnFromASmallRasterisation) {
  // Scaled down from 24 px, an underscore and an "l" fall between the texels sampled; small
  // sizes draw from a rasterisation at their own whole pixel size, one texel to a pixel.
  HeadlessFrames h;
  h.run([&](Ui& ui) {
    for (float size : {8.0f, 9.0f, 9.35f, 11.0f, 12.0f, 13.0f}) {
      const ImFont* font = ui.fonts().get(TextStyle::Regular, size);
      EXPECT_EQ(font->FontSize, std::round(size)) << size;
      for (ImWchar c : {u'_', u'l'}) {
        const ImFontGlyph* g = font->FindGlyphNoFallback(c);
        ASSERT_NE(g, nullptr);
        EXPECT_GE((g->X1 - g->X0) * size / font->FontSize, 0.5f) << size;
        EXPECT_GE((g->Y1 - g->Y0) * size / font->FontSize, 0.5f) << size;
      }
    }
  });
}

// Printable ASCII is measured by the kit itself; every size must equal the toolkit's own measure.
TEST(TextTest, TheKitsMeasureOfALineEqualsTheToolkits) {
  HeadlessFrames h;
  const std::string all_printable = [] {
    std::string s;
    for (char c = 0x20; c < 0x7F; ++c) s += c;
    return s;
  }();
  const std::string texts[] = {"", "label", "Hello, World! 0.125", all_printable, std::string(500, 'W'),
                               "two\nlines", "tab\there", "caf\xC3\xA9"};
  h.run([&](Ui& ui) {
    const Painter p = ui.foreground_painter();
    for (TextStyle style : {TextStyle::Regular, TextStyle::Bold, TextStyle::Oblique, TextStyle::Mono})
      for (float size : {4.0f, 8.0f, 11.0f, 13.5f, 32.0f, 40.0f})
        for (const std::string& t : texts) {
          const float shown_size = std::clamp(size, kMinTextSize, kMaxTextSize);
          const std::string shown = display_text(t);
          const ImVec2 want =
              ui.fonts().get(style, shown_size)->CalcTextSizeA(shown_size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
          const Vec2 got = p.text_size(t, size, style);
          EXPECT_EQ(got.x, want.x) << t << " at " << size;
          EXPECT_EQ(got.y, want.y) << t << " at " << size;
        }
  });
}

// A label drawn again alike reuses what it drew; one whose text, colour, size or face changed
// between frames must draw what a fresh window draws for it.
TEST(TextTest, ALabelChangedBetweenFramesDrawsTheNewOne) {
  struct Shown {
    std::string text;
    float size;
    std::optional<Color32> color;
    TextStyle style;
  };
  const Shown steps[] = {
      {"Trust 1.50", 14, std::nullopt, TextStyle::Regular}, {"Trust 1.50", 14, std::nullopt, TextStyle::Regular},
      {"Trust 1.75", 14, std::nullopt, TextStyle::Regular}, {"Trust 1.75", 14, Color32::rgb(255, 152, 0), TextStyle::Regular},
      {"Trust 1.75", 12, Color32::rgb(255, 152, 0), TextStyle::Regular}, {"Trust 1.75", 12, Color32::rgb(255, 152, 0), TextStyle::Bold},
      {"\xF0\x9F\x9F\xA0 1.75", 12, std::nullopt, TextStyle::Bold}, {"Trust 1.50", 14, std::nullopt, TextStyle::Regular}};
  const auto drawn = [](HeadlessFrames& h, const Shown& s) {
    h.run([&](Ui& ui) {
      ui.central_panel([&](Ui& ui) {
        ui.label("\xF0\x9F\x9F\xA0 heading", 16);  // every window has the emoji in its atlas from its second frame
        ui.label(s.text, s.size, s.color, s.style);
      });
    });
    std::vector<std::array<float, 5>> out;
    const ImDrawData& dd = *h.draw_data();
    for (int l = 0; l < dd.CmdListsCount; ++l)
      for (const ImDrawVert& v : dd.CmdLists[l]->VtxBuffer)
        out.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y, static_cast<float>(v.col)});
    return out;
  };
  // Each step twice: laid out when it changed, then drawn from what was kept. A window's first
  // frame places its panels differently from the frames after, so the window kept draws the
  // first step once before.
  HeadlessFrames kept;
  drawn(kept, steps[0]);
  for (const Shown& s : steps) {
    HeadlessFrames fresh;
    drawn(fresh, s);
    const auto want = drawn(fresh, s);
    EXPECT_EQ(drawn(kept, s), want) << s.text << " at " << s.size;
    EXPECT_EQ(drawn(kept, s), want) << s.text << " at " << s.size << ", again";
  }
}

TEST(JournalTest, EveryPainterCallIsOneEntry) {
  HeadlessFrames h({400, 300});
  h.run([](Ui& ui) {
    Painter p = ui.foreground_painter();
    p.circle_filled({10, 20}, 5.5f, Color32::rgba(1, 2, 3, 4));
    p.circle_stroke({10, 20}, 7, 2, Color32::rgb(9, 9, 9));
    p.rect_filled(Rect{{0, 0}, {4, 4}}, 2, Color32::rgb(5, 6, 7));
    p.line_segment({0, 0}, {1, 1}, 0.1f, Color32::rgb(1, 1, 1));
    std::vector<Vec2> pts{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    p.polygon_filled(pts, Color32::rgb(3, 3, 3));
  });
  auto e = entries(h.journal());
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0], json::parse(R"({"kind":"circle","center":[10,20],"radius":5.5,"fill":[1,2,3,4]})"));
  EXPECT_EQ(e[1]["stroke"], json::parse("[9,9,9,255]"));
  EXPECT_EQ(e[2]["kind"], "rect");
  EXPECT_EQ(e[3]["width"], 0.1);
  EXPECT_EQ(e[4]["kind"], "polygon");
}

TEST(ResponseTest, ClickDoubleClickDragAndWheel) {
  HeadlessFrames h({600, 400});
  std::vector<Response> seen;
  std::vector<float> scrolls;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      seen.push_back(ui.interact("area", Rect{{100, 100}, {300, 300}}));
      scrolls.push_back(ui.input().scroll.y);
    });
  };
  auto any = [&](auto pred) { return std::any_of(seen.begin(), seen.end(), pred); };
  h.run(body);
  h.click({150, 150});
  h.run_until_idle(body);
  EXPECT_TRUE(any([](const Response& r) { return r.clicked[0]; }));
  EXPECT_FALSE(any([](const Response& r) { return r.double_clicked || r.dragged; }));

  seen.clear();
  h.click({150, 150}, 1);
  h.run_until_idle(body);
  EXPECT_TRUE(any([](const Response& r) { return r.clicked[1]; }));

  seen.clear();
  h.run(body, 1.0);  // let the double-click window pass
  h.double_click({160, 160});
  h.run_until_idle(body);
  EXPECT_TRUE(any([](const Response& r) { return r.double_clicked; }));

  seen.clear();
  h.drag({120, 120}, {220, 170}, 5);
  h.run_until_idle(body);
  int started = 0, stopped = 0;
  Vec2 moved;
  for (const auto& r : seen) {
    started += r.drag_started;
    stopped += r.drag_stopped;
    if (r.dragged) moved += r.drag_delta;
    EXPECT_FALSE(r.clicked[0]);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_GT(moved.x, 50);  // the movement up to the toolkit's threshold is not reported
  EXPECT_LE(moved.x, 100);

  seen.clear();
  scrolls.clear();
  h.move_to({150, 150});
  h.scroll(1);
  h.run_until_idle(body);
  h.scroll(-1);
  h.run_until_idle(body);
  EXPECT_NE(std::find(scrolls.begin(), scrolls.end(), 50.0f), scrolls.end());
  EXPECT_NE(std::find(scrolls.begin(), scrolls.end(), -50.0f), scrolls.end());
}

TEST(LayoutTest, PanelsCarveTheScreenAndMemoryPersists) {
  HeadlessFrames h({1000, 800});
  Rect top, left, centre;
  int frames_seen = 0;
  auto body = [&](Ui& ui) {
    ui.top_panel("top", 30, [&](Ui& ui) { top = ui.remaining_rect(); });
    ui.side_panel("left", Side::Left, 250, [](Ui&) {});
    left = ui.remaining_rect();
    ui.central_panel([&](Ui& ui) { centre = ui.available_rect(); });
    int& n = ui.memory().get<int>(ui.id("counter"), 10);
    frames_seen = ++n;
  };
  h.run(body);
  h.run(body);
  EXPECT_EQ(top.min.y, 30);
  EXPECT_EQ(left.min, Vec2(250, 30));
  EXPECT_GE(centre.min.x, 250);
  EXPECT_EQ(frames_seen, 12);
  // Dragging the splitter widens the side panel.
  h.drag({250, 400}, {350, 400}, 4);
  h.run_until_idle(body);
  EXPECT_GT(left.min.x, 300);
}

TEST(PlotTest, BoundsPanZoomAndHover) {
  PlotContent c;
  c.line(PlotLine{.points = {{0, 1}, {10, 3}}});
  c.bar_chart(PlotBars{.bars = {{5, -2}}, .bar_width = 1.0f});
  PlotBounds b = Plot::auto_bounds(c, {}, {});
  EXPECT_DOUBLE_EQ(b.min_x, -0.5);
  EXPECT_DOUBLE_EQ(b.max_x, 10.5);
  EXPECT_DOUBLE_EQ(b.min_y, -2.25);
  EXPECT_DOUBLE_EQ(b.max_y, 3.25);
  PlotBounds flat = Plot::auto_bounds(PlotContent{}, {}, {4.0});
  EXPECT_DOUBLE_EQ(flat.max_y - flat.min_y, 1.1);

  HeadlessFrames h({600, 400});
  PlotResult last;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      last = Plot("p").size({400, 200}).x_title("time").hover_text([](const std::string& n, double x, double y) {
               return n + ":" + std::to_string(int(x)) + "," + std::to_string(int(y));
             }).show(ui, [](PlotContent& pc) { pc.point_series({{{0, 0}, {10, 10}}, 3, Color32::rgb(1, 1, 1), "s"}); });
    });
  };
  h.run(body);
  PlotBounds before = last.bounds;
  Rect area = last.response.rect;
  h.move_to(area.center());
  h.scroll(2);
  h.run_until_idle(body);
  EXPECT_LT(last.bounds.max_x - last.bounds.min_x, before.max_x - before.min_x);
  h.double_click(area.center());  // resets the view
  h.run_until_idle(body);
  EXPECT_DOUBLE_EQ(last.bounds.min_x, before.min_x);
  h.drag(area.center(), area.center() + Vec2(60, 0), 4);
  h.run_until_idle(body);
  EXPECT_LT(last.bounds.min_x, before.min_x);
}

// Every x tick's label lies inside the chart's frame, the last one's too, which centred under its
// line would cross the frame's right edge and be cut there.
TEST(PlotTest, TheTickLabelsStayInsideTheFrame) {
  HeadlessFrames h({600, 400});
  PlotResult last;
  h.run([&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      last = Plot("p").size({300, 160}).show(ui, [](PlotContent& pc) {
        pc.line(PlotLine{.points = {{100000, 0}, {123456, 10}}});
      });
    });
  });
  const Rect frame = last.response.rect;
  int ticks = 0;
  for (const auto& e : entries(h.journal())) {
    if (e["kind"] != "text" || e["rect"][1].get<float>() < frame.max.y - 18) continue;  // the x ticks, below the area
    ++ticks;
    EXPECT_GE(e["rect"][0].get<float>(), frame.min.x - 0.5f) << e;
    EXPECT_LE(e["rect"][2].get<float>(), frame.max.x + 0.5f) << e;
  }
  EXPECT_EQ(ticks, 5);
}

// In a panel that scrolls, the wheel over a chart scrolls the panel; the chart zooms only once
// clicked into (until a click elsewhere) or with a modifier held.
TEST(PlotTest, TheWheelScrollsThePanelUnlessTheChartTakesIt) {
  const struct {
    const char* what;
    bool click_into, click_beside, ctrl;
    bool zooms;
  } cases[] = {
      {"passing over", false, false, false, false},
      {"clicked into", true, false, false, true},
      {"clicked into, then beside", true, true, false, false},
      {"with Ctrl held", false, false, true, true},
  };
  for (const auto& c : cases) {
    HeadlessFrames h({600, 400});
    PlotResult last;
    auto body = [&](Ui& ui) {
      ui.central_panel([&](Ui& ui) {
        widgets::scroll_area(ui, "panel", {0, 0}, [&](Ui& ui) {
          widgets::space(ui, 100);
          last = Plot("p").size({400, 160}).show(ui, [](PlotContent& pc) { pc.line(PlotLine{.points = {{0, 0}, {10, 10}}}); });
          widgets::space(ui, 1200);
        });
      });
    };
    h.run(body);
    h.move_to(last.response.rect.center());
    h.run_until_idle(body);
    if (c.click_into) h.click(last.response.rect.center());
    if (c.click_beside) h.click({last.response.rect.max.x + 60, last.response.rect.center().y});
    h.move_to(last.response.rect.center());
    h.run_until_idle(body);
    const PlotBounds before = last.bounds;
    const float top = last.response.rect.min.y;
    if (c.ctrl) h.push(InputEvent::key(key::LeftControl, true));
    h.scroll(-2);
    if (c.ctrl) h.push(InputEvent::key(key::LeftControl, false));
    h.run_until_idle(body);
    const bool zoomed = last.bounds.max_x - last.bounds.min_x != before.max_x - before.min_x;
    EXPECT_EQ(zoomed, c.zooms) << c.what;
    EXPECT_EQ(last.response.rect.min.y < top, !c.zooms) << c.what << ": the panel " << (c.zooms ? "scrolled" : "stayed");
  }
}

TEST(RepaintTest, RequestsAreKeptOnTheFrameClock) {
  HeadlessFrames h;
  h.run([](Ui& ui) { ui.request_repaint_after(0.5); });
  ASSERT_TRUE(h.repaint_after());
  EXPECT_NEAR(*h.repaint_after(), 0.5, 1e-9);
  h.run([](Ui& ui) { ui.request_repaint(); });
  EXPECT_EQ(h.repaint_after(), 0.0);
  h.run([](Ui&) {}, 1.0);
  EXPECT_FALSE(h.repaint_after());
  // A request that the next frame does not repeat lapses, though it is not yet due.
  h.run([](Ui& ui) { ui.request_repaint_after(0.5); });
  h.run([](Ui&) {}, 0.1);
  EXPECT_FALSE(h.repaint_after());
}

TEST(WindowSizeTest, TheDefaultSizeIsCutToTheScreenItOpensOn) {
  const struct {
    WindowSize screen, opened;
  } cases[] = {
      {{1920, 1080}, {1400, 900}},  // a larger screen keeps the default
      {{1400, 900}, {1400, 900}},
      {{800, 600}, {800, 600}},
      {{1280, 1024}, {1280, 900}},  // each side on its own
      {{0, 0}, {1400, 900}},        // no work area known
  };
  for (const auto& c : cases)
    EXPECT_EQ(opening_size({1400, 900}, c.screen), c.opened) << c.screen.width << "x" << c.screen.height;
}

}  // namespace
}  // namespace orvane::desktop
