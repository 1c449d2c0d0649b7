/*
 * Writes UI events, suggestions and suggested actions as debug text and, separately, reads them
 * from JSON. The debug side appends everything to one string through small helpers. On the reading
 * side, a read_value overload finds the alternative by its name, then read_one, read_pair or a
 * record reader fetches the payload, and live-link records go through a JSON tree to their own
 * readers. Both sides share name tables whose order has to match the variants and enums they
 * describe.
 */
#include "orvane/parked/events/ui_event.hpp"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orvane/core/base/number_text.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::ui::events {
namespace serial = core::serial;

namespace {

// variant_name indexes this table with the variant's index and read_value switches on the position
// found here, so all three must agree: position 6, for instance, is VeltanHealthChanged in each. A
// new event needs its name at the same position as its alternative.
constexpr std::array<std::string_view, 15> kEventNames = {
    "DeviceDiscovered", "DeviceRemoved",      "DeviceStatusChanged", "DeviceUsageChanged", "VeltanDiscovered",
    "VeltanRemoved",    "VeltanHealthChanged", "VeltanLoadChanged",   "DeviceAssigned",     "DeviceUnassigned",
    "NicheDeployed",    "NicheRemoved",        "AISuggestion",        "SuggestionAccepted", "SuggestionRejected"};
constexpr std::array<std::string_view, 4> kActionNames = {"AssignDevice", "UnassignDevice", "DeployNiche",
                                                          "RemoveNiche"};
constexpr std::array<std::string_view, 4> kSuggestionTypeNames = {"DeviceAssignment", "NicheOptimization",
                                                                  "ResourceRebalancing", "HealthWarning"};
// In this table and the next, a position is cast directly to the live link's enum, so "Busy" at
// position 2 becomes the DeviceStatus whose value is 2. Reordering the names would change what is
// read without any error.
constexpr std::array<std::string_view, 4> kStatusNames = {"Online", "Offline", "Busy", "Error"};
constexpr std::array<std::string_view, 4> kHealthNames = {"Healthy", "Degraded", "Offline", "Unknown"};

// ---- debug forms ----

void quoted(std::string& out, std::string_view s) {
  out += '"';
  // Going through unsigned char matters: where char is signed, bytes from 0x80 up would be
  // negative, pass the test below for control characters and break UTF-8 text. As unsigned values
  // they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void number(std::string& out, double v) { core::append_f64(out, v); }

void string_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    quoted(out, items[i]);
  }
  out += ']';
}

// A free JSON value as its tree: Null, Bool(true), Number(1), String("x"), Array [...], Object {...}.
void json_debug(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "Null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    // Unsigned and signed integers are fetched by separate types, because a value above the signed
    // 64-bit maximum, such as 18446744073709551615, would not survive the signed route.
    case nlohmann::json::value_t::number_unsigned: out += "Number(" + std::to_string(v.get<std::uint64_t>()) + ")"; break;
    case nlohmann::json::value_t::number_integer: out += "Number(" + std::to_string(v.get<std::int64_t>()) + ")"; break;
    case nlohmann::json::value_t::number_float:
      out += "Number(";
      number(out, v.get<double>());
      out += ')';
      break;
    case nlohmann::json::value_t::string:
      out += "String(";
      quoted(out, v.get_ref<const std::string&>());
      out += ')';
      break;
    case nlohmann::json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        json_debug(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += "Object {";
      bool first = true;
      // nlohmann's default object is an ordered map, so keys come out sorted rather than in the
      // order of the input, and equal objects give equal text.
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        quoted(out, k);
        out += ": ";
        json_debug(out, e);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary: out += "Null"; break;
  }
}

