/*
 * Runs the whole app without a window, so that callers can feed it input, step frames and inspect
 * the result. Input calls queue events in pending_; run_frame() hands them to the kit, draws one
 * frame and stores the app's introspection, and the queries on panels and data read the last
 * stored entry. tessellate() converts the kit's current draw data into meshes, and render_pixels()
 * rasterises these with a font atlas copied during an earlier frame. Input thus takes effect with
 * the next run_frame() at the earliest.
 */
#include "orvane/ui/harness/headless_harness.hpp"

#include <imgui.h>

#include <cmath>
#include <limits>
#include <utility>

#include "orvane/desktop/error.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::harness {

namespace {

// The kit sets this id on the font atlas of headless frames.
constexpr std::uint64_t kFontTexture = 1;

render::PixelVertex vertex_of(const ImDrawVert& v, desktop::Vec2 origin) {
  render::PixelVertex out;
  out.x = v.pos.x - origin.x;
  out.y = v.pos.y - origin.y;
  out.u = v.uv.x;
  out.v = v.uv.y;
  // ImGui's default packing has red in the lowest byte, so 0xFF0000FF becomes {255, 0, 0, 255},
  // opaque red.
  out.rgba = {static_cast<std::uint8_t>(v.col & 0xFF), static_cast<std::uint8_t>((v.col >> 8) & 0xFF),
              static_cast<std::uint8_t>((v.col >> 16) & 0xFF), static_cast<std::uint8_t>((v.col >> 24) & 0xFF)};
  return out;
}

// One command of a draw list as a mesh of the vertices it uses.
render::ClippedPrimitive primitive_of(const ImDrawList& list, const ImDrawCmd& cmd, desktop::Vec2 origin) {
  render::ClippedPrimitive p;
  p.clip = {cmd.ClipRect.x - origin.x, cmd.ClipRect.y - origin.y, cmd.ClipRect.z - origin.x, cmd.ClipRect.w - origin.y};
  if (cmd.UserCallback) {
    p.content = render::PaintCallback{};
    return p;
  }
  render::PixelMesh mesh;
  mesh.texture = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
  // The first pass finds the range of vertices in use, the second copies that range and shifts the
  // indices to it. Indices 4, 5, 6 with VtxOffset 100 use vertices 104 to 106, which become
  // vertices 0 to 2 of the mesh, with indices 0, 1, 2.
  std::uint32_t lo = std::numeric_limits<std::uint32_t>::max(), hi = 0;
  for (unsigned i = 0; i < cmd.ElemCount; ++i) {
    const std::uint32_t idx = list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset;
    lo = std::min(lo, idx);
    hi = std::max(hi, idx);
  }
  // Without elements lo stays at the maximum and hi at 0, and an index past the buffer must not be
  // read; in both cases the mesh stays empty but keeps its texture.
  if (cmd.ElemCount > 0 && hi < static_cast<std::uint32_t>(list.VtxBuffer.Size)) {
    mesh.vertices.reserve(hi - lo + 1);
    for (std::uint32_t v = lo; v <= hi; ++v) mesh.vertices.push_back(vertex_of(list.VtxBuffer[static_cast<int>(v)], origin));
    mesh.indices.reserve(cmd.ElemCount);
    for (unsigned i = 0; i < cmd.ElemCount; ++i)
      mesh.indices.push_back(list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset - lo);
  }
  p.content = std::move(mesh);
  return p;
}

}  // namespace

