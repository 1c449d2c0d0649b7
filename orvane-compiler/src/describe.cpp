// Descriptions, sonification and haptic patterns of data channels.

#include "orvane/compiler/describe.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "member_read.hpp"
#include "numeric.hpp"
#include "orvane/core/base/number_text.hpp"

namespace orvane::compiler {

using nlohmann::json;
using types::DataBinding;
using core::fixed_text;

namespace {

// An empty list returns the MinMax as it was constructed.
MinMax extremes(const std::vector<double>& values) {
  MinMax m;
  for (const double v : values) m.add(v);
  return m;
}

// The result is a copy, so it does not depend on the lifetime of the JSON value.
std::string text_or(const json& v, std::string_view key, std::string_view fallback) {
  const std::string* t = member_text(v, key);
  return t ? *t : std::string(fallback);
}

/// "label" as a text when present (a present non-text label gives the fallback), else "id".
std::string name_of(const json& v, std::string_view fallback) {
  if (member(v, "label") != nullptr) return text_or(v, "label", fallback);
  return text_or(v, "id", fallback);
}

// Positive vy counts as up. The angle from atan2 is shifted by half a turn and cut into eight
// sectors of 45 degrees, each running counter-clockwise from the direction it is named after. For
// (1, 2) the angle is about 1.11, s is about 5.4 and the word is "up-right".
std::string_view direction(double vx, double vy) {
  constexpr std::string_view kWords[] = {"left", "down-left", "down", "down-right", "right", "up-right", "up", "up-left"};
  const double a = std::atan2(vy, vx);
  // An angle of exactly half a turn gives 8, which the remainder folds back to 0, so both ends of
  // the atan2 range read "left".
  double s = std::fmod((a + kPi) / (kPi / 4.0), 8.0);
  if (s < 0) s += 8.0;
  // The cap keeps the index inside the eight words.
  const auto sector = std::min<std::uint64_t>(saturating_cast<std::uint64_t>(s), 7);
  return kWords[sector];
}

// Each part is added only when its member is there with the expected type, so a sparse scene gives
// a shorter text and not an error.
std::string narrative(const json& s, const std::string& label) {
  std::string out = fmt::format("Narrative scene '{}':", label);
  if (const std::string* node = member_text(s, "node")) out += fmt::format(" Node: {}.", *node);
  if (const auto turn = member_unsigned(s, "turn")) out += fmt::format(" Turn {}.", *turn);
  if (const json* end = member(s, "is_ending"); end && end->is_boolean() && end->get<bool>()) out += " This is an ending.";
  if (const std::string* d = member_text(s, "description")) out += " " + *d;
  if (const json* npcs = member(s, "npcs"); npcs && npcs->is_array() && !npcs->empty()) {
    // The count is of the whole array, while the loop below names at most eight entries to bound
    // the length of the text.
    out += fmt::format(" {} characters present:", npcs->size());
    for (std::size_t i = 0; i < std::min<std::size_t>(npcs->size(), 8); ++i) {
      const json& npc = (*npcs)[i];
      // An entry may be a bare string, which is then the name itself, or an object with a "name"
      // text.
      std::string name = npc.is_string() ? npc.get<std::string>() : "unknown";
      if (const std::string* n = member_text(npc, "name")) name = *n;
      out += fmt::format(" {} ({})", name, text_or(npc, "status", "present"));
      // Health is a fraction here: 0.75 is written as 75%.
      if (const auto h = member_number(npc, "health")) out += fmt::format(" health {}%", fixed_text(*h * 100.0, 0));
      out += ";";
    }
  }
  if (const json* choices = member(s, "choices"); choices && choices->is_array() && !choices->empty()) {
    out += fmt::format(" {} choices:", choices->size());
    for (std::size_t i = 0; i < choices->size(); ++i) {
      // A choice that is not text is left out but keeps its number, so the numbers still match
      // positions in the array: with a non-text second entry the list reads 1, 3.
      if ((*choices)[i].is_string()) out += fmt::format(" {}. {};", i + 1, (*choices)[i].get_ref<const std::string&>());
    }
  }
  return out;
}

// Builds the text from tilemap, sprites and entities in that order, leaving out a section whose
// member is missing or of another type.
std::string game_scene(const json& s, const std::string& label) {
  if (!s.is_object()) return fmt::format("Game scene '{}': empty.", label);
  // One of these three members is enough to treat the scene as a narrative. Its tilemap, sprites
  // and entities are then not described.
  if (member(s, "description") || member(s, "node") || member(s, "npcs")) return narrative(s, label);
  std::string out = fmt::format("Game scene '{}':", label);
  if (const json* tilemap = member(s, "tilemap"); tilemap && tilemap->is_object()) {
    if (const json* dims = member(*tilemap, "dimensions"); dims && dims->is_array()) {
      // A dimension that is missing or not an unsigned number reads as 0, so [20] gives "20x0".
      const auto dim = [&](std::size_t i) { return i < dims->size() ? unsigned_value((*dims)[i]).value_or(0) : 0; };
      out += fmt::format(" {}x{} tilemap.", dim(0), dim(1));
    }
  }
  if (const json* sprites = member(s, "sprites"); sprites && sprites->is_array()) {
    // Holds pointers into the scene, which outlives this block. Collecting first lets the count of
    // visible sprites come before their names.
    std::vector<const json*> visible;
    for (const json& sp : *sprites) {
      const json* v = member(sp, "visible");
      // Only an explicit false hides a sprite; a missing or non-boolean "visible" counts as
      // visible.
      if (!(v && v->is_boolean() && !v->get<bool>())) visible.push_back(&sp);
    }
    if (!visible.empty()) {
      out += fmt::format(" {} sprites:", visible.size());
      // At most five sprites are named, though the count above covers all the visible ones.
      for (std::size_t i = 0; i < std::min<std::size_t>(visible.size(), 5); ++i) out += " " + name_of(*visible[i], "unnamed") + ";";
    }
  }
  if (const json* entities = member(s, "entities"); entities && entities->is_array() && !entities->empty()) {
    // Counts all entities, while details follow for the first eight only.
    out += fmt::format(" {} entities.", entities->size());
    for (std::size_t i = 0; i < std::min<std::size_t>(entities->size(), 8); ++i) {
      const json& e = (*entities)[i];
      out += fmt::format(" {} ({})", name_of(e, "unknown"), text_or(e, "entity_type", "entity"));
      if (const auto p = member_pair(e, "position")) out += fmt::format(" at ({},{})", fixed_text(p->first, 0), fixed_text(p->second, 0));
      if (const auto h = member_number(e, "health")) out += fmt::format(", health {}%", fixed_text(*h * 100.0, 0));
      if (const auto v = member_pair(e, "velocity")) {
        // One component beyond 0.01 in size is enough to count as moving. The test must come
        // before direction, which has no word for rest: it would call a zero velocity "right".
        if (std::abs(v->first) > 0.01 || std::abs(v->second) > 0.01) out += fmt::format(", moving {}", direction(v->first, v->second));
        else out += ", stationary";
      }
      out += ".";
    }
  }
  return out;
}

// The definition's own "name" takes precedence over the binding's label, which serves as the
// fallback.
std::string soundscape(const json& d, const std::string& label) {
  if (!d.is_object()) return fmt::format("Soundscape '{}': empty.", label);
  const json* layers = member(d, "layers");
  // The count stays 0 when "layers" is missing or not an array, and this is what keeps the loop
  // below from dereferencing a null pointer.
  const std::size_t count = layers && layers->is_array() ? layers->size() : 0;
  std::string out = fmt::format("Soundscape '{}': {} seconds, {} layers.", text_or(d, "name", label),
                                fixed_text(member_number(d, "duration_secs").value_or(0.0), 1), count);
  // Describes at most ten layers; the heading still gives the full count.
  for (std::size_t i = 0; i < std::min<std::size_t>(count, 10); ++i) {
    const json& l = (*layers)[i];
    // A missing pan is read as centred. The limits used below are strict, so a pan of exactly 0.3
    // is still "center" and 0.31 is "right".
    const double pan = member_number(l, "pan").value_or(0.0);
    out += fmt::format(" {}: {} {}Hz amplitude {}% {}", text_or(l, "id", "unnamed"), text_or(l, "waveform", "unknown"),
                       fixed_text(member_number(l, "frequency").value_or(0.0), 0),
                       fixed_text(member_number(l, "amplitude").value_or(0.0) * 100.0, 0),
                       pan < -0.3 ? "left" : pan > 0.3 ? "right" : "center");
    const double offset = member_number(l, "offset_secs").value_or(0.0);
    if (offset > 0.01) out += fmt::format(", starts at {}s", fixed_text(offset, 1));
    out += ".";
  }
  return out;
}

// Both ends belong to the range. A NaN value is within no range.
bool within(double v, const DataBinding::Range& r) { return r.first <= v && v <= r.second; }

}  // namespace

// Picks the sentence by the type the variant holds, at compile time for each alternative. The last
// branch has no type test and reads cols, rows and reveal_fraction, so a new alternative without
// those members fails to compile until it gets a branch of its own.
std::string describe_binding(const DataBinding& binding) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DataBinding::TimeSeries>) {
          std::string trend = "single point";
          // The trend compares only the first and last y values: 5, 9, 5 is "flat". The point
          // count comes from the x values, so y is checked for emptiness on its own before front
          // and back are called.
          if (v.x_values.size() >= 2) {
            const double first = v.y_values.empty() ? 0.0 : v.y_values.front();
            const double last = v.y_values.empty() ? 0.0 : v.y_values.back();
            trend = last > first ? "rising" : first > last ? "falling" : "flat";
          }
          return fmt::format("Time series '{}': {} points, {} vs {}, trend {}.", v.label, v.x_values.size(), v.x_label,
                             v.y_label, trend);
        } else if constexpr (std::is_same_v<T, DataBinding::Distribution>) {
          // The range is computed here from the values, while mean and standard deviation are
          // printed as the binding gives them.
          const MinMax m = extremes(v.values);
          return fmt::format("Distribution '{}': {} values, mean {}, standard deviation {}, range {} to {}.", v.label,
                             v.values.size(), fixed_text(v.mean, 2), fixed_text(v.std, 2), fixed_text(m.min, 2),
                             fixed_text(m.max, 2));
        } else if constexpr (std::is_same_v<T, DataBinding::Bar>) {
          std::string out = fmt::format("Bar chart '{}': {} categories ({}).", v.label, v.categories.size(), v.unit);
          // The two lists may differ in length; indexing stays within the shorter one.
          const std::size_t paired = std::min(v.categories.size(), v.values.size());
          for (std::size_t i = 0; i < std::min<std::size_t>(paired, 5); ++i) {
            out += fmt::format(" {}: {}.", v.categories[i], fixed_text(v.values[i], 1));
          }
          // More than five pairs means more than five categories, so the unsigned subtraction
          // cannot wrap. With 8 categories and 6 values, five are listed and the text says 3 more.
          if (paired > 5) out += fmt::format(" ...and {} more.", v.categories.size() - 5);
          return out;
        } else if constexpr (std::is_same_v<T, DataBinding::Gauge>) {
          // The normal range is tested first, so a value lying in both ranges is "normal". A value
          // in neither, NaN included, is "critical".
          const char* status = within(v.value, v.normal_range)    ? "normal"
                               : within(v.value, v.warning_range) ? "warning"
                                                                  : "critical";
          return fmt::format("Gauge '{}': {} {} (range {} to {}). Status: {}.", v.label, fixed_text(v.value, 1), v.unit,
                             fixed_text(v.min, 0), fixed_text(v.max, 0), status);
        } else if constexpr (std::is_same_v<T, DataBinding::Heatmap>) {
          const MinMax m = extremes(v.values);
          return fmt::format("Heatmap '{}': {}x{} grid ({}). Values range {} to {}.", v.label, v.x_labels.size(),
                             v.y_labels.size(), v.unit, fixed_text(m.min, 2), fixed_text(m.max, 2));
        } else if constexpr (std::is_same_v<T, DataBinding::Scatter3D>) {
          return fmt::format("3D scatter '{}': {} points ({}).", v.label, v.x.size(), v.unit);
        } else if constexpr (std::is_same_v<T, DataBinding::Scatter>) {
          return fmt::format("Scatter plot '{}': {} points. {} vs {}.", v.label, v.x.size(), v.x_label, v.y_label);
        } else if constexpr (std::is_same_v<T, DataBinding::FieldMap>) {
          return fmt::format("Field map '{}': {}x{} grid ({}).", v.label, v.grid_x.size(), v.grid_y.size(), v.unit);
        } else if constexpr (std::is_same_v<T, DataBinding::GameScene>) {
          return game_scene(v.scene.get(), v.label);
        } else if constexpr (std::is_same_v<T, DataBinding::Soundscape>) {
          return soundscape(v.definition.get(), v.label);
        } else if constexpr (std::is_same_v<T, DataBinding::Spectrum>) {
          return fmt::format("Spectrum '{}': {} frequency bands ({}).", v.label, v.frequencies.size(), v.unit);
        } else if constexpr (std::is_same_v<T, DataBinding::GenomeTrack>) {
          return fmt::format("Genome track '{}': {} tracks, {} annotated segments ({}).", v.label, v.tracks.size(),
                             v.segments.size(), v.unit);
        } else if constexpr (std::is_same_v<T, DataBinding::CircularMap>) {
          return fmt::format("Circular map '{}': {} rings, {} arc features ({}).", v.label, v.rings.size(), v.arcs.size(),
                             v.unit);
        } else {
          std::uint64_t cells = 0;
          // Unsigned multiplication would wrap for huge grids and print a small count; on overflow
          // the largest 64-bit value is printed instead.
          if (__builtin_mul_overflow(v.cols, v.rows, &cells)) cells = std::numeric_limits<std::uint64_t>::max();
          // Compared with a tolerance, so a fraction that misses 1 by rounding still reads as
          // fully revealed. A fraction of 0.5 reads "50% revealed".
          if (std::abs(v.reveal_fraction - 1.0) < kEpsilon) {
            return fmt::format("Color grid '{}': {}\u00d7{} ({} cells, fully revealed).", v.label, v.cols, v.rows, cells);
          }
          return fmt::format("Color grid '{}': {}\u00d7{} ({} cells, {}% revealed).", v.label, v.cols, v.rows, cells,
                             fixed_text(v.reveal_fraction * 100.0, 0));
        }
      },
      binding.variant);
}