void action_debug(std::string& out, const SuggestedAction& a) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Both device actions have the same two fields and share this branch; only the opening
        // name differs. The closing brace is appended once, after the whole chain.
        if constexpr (std::is_same_v<T, AssignDevice> || std::is_same_v<T, UnassignDevice>) {
          out += std::is_same_v<T, AssignDevice> ? "AssignDevice { device_id: " : "UnassignDevice { device_id: ";
          quoted(out, v.device_id);
          out += ", veltan_id: ";
          quoted(out, v.veltan_id);
        } else if constexpr (std::is_same_v<T, DeployNiche>) {
          out += "DeployNiche { template_id: ";
          quoted(out, v.template_id);
        } else {
          out += "RemoveNiche { niche_id: ";
          quoted(out, v.niche_id);
        }
        out += " }";
      },
      a);
}

void suggestion_debug(std::string& out, const Suggestion& s) {
  out += "Suggestion { id: ";
  quoted(out, s.id);
  out += ", suggestion_type: ";
  // The type is written as a bare name, without the quotes that the text fields around it get.
  out += to_string(s.suggestion_type);
  out += ", confidence: ";
  number(out, s.confidence);
  out += ", reasoning: ";
  quoted(out, s.reasoning);
  out += ", actions: [";
  for (std::size_t i = 0; i < s.actions.size(); ++i) {
    if (i) out += ", ";
    action_debug(out, s.actions[i]);
  }
  out += "] }";
}

// ---- readers ----

// The text reader keeps track of one open union only: a union whose payload holds another is
// read from a buffered copy, whose reader keeps a stack (as the tree reader does).
template <class F> void with_union_source(serial::Source& s, F&& read) {
  // A source that is not the text reader is used as it is, so a union met inside an already
  // buffered copy is not buffered a second time.
  if (dynamic_cast<serial::JsonTextSource*>(&s) == nullptr) return read(s);
  const serial::Content content = s.buffer();
  serial::ContentSource source(content);
  read(source);
}

template <std::size_t N>
std::size_t variant_index(serial::Source& s, const std::array<std::string_view, N>& names, std::string_view expected) {
  // The match is exact, including case, and the position found is the caller's case number or enum
  // value. An unknown name ends in fail_unknown_variant, which must not return, since nothing
  // after it supplies a result.
  const std::string name = s.enum_variant(expected);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  s.fail_unknown_variant(name, serial::one_of(names));
}

template <class E, std::size_t N>
E plain_enum(serial::Source& s, const std::array<std::string_view, N>& names, std::string_view expected) {
  const std::size_t i = variant_index(s, names, expected);
  // Follows the name for variants that carry no data; payload below is the counterpart for those
  // that do.
  s.enum_unit();
  return static_cast<E>(i);
}

// These overloads let read_one and read_pair choose a reader from the type of the field alone. A
// payload of a new type needs an overload here before an event can carry it.
void read_item(serial::Source& s, std::string& v) { v = s.string("a string"); }
void read_item(serial::Source& s, double& v) { v = s.number("f64"); }
void read_item(serial::Source& s, livelink::DeviceStatus& v) {
  v = plain_enum<livelink::DeviceStatus>(s, kStatusNames, "enum DeviceStatus");
}
void read_item(serial::Source& s, livelink::Health& v) { v = plain_enum<livelink::Health>(s, kHealthNames, "enum Health"); }

// The live link's records are read from their JSON trees by the live link itself.
template <class R> void read_linked(serial::Source& s, R& out, R (*read)(const nlohmann::json&)) {
  nlohmann::json tree;
  serial::read_json_value(s, tree);
  try {
    out = read(tree);
  } catch (const std::invalid_argument& e) {
    s.fail(e.what());
  }
}
void read_item(serial::Source& s, livelink::Device& v) { read_linked(s, v, &livelink::read_device); }
void read_item(serial::Source& s, livelink::Veltan& v) { read_linked(s, v, &livelink::read_veltan); }
void read_item(serial::Source& s, livelink::NicheTemplate& v) { read_linked(s, v, &livelink::read_niche_template); }
void read_item(serial::Source& s, Suggestion& v) { read_value(s, v); }

