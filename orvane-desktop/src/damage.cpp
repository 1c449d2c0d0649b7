#include "damage.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include <imgui.h>

namespace orvane::desktop::detail {

namespace {

constexpr std::size_t kMaxParts = 4;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ULL + (h << 6) + (h >> 2); }

std::uint64_t bytes_hash(const void* p, std::size_t n) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n));
}

// The scissor box the backend makes of a clip rectangle (display offset 0, scale 1), top-down.
PixelRect scissor_of(const ImVec4& c, int fb_height) {
  if (c.z <= c.x || c.w <= c.y) return {};
  const int sx = static_cast<int>(c.x), sw = static_cast<int>(c.z - c.x);
  const int sy = static_cast<int>(static_cast<float>(fb_height) - c.w), sh = static_cast<int>(c.w - c.y);
  return {sx, fb_height - sy - sh, sx + sw, fb_height - sy};
}

PixelRect intersect(PixelRect a, PixelRect b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelRect unite(PixelRect a, PixelRect b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

std::optional<std::vector<ListSignature>> sign_lists(const ImDrawData& data, int fb_width, int fb_height) {
  if (data.DisplayPos.x != 0 || data.DisplayPos.y != 0 || data.FramebufferScale.x != 1 ||
      data.FramebufferScale.y != 1)
    return std::nullopt;
  const PixelRect screen{0, 0, fb_width, fb_height};
  std::vector<ListSignature> out;
  out.reserve(static_cast<std::size_t>(data.CmdListsCount));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    ListSignature s;
    s.name = list._OwnerName ? list._OwnerName : "";
    std::uint64_t h = bytes_hash(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    h = mix(h, bytes_hash(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx)));
    for (const ImDrawCmd& c : list.CmdBuffer) {
      if (c.UserCallback) return std::nullopt;
      if (c.ElemCount == 0) continue;
      const float fields[4] = {c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w};
      h = mix(h, bytes_hash(fields, sizeof fields));
      h = mix(h, reinterpret_cast<std::uintptr_t>(c.TextureId));
      h = mix(h, (std::uint64_t{c.VtxOffset} << 32) ^ c.IdxOffset);
      h = mix(h, c.ElemCount);
      // The pixels it can touch: inside its scissor box and its triangles' bounding box (a
      // painter may clip to the whole screen while drawing inside one panel).
      float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
      for (unsigned e = 0; e < c.ElemCount; ++e) {
        const ImVec2 p = list.VtxBuffer[static_cast<int>(c.VtxOffset + list.IdxBuffer[static_cast<int>(c.IdxOffset + e)])].pos;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
      const PixelRect drawn{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                            static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1};
      s.bounds = unite(s.bounds, intersect(intersect(scissor_of(c.ClipRect, fb_height), screen), drawn));
    }
    s.hash = h;
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<PixelRect>> changed_parts(const std::vector<ListSignature>& before,
                                                     const std::vector<ListSignature>& now) {
  if (before.empty() || before.size() != now.size()) return std::nullopt;
  std::vector<PixelRect> parts;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (before[i].name != now[i].name) return std::nullopt;
    if (before[i] == now[i]) continue;
    // Where the list was and where it is now.
    for (const PixelRect& r : {before[i].bounds, now[i].bounds}) {
      if (r.empty()) continue;
      auto joined = std::find_if(parts.begin(), parts.end(), [&](const PixelRect& p) { return !intersect(p, r).empty(); });
      if (joined != parts.end()) *joined = unite(*joined, r);
      else parts.push_back(r);
    }
  }
  if (parts.size() > kMaxParts) return std::nullopt;
  return parts;
}

PartClip::PartClip(ImDrawData& data, PixelRect part, int fb_height) : data_(data) {
  for (int i = 0; i < data.CmdListsCount; ++i) {
    for (ImDrawCmd& c : data.CmdLists[i]->CmdBuffer) {
      saved_.insert(saved_.end(), {c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w});
      const PixelRect r = intersect(scissor_of(c.ClipRect, fb_height), part);
      // Whole pixels: the backend's truncation gives back exactly this box; an empty one is skipped.
      c.ClipRect = r.empty() ? ImVec4(0, 0, 0, 0)
                             : ImVec4(static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
                                      static_cast<float>(r.y1));
    }
  }
}

PartClip::~PartClip() {
  std::size_t k = 0;
  for (int i = 0; i < data_.CmdListsCount; ++i) {
    for (ImDrawCmd& c : data_.CmdLists[i]->CmdBuffer) {
      c.ClipRect = ImVec4(saved_[k], saved_[k + 1], saved_[k + 2], saved_[k + 3]);
      k += 4;
    }
  }
}

}  // namespace orvane::desktop::detail
