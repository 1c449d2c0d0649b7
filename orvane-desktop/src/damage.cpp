#include "damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <imgui.h>

namespace orvane::desktop::detail {

namespace {

// Past this many parts the nearest are joined: each is cleared and shown on its own.
constexpr std::size_t kMaxParts = 12;
// What one more part costs beside its pixels, in pixels: two parts nearer than this are one.
constexpr long kPartCost = 4096;
// A list with more triangles is compared whole: following each would cost more than it saves.
constexpr std::size_t kMaxPieces = std::size_t{1} << 16;
// A list whose changes fall apart into more places is drawn again where it was and where it is.
constexpr std::size_t kMaxRuns = 64;
// A triangle found further on is taken for the same place only when this many after it match too.
constexpr std::size_t kConfirm = 4;
// Changed triangles this near each other (in pixels) are one place: the glyphs of a word.
constexpr int kNear = 8;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}
constexpr std::uint64_t kSeed = 0x243f6a8885a308d3ULL;

std::uint64_t vertex_hash(const ImDrawVert& v) {
  std::uint64_t pos, uv;
  std::uint32_t col;
  static_assert(sizeof(v.pos) == sizeof pos && sizeof(v.uv) == sizeof uv && sizeof(v.col) == sizeof col);
  std::memcpy(&pos, &v.pos, sizeof pos);
  std::memcpy(&uv, &v.uv, sizeof uv);
  std::memcpy(&col, &v.col, sizeof col);
  return mix(mix(mix(kSeed, pos), uv), col);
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

// The pixels the triangle of vertices v may touch: every pixel whose centre its bounding box
// can cover. Nothing for a corner that is not a number.
std::optional<PixelRect> drawn_box(const ImDrawVert* vtx, const unsigned v[3]) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (int k = 0; k < 3; ++k) {
    const ImVec2 p = vtx[v[k]].pos;
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  if (!(x0 <= x1 && y0 <= y1)) return std::nullopt;
  const auto low = [](float c) { return static_cast<int>(std::floor(std::max(c, -1e6f))); };
  const auto high = [](float c) { return static_cast<int>(std::ceil(std::min(c, 1e6f))) + 1; };
  return PixelRect{low(x0), low(y0), high(x1), high(y1)};
}

bool near(PixelRect a, PixelRect b) {
  return !intersect({a.x0 - kNear, a.y0 - kNear, a.x1 + kNear, a.y1 + kNear}, b).empty();
}

// The places where `before` and `now` differ, each run of nearby changed triangles one rectangle.
class Runs {
 public:
  void add(PixelRect r) {
    if (r.empty()) return;
    if (!rects.empty() && near(rects.back(), r)) rects.back() = unite(rects.back(), r);
    else rects.push_back(r);
  }
  std::vector<PixelRect> rects;
};

// Pairs the two lists' triangles in drawing order and adds the pixels of every triangle left
// unpaired. Any pairing that keeps the order will do: a pixel no unpaired triangle touches is
// covered by the same triangles in the same order in both frames, so it stays as it was.
void diff(const std::vector<Piece>& a, const std::vector<Piece>& b, Runs& out) {
  std::size_t lo = 0, ea = a.size(), eb = b.size();
  while (lo < ea && lo < eb && a[lo].hash == b[lo].hash) ++lo;
  while (ea > lo && eb > lo && a[ea - 1].hash == b[eb - 1].hash) --ea, --eb;
  // Where each triangle of the rest of `now` lies, to find one of `before` further on.
  std::vector<std::pair<std::uint64_t, std::size_t>> at;
  at.reserve(eb - lo);
  for (std::size_t j = lo; j < eb; ++j) at.emplace_back(b[j].hash, j);
  std::sort(at.begin(), at.end());
  const auto further = [&](std::size_t i, std::size_t j) -> std::optional<std::size_t> {
    auto it = std::lower_bound(at.begin(), at.end(), std::pair{a[i].hash, j});
    for (int tries = 0; it != at.end() && it->first == a[i].hash && tries < 8; ++it, ++tries) {
      const std::size_t p = it->second;
      bool same = true;
      for (std::size_t k = 1; k < kConfirm && i + k < ea && p + k < eb && same; ++k) same = a[i + k].hash == b[p + k].hash;
      if (same) return p;
    }
    return std::nullopt;
  };
  std::size_t i = lo, j = lo;
  while (i < ea && j < eb) {
    if (a[i].hash == b[j].hash) {
      ++i, ++j;
    } else if (const auto p = further(i, j)) {
      for (; j < *p; ++j) out.add(b[j].rect);  // came in this frame
    } else {
      out.add(a[i++].rect);  // gone
    }
  }
  for (; i < ea; ++i) out.add(a[i].rect);
  for (; j < eb; ++j) out.add(b[j].rect);
}

// Parts that overlap, or lie so near that one costs less than two, become one, and the nearest are
// joined until there are few enough. None overlaps another at the end: the parts are cleared
// first and then drawn at once.
std::vector<PixelRect> join(std::vector<PixelRect> parts) {
  const auto growth = [](PixelRect a, PixelRect b) { return unite(a, b).area() - a.area() - b.area(); };
  while (parts.size() > 1) {
    std::size_t bi = 0, bk = 1;
    bool found = false;
    for (std::size_t i = 0; i < parts.size() && !found; ++i)
      for (std::size_t k = i + 1; k < parts.size() && !found; ++k) {
        found = growth(parts[i], parts[k]) <= kPartCost || !intersect(parts[i], parts[k]).empty();
        if (found || growth(parts[i], parts[k]) < growth(parts[bi], parts[bk])) bi = i, bk = k;
      }
    if (!found && parts.size() <= kMaxParts) break;
    parts[bi] = unite(parts[bi], parts[bk]);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(bk));
  }
  return parts;
}

}  // namespace