// Runs after variant_index has consumed the name. A variant given as a bare name is rejected here,
// with form naming the shape that was expected; body must then consume the whole payload before
// enum_end closes the variant.
template <class F> void payload(serial::Source& s, std::string_view form, F&& body) {
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", form);
  body();
  s.enum_end();
}

// Reads a payload that is a sequence of exactly two elements, in the order a, b. For
// DeviceAssigned, the array ["d1", "v1"] sets device_id to d1 and veltan_id to v1. An empty array
// fails with length 0 and a single element with length 1, both against the text "with 2 elements";
// seq_end_fixed then closes the sequence against the expected count of 2.
template <class A, class B>
void read_pair(serial::Source& s, std::string_view name, A& a, B& b) {
  const std::string expected = "tuple variant UIEvent::" + std::string(name);
  const std::string with_len = expected + " with 2 elements";
  payload(s, "tuple variant", [&] {
    s.seq_begin(expected);
    if (!s.seq_next()) s.fail_invalid_length(0, with_len);
    read_item(s, a);
    if (!s.seq_next()) s.fail_invalid_length(1, with_len);
    read_item(s, b);
    s.seq_end_fixed(2, with_len);
  });
}

// Here the value itself is the payload, with no array around it, unlike in read_pair.
template <class T> void read_one(serial::Source& s, T& v) {
  payload(s, "newtype variant", [&] { read_item(s, v); });
}

// Needs a default-constructible T, which read_value then fills. If reading throws, the partly
// filled value is dropped and the caller receives nothing.
template <class T> T read_text(std::string_view text) {
  T value{};
  serial::detail::with_json_source(text, [&](serial::Source& s) { read_value(s, value); });
  return value;
}

}  // namespace
}  // namespace orvane::ui::events