// Gives one tone per entity, in array order and without the limit of eight that the text has. A
// scene without an entities array gives an empty list.
std::vector<scene::AudioParam> sonify_game_scene(const json& s) {
  std::vector<scene::AudioParam> out;
  const json* entities = member(s, "entities");
  if (entities == nullptr || !entities->is_array()) return out;
  // Without a camera centre, positions are taken relative to x = 0.
  const double camera_x = member_pair(s, "camera_center").value_or(std::pair<double, double>{0.0, 0.0}).first;
  for (const json& e : *entities) {
    const std::string type = text_or(e, "entity_type", "unknown");
    // The type must match exactly, including case; other or missing types share the 300 tone.
    const double frequency = type == "player"                   ? 440.0
                             : type == "enemy"                  ? 220.0
                             : type == "npc" || type == "ally"  ? 330.0
                             : type == "item"                   ? 660.0
                             : type == "projectile"             ? 880.0
                                                                : 300.0;
    const double health = member_number(e, "health").value_or(1.0);
    const double x = member_pair(e, "position").value_or(std::pair<double, double>{0.0, 0.0}).first;
    // The factor is 1/32, so an entity 16 units right of the camera gets 0.5 and one 32 or more
    // units away reaches the limit of 1. Health is clamped before scaling, so the second value
    // stays between 0 and 0.7. The values are passed by position and depend on the member order of
    // AudioParam.
    out.push_back({frequency, std::clamp(health, 0.0, 1.0) * 0.7, std::clamp((x - camera_x) * 0.03125, -1.0, 1.0), 0.15});
  }
  return out;
}