std::uint32_t to_pixels(float points) {
  if (!(points > 0.0f)) return 0;  // negative and NaN
  // 4294967296 is 2^32, one more than a uint32 holds, and casting such a float is undefined. Below
  // it the cast drops the fraction: 799.9 gives 799.
  if (points >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(points);
}

HeadlessHarness::HeadlessHarness() : HeadlessHarness(kDefaultScreenSize) {}

HeadlessHarness::HeadlessHarness(desktop::Vec2 screen_size)
    : app_(app::OrvaneApp::new_headless()),
      kit_(std::make_unique<desktop::HeadlessFrames>(screen_size)),
      screen_size_(screen_size) {
  // The start-up awakening would cover every frame; the first frame's motor step switches it off.
  (void)app_->motor_sender().send(interaction::awareness::motor::SetAwakening{false});
}

HeadlessHarness HeadlessHarness::with_screen_size(float width, float height) {
  return HeadlessHarness(desktop::Vec2{width, height});
}

HeadlessHarness::HeadlessHarness(HeadlessHarness&&) noexcept = default;
HeadlessHarness& HeadlessHarness::operator=(HeadlessHarness&&) noexcept = default;
HeadlessHarness::~HeadlessHarness() = default;

const FrameIntrospection& HeadlessHarness::run_frame() {
  for (const auto& e : pending_) kit_->push(e);
  pending_.clear();
  kit_->resize(screen_size_);
  kit_->run(
      [this](desktop::Ui& ui) {
        const ImGuiIO& io = ImGui::GetIO();
        buttons_ = {io.MouseDown[0], io.MouseClicked[0], io.MouseReleased[0]};
        // The atlas is copied once, on the first frame that yields one, because pixels belongs to
        // ImGui. Coverage runs from 0 to 1: a byte of 51 becomes 0.2.
        if (!font_) {
          unsigned char* pixels = nullptr;
          int w = 0, h = 0;
          io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
          if (pixels && w > 0 && h > 0) {
            auto font = std::make_shared<render::FontImage>();
            font->width = static_cast<std::uint32_t>(w);
            font->height = static_cast<std::uint32_t>(h);
            font->coverage.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            for (std::size_t i = 0; i < font->coverage.size(); ++i) font->coverage[i] = pixels[i] / 255.0f;
            font_ = std::move(font);
          }
        }
        frame_time_ = ui.time();
        app_->update_headless(ui);
      },
      kFrameStep);
  time_ = kit_->time();
  frames_.push_back(app_->introspect());
  return frames_.back();
}

const desktop::Journal& HeadlessHarness::journal() const { return kit_->journal(); }

std::vector<const FrameIntrospection*> HeadlessHarness::run_frames(std::size_t n) {
  const std::size_t first = frames_.size();
  for (std::size_t i = 0; i < n; ++i) run_frame();
  // Pointers are collected when all n frames are in, so no push to frames_ during this call can
  // move an entry already pointed at.
  std::vector<const FrameIntrospection*> out;
  for (std::size_t i = first; i < frames_.size(); ++i) out.push_back(&frames_[i]);
  return out;
}

// pointer_ follows the queue, not the frames run, so a click() right after a move to the same spot
// adds no second move.
void HeadlessHarness::pointer_move(float x, float y) {
  pending_.push_back(desktop::InputEvent::move({x, y}));
  pointer_ = desktop::Vec2{x, y};
}

void HeadlessHarness::click(float x, float y) {
  // The kit's button events happen where the pointer is.
  if (!pointer_ || pointer_->x != x || pointer_->y != y) pointer_move(x, y);
  pending_.push_back(desktop::InputEvent::button(0, true));
  pending_.push_back(desktop::InputEvent::button(0, false));
}

void HeadlessHarness::key_press_with_modifiers(int key, Modifiers m) {
  const std::pair<bool, int> mods[] = {{m.ctrl, desktop::key::LeftControl},
                                       {m.shift, desktop::key::LeftShift},
                                       {m.alt, desktop::key::LeftAlt},
                                       {m.command, desktop::key::LeftSuper}};
  // Held from the frame of the press to the frame of the release.
  for (const auto& [held, code] : mods)
    if (held) pending_.push_back(desktop::InputEvent::key(code, true));
  // The modifiers go down before the key and up after it, so the key is seen with them held:
  // Ctrl+C is queued as Ctrl down, C down, C up, Ctrl up.
  pending_.push_back(desktop::InputEvent::key(key, true));
  pending_.push_back(desktop::InputEvent::key(key, false));
  for (const auto& [held, code] : mods)
    if (held) pending_.push_back(desktop::InputEvent::key(code, false));
}

void HeadlessHarness::type_text(std::string_view text) {
  // UTF-8 to code points; a malformed byte stands for U+FFFD.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 110xxxxx starts two bytes, 1110xxxx three, 11110xxx four. A
    // continuation byte in this place gives 0 and fails.
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (c >> 6) == 2;
      // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 gives
      // U+00E9.
      cp = (cp << 6) | (c & 0x3F);
    }
    pending_.push_back(desktop::InputEvent::text(ok ? cp : U'\uFFFD'));
    // After a failure just one byte is skipped, so that valid text behind it is still found; a
    // cut-off E2 82 at the end gives two U+FFFD.
    i += ok ? static_cast<std::size_t>(len) : 1;
  }
}

std::vector<PanelKind> HeadlessHarness::visible_panels() const {
  return frames_.empty() ? std::vector<PanelKind>{} : frames_.back().visible_panel_kinds();
}

bool HeadlessHarness::is_showing_data(std::string_view data_id) const {
  return !frames_.empty() && frames_.back().is_showing_data(data_id);
}

bool HeadlessHarness::is_panel_visible(const PanelKind& kind) const {
  return !frames_.empty() && frames_.back().is_panel_visible(kind);
}

const desktop::FrameInput& HeadlessHarness::last_input() const { return kit_->last_input(); }

std::vector<render::ClippedPrimitive> HeadlessHarness::tessellate() const {
  std::vector<render::ClippedPrimitive> out;
  const ImDrawData* data = frames_.empty() ? nullptr : kit_->draw_data();
  if (!data || !data->Valid) return out;
  // ImGui positions count from DisplayPos; taking it off puts the top left corner of the frame at
  // 0, 0.
  const desktop::Vec2 origin{data->DisplayPos.x, data->DisplayPos.y};
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) out.push_back(primitive_of(list, cmd, origin));
  }
  return out;
}

PixelCapture HeadlessHarness::render_pixels() const {
  PixelCapture capture;
  capture.width = to_pixels(screen_size_.x);
  capture.height = to_pixels(screen_size_.y);
  try {
    render::PlendraPixelRenderer renderer(capture.width, capture.height);
    // Meshes refer to the atlas by texture id, so it is handed over under kFontTexture before
    // render(). Before the first frame there is neither a font nor anything to draw.
    if (font_) {
      render::TextureDelta delta;
      delta.set.emplace_back(kFontTexture, *font_);
      renderer.update_textures(delta);
    }
    capture.rgba = *renderer.render(tessellate());
  } catch (const render::PixelRenderError&) {
    throw desktop::DisplayError(desktop::DisplayError::Kind::PixmapCreation);
  }
  return capture;
}

}  // namespace orvane::ui::harness