namespace orvane::core::serial {
namespace ev = orvane::ui::events;
// A Record specialisation has to stand in the template's own namespace, which is why the events
// namespace is closed around this block. It must also come before the read_record calls further
// down, which would otherwise use the general template. The alias R lets each field list write
// &R::id without repeating the type.
#define ORVANE_EVENTS_RECORD(T, NAME, ...)                        \
  template <> struct Record<T> {                                 \
    using R = T;                                                 \
    static constexpr std::string_view name = NAME;               \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
ORVANE_EVENTS_RECORD(ev::Suggestion, "Suggestion", field("id", &R::id), field("suggestion_type", &R::suggestion_type),
                     field("confidence", &R::confidence), field("reasoning", &R::reasoning),
                     field("actions", &R::actions));
ORVANE_EVENTS_RECORD(ev::AssignDevice, "variant SuggestedAction::AssignDevice", field("device_id", &R::device_id),
                     field("veltan_id", &R::veltan_id));
ORVANE_EVENTS_RECORD(ev::UnassignDevice, "variant SuggestedAction::UnassignDevice", field("device_id", &R::device_id),
                     field("veltan_id", &R::veltan_id));
ORVANE_EVENTS_RECORD(ev::DeployNiche, "variant SuggestedAction::DeployNiche", field("template_id", &R::template_id));
ORVANE_EVENTS_RECORD(ev::RemoveNiche, "variant SuggestedAction::RemoveNiche", field("niche_id", &R::niche_id));
#undef ORVANE_EVENTS_RECORD
}  // namespace orvane::core::serial

namespace orvane::ui::events {

// The returned views point at string literals, so they stay valid after the event is gone.
std::string_view variant_name(const UIEvent& e) noexcept { return kEventNames[e.index()]; }
std::string_view to_string(SuggestionType t) noexcept { return kSuggestionTypeNames[static_cast<std::size_t>(t)]; }

std::string debug_string(const livelink::Device& d) {
  std::string out = "Device { id: ";
  quoted(out, d.id);
  out += ", name: ";
  quoted(out, d.name);
  out += ", device_type: ";
  out += livelink::to_string(d.device_type);
  out += ", status: ";
  out += livelink::to_string(d.status);
  out += ", resource_usage: ";
  number(out, d.resource_usage);
  out += ", assigned_to: ";
  // No assignment prints None and an assignment to v1 prints Some("v1"), so a missing id and an
  // empty one can be told apart.
  if (d.assigned_to) {
    out += "Some(";
    quoted(out, *d.assigned_to);
    out += ')';
  } else {
    out += "None";
  }
  out += ", metadata: ";
  json_debug(out, d.metadata);
  out += " }";
  return out;
}

std::string debug_string(const livelink::Veltan& v) {
  std::string out = "Veltan { id: ";
  quoted(out, v.id);
  out += ", name: ";
  quoted(out, v.name);
  out += ", capabilities: ";
  string_list(out, v.capabilities);
  out += ", health: ";
  out += livelink::to_string(v.health);
  out += ", load: ";
  number(out, v.load);
  out += ", assigned_devices: ";
  string_list(out, v.assigned_devices);
  out += ", metadata: ";
  json_debug(out, v.metadata);
  out += " }";
  return out;
}

std::string debug_string(const livelink::NicheTemplate& t) {
  std::string out = "NicheTemplate { id: ";
  quoted(out, t.id);
  out += ", name: ";
  quoted(out, t.name);
  out += ", description: ";
  quoted(out, t.description);
  out += ", required_veltans: ";
  string_list(out, t.required_veltans);
  out += ", optional_veltans: ";
  string_list(out, t.optional_veltans);
  out += ", metadata: ";
  json_debug(out, t.metadata);
  out += " }";
  return out;
}

std::string debug_string(const Suggestion& s) {
  std::string out;
  suggestion_debug(out, s);
  return out;
}

std::string debug_string(const SuggestedAction& a) {
  std::string out;
  action_debug(out, a);
  return out;
}

std::string debug_string(const UIEvent& e) {
  // The text is the event's name followed by its payload in parentheses: a DeviceRemoved for d1
  // becomes DeviceRemoved("d1"), and a DeviceAssigned of d1 to v1 becomes DeviceAssigned("d1",
  // "v1").
  std::string out(variant_name(e));
  out += '(';
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Quotes the id and leaves the second half to a callback, because that half may be a bare
        // enum name, a number, a quoted id or a whole template.
        auto pair_with = [&](std::string_view first, auto&& second) {
          quoted(out, first);
          out += ", ";
          second();
        };
        // The final else of this chain serves AISuggestion. A new alternative without a branch of
        // its own fails to compile there, unless it happens to have a suitable member called
        // suggestion.
        if constexpr (std::is_same_v<T, DeviceDiscovered>) out += debug_string(v.device);
        else if constexpr (std::is_same_v<T, VeltanDiscovered>) out += debug_string(v.veltan);
        else if constexpr (std::is_same_v<T, DeviceRemoved>) quoted(out, v.device_id);
        else if constexpr (std::is_same_v<T, VeltanRemoved>) quoted(out, v.veltan_id);
        else if constexpr (std::is_same_v<T, NicheRemoved>) quoted(out, v.niche_id);
        else if constexpr (std::is_same_v<T, SuggestionAccepted> || std::is_same_v<T, SuggestionRejected>)
          quoted(out, v.suggestion_id);
        else if constexpr (std::is_same_v<T, DeviceStatusChanged>)
          pair_with(v.device_id, [&] { out += livelink::to_string(v.status); });
        else if constexpr (std::is_same_v<T, DeviceUsageChanged>) pair_with(v.device_id, [&] { number(out, v.usage); });
        else if constexpr (std::is_same_v<T, VeltanHealthChanged>)
          pair_with(v.veltan_id, [&] { out += livelink::to_string(v.health); });
        else if constexpr (std::is_same_v<T, VeltanLoadChanged>) pair_with(v.veltan_id, [&] { number(out, v.load); });
        else if constexpr (std::is_same_v<T, DeviceAssigned> || std::is_same_v<T, DeviceUnassigned>)
          pair_with(v.device_id, [&] { quoted(out, v.veltan_id); });
        else if constexpr (std::is_same_v<T, NicheDeployed>)
          pair_with(v.niche_id, [&] { out += debug_string(v.niche_template); });
        else suggestion_debug(out, v.suggestion);
      },
      e);
  out += ')';
  return out;
}