std::optional<std::vector<ListSignature>> sign_lists(const ImDrawData& data, int fb_width, int fb_height) {
  if (data.DisplayPos.x != 0 || data.DisplayPos.y != 0 || data.FramebufferScale.x != 1 ||
      data.FramebufferScale.y != 1)
    return std::nullopt;
  const PixelRect screen{0, 0, fb_width, fb_height};
  std::vector<ListSignature> out;
  out.reserve(static_cast<std::size_t>(data.CmdListsCount));
  std::vector<std::uint64_t> vertices;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    ListSignature s;
    s.name = list._OwnerName ? list._OwnerName : "";
    vertices.resize(static_cast<std::size_t>(list.VtxBuffer.Size));
    for (int v = 0; v < list.VtxBuffer.Size; ++v) vertices[static_cast<std::size_t>(v)] = vertex_hash(list.VtxBuffer[v]);
    s.followed = static_cast<std::size_t>(list.IdxBuffer.Size) / 3 <= kMaxPieces;
    if (s.followed) s.pieces.reserve(static_cast<std::size_t>(list.IdxBuffer.Size) / 3);
    std::uint64_t h = kSeed;
    for (const ImDrawCmd& c : list.CmdBuffer) {
      if (c.UserCallback) return std::nullopt;
      const PixelRect clip = intersect(scissor_of(c.ClipRect, fb_height), screen);
      if (c.ElemCount == 0 || clip.empty()) continue;
      std::uint64_t drawn_with = kSeed;
      for (float f : {c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w}) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        drawn_with = mix(drawn_with, bits);
      }
      drawn_with = mix(drawn_with, reinterpret_cast<std::uintptr_t>(c.TextureId));
      const ImDrawIdx* idx = list.IdxBuffer.Data + c.IdxOffset;
      for (unsigned e = 0; e + 2 < c.ElemCount; e += 3) {
        const unsigned v[3] = {c.VtxOffset + idx[e], c.VtxOffset + idx[e + 1], c.VtxOffset + idx[e + 2]};
        // The pixels it can touch: its bounding box inside its scissor box (a painter may clip to
        // the whole screen while drawing inside one panel).
        const auto box = drawn_box(list.VtxBuffer.Data, v);
        if (!box) continue;  // not a number
        const PixelRect r = intersect(clip, *box);
        if (r.empty()) continue;  // off the screen: it draws nothing
        std::uint64_t th = drawn_with;
        for (unsigned k : v) th = mix(th, vertices[k]);
        h = mix(h, th);
        s.bounds = unite(s.bounds, r);
        if (s.followed) s.pieces.push_back({th, r});
      }
    }
    s.hash = h;
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<PixelRect>> changed_parts(const std::vector<ListSignature>& before,
                                                     const std::vector<ListSignature>& now) {
  if (before.empty() || before.size() != now.size()) return std::nullopt;
  std::vector<PixelRect> parts, lists;  // where triangles changed; where changed lists lie
  for (std::size_t i = 0; i < now.size(); ++i) {
    const ListSignature &a = before[i], &b = now[i];
    if (a.name != b.name) return std::nullopt;
    if (a.hash == b.hash && a.bounds == b.bounds) continue;
    for (const PixelRect& r : {a.bounds, b.bounds})
      if (!r.empty()) lists.push_back(r);
    Runs runs;
    if (a.followed && b.followed) diff(a.pieces, b.pieces, runs);
    if (!a.followed || !b.followed || runs.rects.size() > kMaxRuns) runs.rects = {a.bounds, b.bounds};
    for (const PixelRect& r : runs.rects)
      if (!r.empty()) parts.push_back(r);
  }
  // Changes in too many places: the changed lists are drawn again where they were and are.
  return join(parts.size() > kMaxRuns ? std::move(lists) : std::move(parts));
}

