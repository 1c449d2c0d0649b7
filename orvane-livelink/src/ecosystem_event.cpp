/*
 * Reads one JSON payload into a typed event, or none. parse_sse_data buffers the payload as a
 * Content tree, finds the kind from its tag and collects one pointer per field, from either the
 * object or the array form; build then checks presence and types for both forms and makes the
 * event. The kind is an index shared by the three tables, the cases in build and the alternatives
 * of EcosystemEvent, so all of them must keep the same order.
 */
#include "orvane/livelink/ecosystem_event.hpp"

#include <array>
#include <cstddef>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::livelink {

namespace {

using core::serial::Content;

// event_type indexes this with the variant's own index, so a kind inserted here but not at the
// same place in EcosystemEvent would give wrong tags.
constexpr std::array<std::string_view, 5> kTags = {"VeltanDiscovered", "HealthChanged", "TopologyChanged",
                                                   "FamilyJoined", "TrustUpdated"};

// The field names of each kind, in declaration order.
constexpr std::array<std::array<std::string_view, 3>, 5> kFields = {{
    {"veltan_id", "name", "capabilities"},
    {"veltan_id", "previous", "current"},
    {"veltan_id", "change", ""},
    {"veltan_id", "family", ""},
    {"from", "to", "trust_level"},
}};
// Leaves out the "" padding in kFields, so a payload member with an empty name is never taken for
// a field.
constexpr std::array<std::size_t, 5> kFieldCount = {3, 3, 2, 2, 3};

bool is_string(const Content* c) { return c && c->type() == Content::Type::String; }
// Whole numbers count too, so a trust_level of 1 is accepted and becomes 1.0.
bool is_number(const Content* c) {
  return c && (c->type() == Content::Type::Unsigned || c->type() == Content::Type::Signed ||
               c->type() == Content::Type::Float);
}
double number_of(const Content& c) {
  switch (c.type()) {
    case Content::Type::Unsigned: return static_cast<double>(c.as_unsigned());
    case Content::Type::Signed: return static_cast<double>(c.as_signed());
    default: return c.as_float();
  }
}

// A null entry in `f` means the field was not in the payload. All fields are checked before any is
// read, which is what lets `text` and the switch dereference without further tests.
std::optional<EcosystemEvent> build(std::size_t kind, const std::array<const Content*, 3>& f) {
  auto text = [&](std::size_t i) { return f[i]->as_string(); };
  for (std::size_t i = 0; i < kFieldCount[kind]; ++i) {
    if (!f[i]) return std::nullopt;
    // The two fields that are not strings: the capability list of kind 0 and the trust level of
    // kind 4, both in slot 2.
    const bool want_list = kind == 0 && i == 2;
    const bool want_number = kind == 4 && i == 2;
    if (want_list) {
      if (f[i]->type() != Content::Type::Seq) return std::nullopt;
      for (const auto& item : f[i]->items())
        if (item.type() != Content::Type::String) return std::nullopt;
    } else if (want_number ? !is_number(f[i]) : !is_string(f[i])) {
      return std::nullopt;
    }
  }
  switch (kind) {
    case 0: {
      VeltanDiscovered e{text(0), text(1), {}};
      for (const auto& item : f[2]->items()) e.capabilities.push_back(item.as_string());
      return e;
    }
    case 1: return HealthChanged{text(0), text(1), text(2)};
    case 2: return TopologyChanged{text(0), text(1)};
    case 3: return FamilyJoined{text(0), text(1)};
    default: return TrustUpdated{text(0), text(1), number_of(*f[2])};
  }
}

std::optional<std::size_t> kind_of(const Content& tag) {
  if (tag.type() != Content::Type::String) return std::nullopt;
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (tag.as_string() == kTags[i]) return i;
  return std::nullopt;
}

}  // namespace

std::string_view event_type(const EcosystemEvent& event) noexcept { return kTags[event.index()]; }

std::optional<EcosystemEvent> parse_sse_data(std::string_view payload) {
  Content value;
  try {
    core::serial::JsonTextSource source(payload);
    value = source.buffer();
    source.finish();
  } catch (const core::serial::ReadError&) {
    return std::nullopt;
  }
  // These point into `value`, so build has to copy what it needs before `value` goes out of scope.
  std::array<const Content*, 3> fields{};
  if (value.type() == Content::Type::Map) {
    const Content* tag = nullptr;
    for (std::size_t i = 0; i < value.map_size(); ++i) {
      if (value.key(i).as_string() == "type") {
        // A repeated tag is refused rather than letting the first or last one win.
        if (tag) return std::nullopt;
        tag = &value.value(i);
      }
    }
    if (!tag) return std::nullopt;
    const auto kind = kind_of(*tag);
    if (!kind) return std::nullopt;
    // A second pass is needed because the tag may follow the fields. For
    // {"family":"f","type":"FamilyJoined","veltan_id":"v"} it puts "v" in slot 0 and "f" in slot
    // 1.
    for (std::size_t i = 0; i < value.map_size(); ++i) {
      const auto& key = value.key(i).as_string();
      for (std::size_t f = 0; f < kFieldCount[*kind]; ++f) {
        if (key != kFields[*kind][f]) continue;
        if (fields[f]) return std::nullopt;  // duplicate field
        fields[f] = &value.value(i);
      }
    }
    return build(*kind, fields);
  }
  if (value.type() == Content::Type::Seq) {
    const auto& items = value.items();
    if (items.empty()) return std::nullopt;
    const auto kind = kind_of(items[0]);
    // The array form must have the exact length, where an object may carry extra members:
    // TrustUpdated needs 4 items, the tag and 3 fields. The empty check above keeps the
    // subtraction from wrapping.
    if (!kind || items.size() - 1 != kFieldCount[*kind]) return std::nullopt;
    for (std::size_t f = 0; f < kFieldCount[*kind]; ++f) fields[f] = &items[f + 1];
    return build(*kind, fields);
  }
  return std::nullopt;
}

}  // namespace orvane::livelink
