#include <algorithm>
#include <cstddef>

#include <malloc.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "frame_state.hpp"

namespace orvane::desktop {
namespace {

// The toolkit only ever grows a draw list's buffers: one frame of a very large scene (a field map
// of a million cells before its reduction is ready) keeps hundreds of megabytes after the scene
// is gone. Before a frame starts, the last frame's lists that hold far more than they used give
// it all back (their contents are dropped at the frame's start anyway), and the heap with them.
template <class T> std::size_t spare_bytes(const ImVector<T>& v) {
  return v.Capacity > 2 * v.Size ? static_cast<std::size_t>(v.Capacity - v.Size) * sizeof(T) : 0;
}

void release_spare_draw_memory(ImDrawData* last) {
  if (last == nullptr) return;
  constexpr std::size_t kSpare = std::size_t{4} << 20;
  std::size_t released = 0;
  for (int i = 0; i < last->CmdListsCount; ++i) {
    ImDrawList& list = *last->CmdLists[i];
    std::size_t spare = spare_bytes(list.VtxBuffer) + spare_bytes(list.IdxBuffer) + spare_bytes(list._Path);
    for (const ImDrawChannel& c : list._Splitter._Channels) spare += spare_bytes(c._IdxBuffer) + spare_bytes(c._CmdBuffer);
    if (spare < kSpare) continue;
    list.VtxBuffer.clear();
    list.IdxBuffer.clear();
    list._Path.clear();
    list._Splitter.ClearFreeMemory();  // merged at the end of the frame: only its spare channels
    released += spare;
  }
  if (released > 0) ::malloc_trim(0);
}

}  // namespace

FrameState::FrameState(Vec2 size_, bool headless, FirstBuild first) : size(size_) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is written to disk
  io.LogFilename = nullptr;
  // Tab, Shift+Tab and the arrows move a visible focus through the controls; Space and Enter
  // press the one that has it.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  if (headless) {
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "orvane-headless";
  }
  const int keys[][2] = {{ImGuiKey_Tab, key::Tab},         {ImGuiKey_LeftArrow, key::Left},  {ImGuiKey_RightArrow, key::Right},
                         {ImGuiKey_UpArrow, key::Up},      {ImGuiKey_DownArrow, key::Down},  {ImGuiKey_PageUp, key::PageUp},
                         {ImGuiKey_PageDown, key::PageDown}, {ImGuiKey_Home, key::Home},     {ImGuiKey_End, key::End},
                         {ImGuiKey_Insert, key::Insert},   {ImGuiKey_Delete, key::Delete},   {ImGuiKey_Backspace, key::Backspace},
                         {ImGuiKey_Space, key::Space},     {ImGuiKey_Enter, key::Enter},     {ImGuiKey_Escape, key::Escape},
                         {ImGuiKey_KeyPadEnter, key::KeypadEnter},      {ImGuiKey_A, 'A'},                {ImGuiKey_C, 'C'},
                         {ImGuiKey_V, 'V'},                {ImGuiKey_X, 'X'},                {ImGuiKey_Y, 'Y'},
                         {ImGuiKey_Z, 'Z'}};
  for (const auto& k : keys) io.KeyMap[k[0]] = k[1];
  fonts = build_fonts(*io.Fonts, first);
  if (headless) {
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    fonts_rebuilt = [] { ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1))); };
  }
  io.FontDefault = fonts.regular;
  io.FontGlobalScale = 14.0f / fonts.base_size;
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 4.0f;
  style.FrameRounding = 3.0f;
  if (previous) ImGui::SetCurrentContext(previous);
}

void FrameState::begin(double step) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(size.x, size.y);
  dt = static_cast<float>(std::max(step, 0.0));
  io.DeltaTime = std::max(dt, 1e-5f);
  time += std::max(step, 0.0);
  interval = asked_interval.value_or(dt);
  asked_interval.reset();
}

void FrameState::lay_out(const std::function<void(Ui&)>& body) {
  ImGuiIO& io = ImGui::GetIO();
  // The toolkit's own text is body text: drawn one to one, its face is the body face.
  io.FontDefault = fonts.get(TextStyle::Regular, Fonts::kBodySize * io.DisplayFramebufferScale.y);
  if (io.FontDefault != fonts.body[0]) io.FontDefault = fonts.regular;
  journal.clear();
  surfaces.clear();
  // Each frame asks anew for the next: a request this frame does not repeat (its panel is gone,
  // its figure no longer changes) lapses with it.
  repaint_at.reset();
  if (detail::Looks* l = looks()) l->pending.clear();
  remaining = Rect{{0, 0}, size};
  top_inset = 0;
  ImGui::NewFrame();
  tab_on();
  Fonts::DrawScope noting(fonts);
  Ui ui(*this);
  body(ui);
}

