/*
 * Keeps channels with their signal counters, turns them into snapshots, and converts directions,
 * modalities and snapshots to and from their serialized form. A registry owns its channels: get()
 * hands out a pointer to the stored one, while snapshots() copies values that do not follow later
 * changes. Throughput and activity are not stored in the channel but computed from the counters
 * when a snapshot is taken.
 */
#include "orvane/core/model/signal_channel.hpp"

#include <array>

#include "orvane/core/serial/record.hpp"

namespace orvane::core {
namespace {
// The limit passed is SIZE_MAX, so the accepted range follows the platform's size_t.
void read_usize(serial::Source& s, std::size_t& v) { v = s.unsigned_int("usize", SIZE_MAX); }
void write_usize(serial::Sink& s, const std::size_t& v) { s.unsigned_int(v); }
}  // namespace
}  // namespace orvane::core

namespace orvane::core::serial {
template <> struct Record<ChannelSnapshot> {
  static constexpr std::string_view name = "ChannelSnapshot";
  // The strings are the serialized names, so renaming a C++ member leaves the format alone while
  // changing a string breaks existing documents. node_count goes through the size_t codec above.
  static constexpr auto fields = std::make_tuple(
      field("id", &ChannelSnapshot::id), field("direction", &ChannelSnapshot::direction),
      field("modality", &ChannelSnapshot::modality),
      field("node_count", &ChannelSnapshot::node_count).with_codec(&read_usize, &write_usize),
      field("signals_in", &ChannelSnapshot::signals_in), field("signals_out", &ChannelSnapshot::signals_out),
      field("throughput", &ChannelSnapshot::throughput), field("active", &ChannelSnapshot::active));
};
}  // namespace orvane::core::serial

namespace orvane::core {

Channel::Channel(std::string_view channel_id, ChannelDirection dir, ChannelModality mod)
    : id(channel_id), direction(dir), modality(std::move(mod)), created_at(Clock::now()) {}

void Channel::add_node(ClassificationNode node) { nodes.push_back(std::move(node)); }

void Channel::record_signal_in() noexcept {
  ++signals_in;
  last_signal = Clock::now();
}

ChannelSnapshot Channel::snapshot() const {
  ChannelSnapshot s;
  s.id = id;
  s.direction = direction;
  s.modality = modality;
  s.node_count = nodes.size();
  s.signals_in = signals_in;
  s.signals_out = signals_out;
  // Signals out per signal in: 3 out and 4 in give 0.75, and more out than in gives a value above
  // 1. The zero test avoids a division by zero before the first incoming signal.
  s.throughput = signals_in == 0 ? 0.0f : static_cast<float>(signals_out) / static_cast<float>(signals_in);
  // Only incoming signals count here; a channel that has merely sent some is reported inactive,
  // with throughput 0.
  s.active = signals_in != 0;
  return s;
}

void ChannelRegistry::register_channel(Channel channel) { channels_.push_back(std::move(channel)); }

// A linear search in registration order, so with duplicate ids the first one registered is found.
// The pointer refers to the stored element; do not keep it across register_channel, which may move
// the elements.
Channel* ChannelRegistry::get(std::string_view id) noexcept {
  for (auto& c : channels_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::vector<ChannelSnapshot> ChannelRegistry::snapshots() const {
  std::vector<ChannelSnapshot> out;
  out.reserve(channels_.size());
  for (const auto& c : channels_) out.push_back(c.snapshot());
  return out;
}

// Four afferent channels followed by three efferent ones; snapshots() reports them in this order.
ChannelRegistry standard_channels() {
  using K = ChannelModality::Kind;
  ChannelRegistry r;
  r.register_channel(Channel("keyboard-afferent", ChannelDirection::Afferent, K::Keyboard));
  r.register_channel(Channel("pointer-afferent", ChannelDirection::Afferent, K::Pointer));
  r.register_channel(Channel("ipc-afferent", ChannelDirection::Afferent, K::Ipc));
  r.register_channel(Channel("config-afferent", ChannelDirection::Afferent, K::Config));
  r.register_channel(Channel("visual-efferent", ChannelDirection::Efferent, K::Visual));
  r.register_channel(Channel("audio-efferent", ChannelDirection::Efferent, K::Audio));
  r.register_channel(Channel("ui-control-efferent", ChannelDirection::Efferent, K::UiControl));
  return r;
}

// ---- JSON forms ----

namespace {
// Both tables are indexed by enumerator value when writing, and the found index is cast back when
// reading, so their order must match the enums'.
constexpr std::array<std::string_view, 2> kDirections = {"Afferent", "Efferent"};
constexpr std::array<std::string_view, 8> kModalities = {"Visual", "Audio",  "Pointer",   "Keyboard",
                                                         "Ipc",    "Config", "UiControl", "Custom"};
}  // namespace

void read_value(serial::Source& s, ChannelDirection& v) {
  const std::string name = s.enum_variant("string or map");
  std::size_t i = 0;
  while (i < kDirections.size() && kDirections[i] != name) ++i;
  // An index equal to the table size means that no name matched; it must not reach the cast below.
  if (i == kDirections.size()) s.fail_unknown_variant(name, serial::one_of({kDirections[0], kDirections[1]}));
  s.enum_unit();
  v = static_cast<ChannelDirection>(i);
}

void write_value(serial::Sink& s, ChannelDirection v) { s.unit_variant(kDirections[static_cast<std::size_t>(v)]); }

void read_value(serial::Source& s, ChannelModality& v) {
  const std::string name = s.enum_variant("string or map");
  std::size_t i = 0;
  while (i < kModalities.size() && kModalities[i] != name) ++i;
  if (i == kModalities.size()) {
    s.fail_unknown_variant(name, serial::one_of({kModalities[0], kModalities[1], kModalities[2], kModalities[3],
                                                 kModalities[4], kModalities[5], kModalities[6], kModalities[7]}));
  }
  const auto kind = static_cast<ChannelModality::Kind>(i);
  // Custom is the one kind that carries a text; the others must come as a bare name, which
  // enum_unit() completes.
  if (kind != ChannelModality::Kind::Custom) {
    s.enum_unit();
    v = ChannelModality(kind);
    return;
  }
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "newtype variant");
  // The text has to be read before enum_end() closes the variant around it.
  std::string text = s.string("a string");
  s.enum_end();
  v = ChannelModality::custom(std::move(text));
}

void write_value(serial::Sink& s, const ChannelModality& v) {
  // The early return keeps plain kinds away from custom_text(), which is read for Custom alone.
  if (v.kind() != ChannelModality::Kind::Custom) return s.unit_variant(kModalities[static_cast<std::size_t>(v.kind())]);
  s.variant_begin("Custom");
  s.string(v.custom_text());
  s.variant_end();
}

void read_value(serial::Source& s, ChannelSnapshot& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ChannelSnapshot& v) { serial::write_record(s, v); }

}  // namespace orvane::core