// Gives one command per entity, in array order. Health affects the strength for enemies and
// players only.
std::vector<scene::HapticCommand> hapticize_game_scene(const json& s) {
  std::vector<scene::HapticCommand> out;
  const json* entities = member(s, "entities");
  if (entities == nullptr || !entities->is_array()) return out;
  for (const json& e : *entities) {
    const std::string type = text_or(e, "entity_type", "unknown");
    const double health = member_number(e, "health").value_or(1.0);
    // These starting values are what a type not named below keeps, such as "npc".
    scene::HapticPattern pattern = scene::HapticPattern::Pulse;
    double intensity = 0.3;
    if (type == "enemy") {
      // An enemy is felt more strongly as it weakens: 0.5 at full health, 0.75 at half and 1 at
      // none.
      intensity = std::fma(0.5, 1.0 - health, 0.5);
    } else if (type == "player") {
      pattern = scene::HapticPattern::Sustained;
      // The player goes the other way: 0.7 at full health, falling to 0.3 at none.
      intensity = std::fma(0.4, health, 0.3);
    } else if (type == "projectile") {
      pattern = scene::HapticPattern::Ramp;
      intensity = 0.8;
    } else if (type == "item") {
      pattern = scene::HapticPattern::Texture;
      intensity = 0.2;
    }
    const auto p = member_pair(e, "position").value_or(std::pair<double, double>{0.0, 0.0});
    // Health was not clamped above, so the intensity is limited here: a player with health 3
    // computes 1.5 and is sent as 1. Positions are divided by 64 without subtracting the camera
    // centre, unlike in sonify_game_scene, so x = 32 gives 0.5 and negative positions give 0.
    out.push_back({std::clamp(intensity, 0.0, 1.0), 0.15,
                   {std::clamp(p.first / 64.0, 0.0, 1.0), std::clamp(p.second / 64.0, 0.0, 1.0)}, pattern});
  }
  return out;
}

