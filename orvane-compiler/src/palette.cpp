/*
 * Holds the fixed colour sets of the chart domains and derives further colours from them: readable
 * ink for a ground, opaque blends and the shades of a ramp. `palette_for_domain` hands out
 * references to the constants here, and `ramp_low` recognises those by address, so their ramp ends
 * are worked out together on its first call and then reused. `tint_low` finds such an end by
 * testing tints of the primary through `blend` and `contrast`, and `ramp_shade` interpolates from
 * it to the primary.
 */
#include "orvane/compiler/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "pairwise.hpp"

namespace orvane::compiler {

namespace {

constexpr scene::Color c(float r, float g, float b) { return {r, g, b, 1.0f}; }
constexpr scene::Color kWarning = c(0.902f, 0.671f, 0.008f);
constexpr scene::Color kCritical = c(0.839f, 0.153f, 0.157f);
constexpr scene::Color kNormal = c(0.173f, 0.627f, 0.173f);

constexpr DomainPalette kMeasurement{
    "measurement",
    {c(0.4f, 0.4f, 0.4f), c(0.122f, 0.467f, 0.706f), c(0.6f, 0.6f, 0.6f), c(0.2f, 0.627f, 0.173f),
     c(0.3f, 0.3f, 0.3f), c(0.737f, 0.741f, 0.133f)},
    c(0.4f, 0.4f, 0.4f), c(0.122f, 0.467f, 0.706f), c(0.6f, 0.6f, 0.6f), kWarning, kCritical, kNormal,
    c(0.97f, 0.97f, 0.97f)};
constexpr DomainPalette kGame{
    "game",
    {c(0.863f, 0.627f, 0.314f), c(0.4f, 0.6f, 0.8f), c(0.9f, 0.4f, 0.2f), c(0.2f, 0.8f, 0.4f), c(0.7f, 0.3f, 0.7f),
     c(0.18f, 0.8f, 0.8f)},
    c(0.863f, 0.627f, 0.314f), c(0.4f, 0.6f, 0.8f), c(0.9f, 0.4f, 0.2f), kWarning, kCritical, kNormal,
    c(0.06f, 0.05f, 0.08f)};
constexpr DomainPalette kNerith{
    "nerith",
    {c(0.122f, 0.467f, 0.906f), c(0.8f, 0.2f, 0.8f), c(0.18f, 0.8f, 0.8f), c(0.996f, 0.38f, 0.0f),
     c(0.58f, 0.404f, 0.9f), c(0.0f, 0.8f, 0.4f)},
    c(0.122f, 0.467f, 0.906f), c(0.8f, 0.2f, 0.8f), c(0.18f, 0.8f, 0.8f), kWarning, kCritical, kNormal,
    c(0.02f, 0.02f, 0.04f)};
constexpr DomainPalette kAgriculture{
    "agriculture",
    {c(0.122f, 0.467f, 0.706f), c(0.173f, 0.627f, 0.173f), c(0.682f, 0.78f, 0.91f), c(0.596f, 0.875f, 0.541f),
     c(0.122f, 0.376f, 0.612f), c(0.227f, 0.714f, 0.29f)},
    c(0.122f, 0.467f, 0.706f), c(0.173f, 0.627f, 0.173f), c(0.682f, 0.78f, 0.91f), kWarning, kCritical, kNormal,
    c(0.96f, 0.98f, 1.0f)};
// Passes its own first green where the other palettes pass `kNormal`, so a change to `kNormal`
// does not reach it.
constexpr DomainPalette kEcology{
    "ecology",
    {c(0.102f, 0.588f, 0.314f), c(0.651f, 0.463f, 0.114f), c(0.4f, 0.271f, 0.133f), c(0.173f, 0.435f, 0.224f),
     c(0.741f, 0.718f, 0.42f), c(0.337f, 0.706f, 0.537f)},
    c(0.102f, 0.588f, 0.314f), c(0.651f, 0.463f, 0.114f), c(0.337f, 0.706f, 0.537f), kWarning, kCritical,
    c(0.102f, 0.588f, 0.314f), c(0.97f, 0.98f, 0.96f)};
constexpr DomainPalette kPhysics{
    "physics",
    {c(0.553f, 0.227f, 0.78f), c(1.0f, 0.498f, 0.055f), c(0.173f, 0.627f, 0.827f), c(0.839f, 0.153f, 0.157f),
     c(0.58f, 0.404f, 0.741f), c(0.549f, 0.337f, 0.294f)},
    c(0.553f, 0.227f, 0.78f), c(1.0f, 0.498f, 0.055f), c(0.173f, 0.627f, 0.827f), kWarning, kCritical, kNormal,
    c(0.02f, 0.02f, 0.06f)};
constexpr DomainPalette kHealth{
    "health",
    {c(0.106f, 0.62f, 0.467f), c(0.851f, 0.373f, 0.008f), c(0.459f, 0.439f, 0.702f), c(0.906f, 0.161f, 0.541f),
     c(0.4f, 0.651f, 0.118f), c(0.902f, 0.671f, 0.008f)},
    c(0.106f, 0.62f, 0.467f), c(0.459f, 0.439f, 0.702f), c(0.851f, 0.373f, 0.008f), kWarning, kCritical, kNormal,
    c(0.98f, 0.98f, 0.98f)};

}  // namespace

double contrast(const scene::Color& a, const scene::Color& b) {
  return contrast_ratio(relative_luminance(a), relative_luminance(b));
}

// Black needs a background luminance of at least 0.175, as (0.175 + 0.05) / 0.05 = 4.5. Below that
// white has more than 1.05 / 0.225, about 4.67, so either choice reaches 4.5.
scene::Color ink_for(const scene::Color& background) {
  const scene::Color black{0.0f, 0.0f, 0.0f, 1.0f};
  return contrast(black, background) >= 4.5 ? black : scene::Color{1.0f, 1.0f, 1.0f, 1.0f};
}

// The alpha of `under` is ignored and the result is opaque: white at alpha 0.12 over a channel of
// 0.02 gives 0.12 + 0.88 * 0.02 = 0.1376.
scene::Color blend(const scene::Color& top, const scene::Color& under) {
  const auto mix = [&](float t, float u) { return t * top.a + u * (1.0f - top.a); };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 1.0f};
}