struct PartDrawData::Impl {
  ImDrawData out;
  // One list: the backend uploads each list into the same buffers, and a software renderer
  // finishes every draw that reads a buffer before the buffer is filled again.
  ImDrawList list{nullptr};
  ImDrawList* lists[1] = {&list};
  // Where each vertex of the list at hand went, for the command that set its stamp: a command's
  // triangles share vertices, and its copy keeps only those it draws.
  std::vector<std::uint32_t> stamp;
  std::vector<ImDrawIdx> moved_to;
  std::uint32_t command = 0;
};

PartDrawData::PartDrawData() : impl_(std::make_unique<Impl>()) {}
PartDrawData::~PartDrawData() = default;

ImDrawData& PartDrawData::make(const ImDrawData& data, const std::vector<ListSignature>& lists,
                               const std::vector<PixelRect>& parts, int fb_height) {
  Impl& m = *impl_;
  ImDrawList& out = m.list;
  out.CmdBuffer.resize(0);
  out.IdxBuffer.resize(0);
  out.VtxBuffer.resize(0);
  for (const PixelRect& part : parts) {
    for (int l = 0; l < data.CmdListsCount; ++l) {
      if (static_cast<std::size_t>(l) < lists.size() && intersect(lists[static_cast<std::size_t>(l)].bounds, part).empty())
        continue;
      const ImDrawList& in = *data.CmdLists[l];
      if (m.stamp.size() < static_cast<std::size_t>(in.VtxBuffer.Size)) {
        m.stamp.assign(static_cast<std::size_t>(in.VtxBuffer.Size), 0);
        m.moved_to.resize(static_cast<std::size_t>(in.VtxBuffer.Size));
        m.command = 0;
      }
      for (const ImDrawCmd& c : in.CmdBuffer) {
        const PixelRect clip = intersect(scissor_of(c.ClipRect, fb_height), part);
        if (c.ElemCount == 0 || c.UserCallback || clip.empty()) continue;
        if (++m.command == 0) {
          std::fill(m.stamp.begin(), m.stamp.end(), 0);
          m.command = 1;
        }
        ImDrawCmd cut;
        cut.ClipRect = ImVec4(static_cast<float>(clip.x0), static_cast<float>(clip.y0), static_cast<float>(clip.x1),
                              static_cast<float>(clip.y1));
        cut.TextureId = c.TextureId;
        cut.VtxOffset = static_cast<unsigned>(out.VtxBuffer.Size);
        cut.IdxOffset = static_cast<unsigned>(out.IdxBuffer.Size);
        const ImDrawIdx* idx = in.IdxBuffer.Data + c.IdxOffset;
        for (unsigned e = 0; e + 2 < c.ElemCount; e += 3) {
          const unsigned tri[3] = {c.VtxOffset + idx[e], c.VtxOffset + idx[e + 1], c.VtxOffset + idx[e + 2]};
          const auto box = drawn_box(in.VtxBuffer.Data, tri);
          if (!box || intersect(clip, *box).empty()) continue;
          for (const unsigned v : tri) {
            if (m.stamp[v] != m.command) {
              m.stamp[v] = m.command;
              m.moved_to[v] = static_cast<ImDrawIdx>(static_cast<unsigned>(out.VtxBuffer.Size) - cut.VtxOffset);
              out.VtxBuffer.push_back(in.VtxBuffer.Data[v]);
            }
            out.IdxBuffer.push_back(m.moved_to[v]);
          }
          cut.ElemCount += 3;
        }
        if (cut.ElemCount > 0) out.CmdBuffer.push_back(cut);
      }
    }
  }
  m.out.Clear();
  m.out.Valid = true;
  m.out.CmdLists = m.lists;
  m.out.CmdListsCount = out.CmdBuffer.Size > 0 ? 1 : 0;
  m.out.TotalVtxCount = out.VtxBuffer.Size;
  m.out.TotalIdxCount = out.IdxBuffer.Size;
  m.out.DisplayPos = data.DisplayPos;
  m.out.DisplaySize = data.DisplaySize;
  m.out.FramebufferScale = data.FramebufferScale;
  return m.out;
}

}  // namespace orvane::desktop::detail