void read_value(serial::Source& source, UIEvent& out) {
  // Events need the buffered copy because some payloads hold further unions: DeviceStatusChanged
  // carries a status enum, and AISuggestion carries a suggestion with its type and actions.
  with_union_source(source, [&](serial::Source& s) {
    // The default can only be position 14, SuggestionRejected, since variant_index returns nothing
    // beyond the table. Each case fills a local event and moves it into out as its last step, so a
    // read that throws part-way leaves out as it was.
    switch (variant_index(s, kEventNames, "enum UIEvent")) {
      case 0: { DeviceDiscovered v; read_one(s, v.device); out = std::move(v); break; }
      case 1: { DeviceRemoved v; read_one(s, v.device_id); out = std::move(v); break; }
      case 2: { DeviceStatusChanged v; read_pair(s, kEventNames[2], v.device_id, v.status); out = std::move(v); break; }
      case 3: { DeviceUsageChanged v; read_pair(s, kEventNames[3], v.device_id, v.usage); out = std::move(v); break; }
      case 4: { VeltanDiscovered v; read_one(s, v.veltan); out = std::move(v); break; }
      case 5: { VeltanRemoved v; read_one(s, v.veltan_id); out = std::move(v); break; }
      case 6: { VeltanHealthChanged v; read_pair(s, kEventNames[6], v.veltan_id, v.health); out = std::move(v); break; }
      case 7: { VeltanLoadChanged v; read_pair(s, kEventNames[7], v.veltan_id, v.load); out = std::move(v); break; }
      case 8: { DeviceAssigned v; read_pair(s, kEventNames[8], v.device_id, v.veltan_id); out = std::move(v); break; }
      case 9: { DeviceUnassigned v; read_pair(s, kEventNames[9], v.device_id, v.veltan_id); out = std::move(v); break; }
      case 10: { NicheDeployed v; read_pair(s, kEventNames[10], v.niche_id, v.niche_template); out = std::move(v); break; }
      case 11: { NicheRemoved v; read_one(s, v.niche_id); out = std::move(v); break; }
      case 12: { AISuggestion v; read_one(s, v.suggestion); out = std::move(v); break; }
      case 13: { SuggestionAccepted v; read_one(s, v.suggestion_id); out = std::move(v); break; }
      default: { SuggestionRejected v; read_one(s, v.suggestion_id); out = std::move(v); break; }
    }
  });
}

void read_value(serial::Source& s, Suggestion& v) { serial::read_record(s, v); }

void read_value(serial::Source& source, SuggestedAction& out) {
  with_union_source(source, [&](serial::Source& s) {
    // The empty struct passed in selects which record is read and also receives the fields. It is
    // moved into out only once payload has closed the variant.
    auto one = [&](auto v) {
      payload(s, "struct variant", [&] { serial::read_record(s, v); });
      out = std::move(v);
    };
    switch (variant_index(s, kActionNames, "enum SuggestedAction")) {
      case 0: one(AssignDevice{}); break;
      case 1: one(UnassignDevice{}); break;
      case 2: one(DeployNiche{}); break;
      default: one(RemoveNiche{}); break;
    }
  });
}

void read_value(serial::Source& s, SuggestionType& v) {
  v = plain_enum<SuggestionType>(s, kSuggestionTypeNames, "enum SuggestionType");
}

// The template argument alone decides which read_value does the work: this one expects an event
// name around the data, while the two below take a suggestion or an action by itself.
UIEvent read_ui_event(std::string_view json_text) { return read_text<UIEvent>(json_text); }
Suggestion read_suggestion(std::string_view json_text) { return read_text<Suggestion>(json_text); }
SuggestedAction read_suggested_action(std::string_view json_text) { return read_text<SuggestedAction>(json_text); }

}  // namespace orvane::ui::events