namespace {

scene::Color tint_low(const DomainPalette& palette) {
  // Grounds charts are drawn on: a white page, light and dark window surfaces, black, the
  // palette's own ground and a dashboard card over it.
  const std::array<scene::Color, 6> grounds = {
      scene::Color{1.0f, 1.0f, 1.0f, 1.0f}, scene::Color{0.92f, 0.92f, 0.94f, 1.0f},
      scene::Color{0.0f, 0.0f, 0.0f, 1.0f}, scene::Color{0.2f, 0.2f, 0.22f, 1.0f},
      palette.background,                   blend(scene::Color{1.0f, 1.0f, 1.0f, 0.12f}, palette.background)};
  const scene::Color& p = palette.primary;
  const auto tint = [&](float f) {
    // White mixed with a share `f` of the primary: a channel of 0.4 at f = 0.5 gives 0.2 + 0.5 =
    // 0.7; f = 0 is white, f = 1 the primary itself.
    const auto mix = [f](float c) { return std::fma(c, f, 1.0f - f); };
    return scene::Color{mix(p.r), mix(p.g), mix(p.b), kRampAlpha};
  };
  // The tint is translucent, so what is compared with each ground is the colour seen once it is
  // blended over that ground.
  const auto stands = [&](const scene::Color& c) {
    return std::all_of(grounds.begin(), grounds.end(), [&](const scene::Color& g) { return contrast(blend(c, g), g) >= 1.55; });
  };
  // Lighter tints stand less from white: the least share of the primary that does.
  float lo = 0.0f, hi = 1.0f;
  // The search needs an upper end that passes; when even the full primary fails on some ground, it
  // is returned as it is.
  if (!stands(tint(hi))) return tint(hi);
  // `hi` has passed the test at every step, which is why it is returned and not `mid` or `lo`; 24
  // halvings narrow the range from 1 to about 6e-8.
  for (int i = 0; i < 24; ++i) {
    const float mid = (lo + hi) / 2.0f;
    (stands(tint(mid)) ? hi : lo) = mid;
  }
  return tint(hi);
}

}  // namespace

const scene::Color& ramp_low(const DomainPalette& palette) {
  static const std::array<const DomainPalette*, 7> known = {&kMeasurement, &kGame,   &kNerith, &kAgriculture,
                                                            &kEcology,     &kPhysics, &kHealth};
  // Filled in the order of `known`, whose index is shared by the lookup below; a new palette must
  // be added there and both array sizes raised.
  static const std::array<scene::Color, 7> lows = [] {
    std::array<scene::Color, 7> out;
    for (std::size_t i = 0; i < known.size(); ++i) out[i] = tint_low(*known[i]);
    return out;
  }();
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i] == &palette) return lows[i];
  }
  // A palette not listed, even an equal copy of a listed one, is computed anew on every call. The
  // returned reference is overwritten by the next such call on the same thread, so copy the colour
  // to keep it.
  thread_local scene::Color other;
  other = tint_low(palette);
  return other;
}

// t = 0 gives the low end and t = 1 the primary; `t` is not clamped, so the caller keeps it within
// 0 to 1.
scene::Color ramp_shade(const DomainPalette& palette, float t) {
  const scene::Color& low = ramp_low(palette);
  const auto mix = [t](float hi, float lo) { return std::fma(hi, t, lo * (1.0f - t)); };
  return {mix(palette.primary.r, low.r), mix(palette.primary.g, low.g), mix(palette.primary.b, low.b), kRampAlpha};
}

// Names match exactly, case included; any other name, an empty one too, gets `kMeasurement`.
const DomainPalette& palette_for_domain(std::string_view d) {
  if (d == "game" || d == "ludology") return kGame;
  if (d == "nerith" || d == "ml") return kNerith;
  if (d == "agriculture" || d == "atmospheric") return kAgriculture;
  if (d == "ecology" || d == "metagenomics") return kEcology;
  if (d == "physics" || d == "plasma") return kPhysics;
  if (d == "health" || d == "clinical") return kHealth;
  return kMeasurement;
}

}  // namespace orvane::compiler