// Gives one command per layer, with no limit of ten as in the text. A layer without an amplitude
// still gets a command, at intensity 0.
std::vector<scene::HapticCommand> hapticize_soundscape(const json& d) {
  std::vector<scene::HapticCommand> out;
  const json* layers = member(d, "layers");
  if (layers == nullptr || !layers->is_array()) return out;
  for (const json& l : *layers) {
    const double pan = member_number(l, "pan").value_or(0.0);
    // A missing frequency counts as 440 and so selects Pulse, whereas the text description prints
    // it as 0.
    const double frequency = member_number(l, "frequency").value_or(440.0);
    // Maps a pan from -1 to 1 onto 0 to 1: -0.5 becomes 0.25 and 0 becomes 0.5. Both branches are
    // the same formula, the first one halving before it adds; values beyond the ends are clamped
    // below.
    const double half = std::abs(pan) > std::numeric_limits<double>::max() / 2 ? pan / 2.0 + 0.5 : (pan + 1.0) / 2.0;
    // The limits are strict, so exactly 200 is already Pulse and exactly 600 is already Ramp.
    const scene::HapticPattern pattern = frequency < 200.0   ? scene::HapticPattern::Sustained
                                         : frequency < 600.0 ? scene::HapticPattern::Pulse
                                                             : scene::HapticPattern::Ramp;
    out.push_back({std::clamp(member_number(l, "amplitude").value_or(0.0), 0.0, 1.0), 0.2,
                   {std::clamp(half, 0.0, 1.0), 0.5}, pattern});
  }
  return out;
}

}  // namespace orvane::compiler