namespace {
// The windows a Tab goes through, in reading order of their places: shown, top level, and
// taking the keyboard's focus.
std::vector<ImGuiWindow*> tab_windows() {
  std::vector<ImGuiWindow*> out;
  constexpr ImGuiWindowFlags kSkip = ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_Tooltip |
                                     ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildWindow;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->WasActive && !w->Hidden && !(w->Flags & kSkip)) out.push_back(w);
  std::stable_sort(out.begin(), out.end(), [](const ImGuiWindow* a, const ImGuiWindow* b) {
    return a->Pos.x != b->Pos.x ? a->Pos.x < b->Pos.x : a->Pos.y < b->Pos.y;
  });
  return out;
}
}  // namespace

void FrameState::tab_on() {
  ImGuiContext& g = *GImGui;
  const auto hop = [&] {
    const std::vector<ImGuiWindow*> windows = tab_windows();
    tabbing.pending = !windows.empty() && tabbing.hops++ < static_cast<int>(windows.size());
    if (!tabbing.pending) return;
    const auto at = std::find(windows.begin(), windows.end(), tabbing.window);
    std::ptrdiff_t i = at == windows.end() ? (tabbing.dir > 0 ? -1 : 0) : at - windows.begin();
    const auto n = static_cast<std::ptrdiff_t>(windows.size());
    ImGuiWindow* next = windows[static_cast<std::size_t>(((i + tabbing.dir) % n + n) % n)];
    ImGui::FocusWindow(next);
    ImGui::NavInitWindow(next, true);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    tabbing.window = next;
    tabbing.from = 0;
    tabbing.waited = 0;
  };
  if (queue.tab_moves() && input.key_pressed(key::Tab)) {
    tabbing = Tabbing{true, input.shift ? -1 : 1, g.NavId, g.NavWindow, 0, 0};
    if (!g.NavWindow) hop();
  } else if (tabbing.pending) {
    if (g.NavWindow != tabbing.window || g.NavId != tabbing.from) {
      tabbing.pending = g.NavId == 0 && g.NavWindow == tabbing.window;  // a window without controls: on to the next
      if (tabbing.pending) hop();
    } else if (!g.NavMoveSubmitted && !g.NavMoveForwardToNextFrame && !g.NavInitRequest && ++tabbing.waited >= 2) {
      hop();
    }
  }
  // A Tab that moves on from the last control of a line goes on at the next line's first.
  if (queue.tab_moves() && g.NavWindow) ImGui::NavMoveRequestTryWrapping(g.NavWindow, ImGuiNavMoveFlags_WrapX);
  if (tabbing.pending) repaint_at = time;
}

void FrameState::learn(double step, const std::function<void(Ui&)>& body) {
  if (!fonts.stand_in()) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  // The frame that follows lays itself out at the same time.
  const double at = time;
  const std::optional<double> asked = asked_interval;
  begin(step);
  input = FrameInput{};
  lay_out(body);
  ImGui::EndFrame();
  time = at;
  asked_interval = asked;
  if (previous && previous != ctx) ImGui::SetCurrentContext(previous);
}

void FrameState::run(double step, const std::function<void(Ui&)>& body) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  // Characters the last frame drew that the atlas lacked are added before this one starts.
  const auto grow_fonts = [&] {
    if (fonts.grow(*io.Fonts) && fonts_rebuilt) fonts_rebuilt();
  };
  if (!fonts.stand_in()) grow_fonts();
  begin(step);
  if (fonts.stand_in()) {
    // Laid out on the stand-in atlas, without input, only to note its characters: the faces are
    // then built once with them, and the frame is laid out again to be drawn.
    input = FrameInput{};
    lay_out(body);
    ImGui::EndFrame();
    grow_fonts();
  }
  input = queue.take_frame(&io);
  release_spare_draw_memory(ImGui::GetDrawData());
  lay_out(body);
  if (fonts.wants_more()) repaint_at = time;  // the next frame draws them
  end_drag();
  ImGui::Render();
  ++frames;
  if (previous && previous != ctx) ImGui::SetCurrentContext(previous);
}

void look_after(Ui& ui, double seconds, std::function<LookResult()> look) {
  if (!look) return;
  // On the caller's clock at the call, as a repaint request: a look asked late in a long frame
  // comes when what it waits for is due, not before it.
  ui.memory().get<detail::Looks>(detail::kLooksId).pending.push_back({ui.now() + std::max(0.0, seconds), std::move(look)});
}

namespace detail {
std::optional<double> Looks::next() const {
  std::optional<double> at;
  for (const Pending& l : pending)
    if (!at || l.at < *at) at = l.at;
  return at;
}

bool Looks::run(double at) {
  // A look that asks again at once would spin between frames: it waits at least a millisecond.
  constexpr double kLeast = 0.001;
  bool repaint = false;
  for (std::size_t i = 0; i < pending.size();) {
    if (pending[i].at > at) {
      ++i;
      continue;
    }
    const LookResult r = pending[i].look();
    repaint = repaint || r.repaint;
    if (!r.repaint && r.again) {
      pending[i].at = at + std::max(kLeast, *r.again);
      ++i;
    } else {
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return repaint;
}

double Looks::paint_at(double at) const {
  const std::optional<double> due = next();
  return due && *due > at && *due <= at + kGather ? *due : at;
}
}  // namespace detail

}  // namespace orvane::desktop
