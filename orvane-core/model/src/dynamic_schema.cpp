/*
 * Moves loosely typed documents between text, a tree of `DynamicValue` and nlohmann's json, with
 * an optional version kept beside the fields. Reading runs from `from_json_file` to
 * `from_json_str` to the `DynamicData` reader, which gives the key "version" its own reader and
 * turns the other entries into values by way of a buffered `Content`. Writing walks the same tree
 * into a sink and re-indents the resulting text. Numbers of every kind are held as double, so
 * integers beyond 2^53 may be rounded. The `DynamicData` loaders throw `OrvaneError`, while the
 * `read_value` functions report through their source.
 */
#include "orvane/core/model/dynamic_schema.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/json_pretty.hpp"
#include "orvane/core/base/text_file.hpp"

namespace orvane::core::serial {
// The keys of the object form of a version; `read_version_input` reaches this record through a
// `ContentSource`.
template <> struct Record<SchemaVersion> {
  static constexpr std::string_view name = "SchemaVersion";
  static constexpr auto fields = std::make_tuple(field("major", &SchemaVersion::major),
                                                 field("minor", &SchemaVersion::minor),
                                                 field("patch", &SchemaVersion::patch));
};
}  // namespace orvane::core::serial

namespace orvane::core {

using serial::Content;

// ---- SchemaVersion ----

namespace {
// An optional "+" and decimal digits within 32 bits; the fault's text otherwise.
const char* parse_u32(std::string_view piece, std::uint32_t& out) {
  if (piece.empty()) return "cannot parse integer from empty string";
  // A lone "+" is reported as a bad digit, not as empty text. "+7" gives 7, while "+-7" and "-7"
  // fail in the digit loop.
  if (piece.front() == '+') {
    piece.remove_prefix(1);
    if (piece.empty()) return "invalid digit found in string";
  }
  // 64 bits leave room for one step past the limit: `v` is at most 4294967295 before a digit is
  // added, so the product cannot wrap. "4294967296" is refused at its last digit. `out` is written
  // only on success.
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return "number too large to fit in target type";
  }
  out = static_cast<std::uint32_t>(v);
  return nullptr;
}
}  // namespace

SchemaVersion SchemaVersion::parse(std::string_view text) {
  std::string_view pieces[3];
  std::size_t count = 0, start = 0;
  // `i` runs up to `text.size()` itself, so the end of the text closes the last piece just as a
  // dot does. "1.2.3" is cut at 1, 3 and 5.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    if (count == 3) throw OrvaneError::invalid_version(std::string(text));
    pieces[count++] = text.substr(start, i - start);
    start = i + 1;
  }
  // Reached with too few pieces; empty text counts as one empty piece. "1..3" passes here with
  // three and fails below as an invalid minor version.
  if (count != 3) throw OrvaneError::invalid_version(std::string(text));
  SchemaVersion v;
  std::uint32_t* targets[3] = {&v.major, &v.minor, &v.patch};
  static constexpr const char* kNames[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    if (const char* fault = parse_u32(pieces[i], *targets[i])) {
      throw OrvaneError::invalid_version(fmt::format("Invalid {} version: {}", kNames[i], fault));
    }
  }
  return v;
}

std::string SchemaVersion::to_string() const { return fmt::format("{}.{}.{}", major, minor, patch); }

void read_value(serial::Source& s, SchemaVersion& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SchemaVersion& v) { serial::write_record(s, v); }

// ---- DynamicValue ----

namespace {
// Takes strings out of `c` by moving, so the content is spent afterwards. `out` is assigned only
// once a whole value has been built; a false from any depth travels up and leaves the caller's
// value as it was.
bool from_content(Content& c, DynamicValue& out) {
  switch (c.type()) {
    case Content::Type::Null:
    case Content::Type::Unit: out = DynamicValue(); return true;
    case Content::Type::Bool: out = DynamicValue(c.as_bool()); return true;
    // Rounds to the nearest double: 9007199254740993 becomes 9007199254740992.
    case Content::Type::Unsigned: out = DynamicValue(static_cast<double>(c.as_unsigned())); return true;
    case Content::Type::Signed: out = DynamicValue(static_cast<double>(c.as_signed())); return true;
    case Content::Type::Float: out = DynamicValue(c.as_float()); return true;
    case Content::Type::String: out = DynamicValue(std::move(c.as_string())); return true;
    case Content::Type::Seq: {
      DynamicValue::Array arr;
      arr.reserve(c.items().size());
      for (Content& item : c.items()) {
        if (!from_content(item, arr.emplace_back())) return false;
      }
      out = DynamicValue(std::move(arr));
      return true;
    }
    case Content::Type::Map: {
      DynamicValue::Object obj;
      // Keys and values alternate in one flat list, so {"a":1,"b":2} arrives as a, 1, b, 2 and the
      // loop steps by two.
      auto& flat = c.items();
      for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
        // One key that is not text rejects the whole map, since object keys here are strings.
        if (flat[i].type() != Content::Type::String) return false;
        DynamicValue item;
        if (!from_content(flat[i + 1], item)) return false;
        // Of two equal keys the later one stays.
        obj.insert_or_assign(std::move(flat[i].as_string()), std::move(item));
      }
      out = DynamicValue(std::move(obj));
      return true;
    }
    // These two shapes have no counterpart among the dynamic kinds, so the reader fails instead of
    // picking a near match.
    case Content::Type::Char:
    case Content::Type::Some: return false;
  }
  return false;
}
}  // namespace

// The kind is known only from the input, so the value is buffered whole first and then sorted by
// its shape.
void read_value(serial::Source& s, DynamicValue& v) {
  Content c = s.buffer();
  if (!from_content(c, v)) s.fail_untagged("DynamicValue");
}

void write_value(serial::Sink& s, const DynamicValue& v) {
  switch (v.kind()) {
    case DynamicValue::Kind::Null: return s.null();
    case DynamicValue::Kind::Bool: return s.boolean(*v.if_bool());
    case DynamicValue::Kind::Number: return s.f64(*v.if_number());
    case DynamicValue::Kind::String: return s.string(*v.if_string());
    case DynamicValue::Kind::Array:
      s.seq_begin();
      for (const auto& item : *v.if_array()) write_value(s, item);
      return s.seq_end();
    case DynamicValue::Kind::Object:
      s.map_begin();
      for (const auto& [key, item] : *v.if_object()) {
        s.string(key);
        write_value(s, item);
      }
      return s.map_end();
  }
}

DynamicValue DynamicValue::from_json_value(const nlohmann::json& j) {
  using nlohmann::json;
  switch (j.type()) {
    case json::value_t::boolean: return DynamicValue(j.get<bool>());
    // Kept apart from the signed case so that values above the signed 64-bit maximum are not read
    // as negative.
    case json::value_t::number_unsigned: return DynamicValue(static_cast<double>(j.get<std::uint64_t>()));
    case json::value_t::number_integer: return DynamicValue(static_cast<double>(j.get<std::int64_t>()));
    case json::value_t::number_float: return DynamicValue(j.get<double>());
    case json::value_t::string: return DynamicValue(j.get<std::string>());
    case json::value_t::array: {
      Array arr;
      arr.reserve(j.size());
      for (const auto& item : j) arr.push_back(from_json_value(item));
      return DynamicValue(std::move(arr));
    }
    case json::value_t::object: {
      Object obj;
      // A json object holds each key once, so `emplace` has no earlier entry to meet.
      for (auto it = j.begin(); it != j.end(); ++it) obj.emplace(it.key(), from_json_value(it.value()));
      return DynamicValue(std::move(obj));
    }
    default: return DynamicValue();  // null, discarded, binary
  }
}

nlohmann::json DynamicValue::to_json_value() const {
  using nlohmann::json;
  switch (kind()) {
    case Kind::Null: return json(nullptr);
    case Kind::Bool: return json(*if_bool());
    case Kind::Number: {
      // The text writer's rule: a number that JSON cannot hold is null.
      const double n = *if_number();
      // Whole numbers leave as floating-point json too, so an integer taken in by
      // `from_json_value` does not regain its integer type. NaN and the infinities come back as
      // Null on a round trip.
      return std::isfinite(n) ? json(n) : json(nullptr);
    }
    case Kind::String: return json(*if_string());
    case Kind::Array: {
      json arr = json::array();
      for (const auto& item : *if_array()) arr.push_back(item.to_json_value());
      return arr;
    }
    case Kind::Object: {
      json obj = json::object();
      for (const auto& [key, item] : *if_object()) obj[key] = item.to_json_value();
      return obj;
    }
  }
  return json(nullptr);
}

// This pair is what nlohmann's json finds by argument-dependent lookup, which makes `json(v)` and
// `j.get<DynamicValue>()` work.
void to_json(nlohmann::json& j, const DynamicValue& v) { j = v.to_json_value(); }
void from_json(const nlohmann::json& j, DynamicValue& v) { v = DynamicValue::from_json_value(j); }

// ---- DynamicData ----

namespace {
// "version": absent or null, a version text, or an object of the three numbers.
std::optional<SchemaVersion> read_version_input(serial::Source& s) {
  if (!s.option_begin()) return std::nullopt;
  // Buffered because the text form and the object form can only be told apart after the value has
  // been taken from the source.
  Content c = s.buffer();
  s.option_end();
  if (c.type() == Content::Type::String) {
    try {
      return SchemaVersion::parse(c.as_string());
    } catch (const OrvaneError& e) {
      // A malformed version text keeps the reason given by `parse`; a malformed object gets only
      // the general failure at the end.
      s.fail(e.what());
    }
  }
  if (c.type() == Content::Type::Map) {
    try {
      serial::ContentSource cs(c);
      SchemaVersion v;
      read_value(cs, v);
      return v;
    } catch (const serial::ReadError&) {
      // falls through to the untagged failure, as every other shape does
    }
  }
  s.fail_untagged("VersionInput");
}
}  // namespace

void read_value(serial::Source& s, DynamicData& v) {
  s.map_begin("struct DynamicData");
  // Clears what an earlier read left behind, so the result holds this input alone. A failure later
  // on leaves `v` partly filled.
  v.version.reset();
  v.fields.clear();
  bool have_version = false;
  while (s.map_next()) {
    std::string key = s.string("a string");
    if (key == "version") {
      // The flag is needed because "version": null leaves `v.version` empty, and a second
      // "version" after it must still be refused.
      if (have_version) s.fail_duplicate_field("version");
      have_version = true;
      v.version = read_version_input(s);
      continue;
    }
    DynamicValue value;
    read_value(s, value);
    v.fields.insert_or_assign(std::move(key), std::move(value));  // the later of two equal keys wins
  }
}

void write_value(serial::Sink& s, const DynamicData& v) {
  s.map_begin();
  // Without a version the key is left out, not written as null; the fields follow in the same
  // object, with no nesting.
  if (v.version) {
    s.string("version");
    write_value(s, *v.version);
  }
  for (const auto& [key, value] : v.fields) {
    s.string(key);
    write_value(s, value);
  }
  s.map_end();
}

DynamicData DynamicData::with_version(SchemaVersion v) {
  DynamicData d;
  d.version = v;
  return d;
}

DynamicData DynamicData::from_json_str(std::string_view text) {
  try {
    return serial::read_json<DynamicData>(text);
  } catch (const serial::ReadError& e) {
    throw OrvaneError::json(fmt::format("Failed to parse dynamic data from JSON: {}", e.what()));
  }
}

// An unreadable file and malformed text both throw the json kind of `OrvaneError`; only the read
// failure names the path.
DynamicData DynamicData::from_json_file(const std::filesystem::path& path) {
  std::string text;
  detail::TextFileError error;
  if (!detail::read_text_file(path, text, error, detail::kConfigFileCap)) {
    throw OrvaneError::json(fmt::format("Failed to read file {}: {}", path.string(), error.text));
  }
  return from_json_str(text);
}

std::string DynamicData::to_json_string() const {
  // Writing cannot fail: every value has a JSON form and every key is text.
  return detail::pretty_json(serial::write_json(*this));
}

// Null when the key is missing. The pointer aims into `fields`, so it must not be used after that
// entry or this object is gone.
const DynamicValue* DynamicData::get(std::string_view key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? nullptr : &it->second;
}

void DynamicData::set(std::string key, DynamicValue value) { fields.insert_or_assign(std::move(key), std::move(value)); }

// The other side wins on equal keys, and this object's version stays. {a:1, b:2} merged with {b:3}
// gives {a:1, b:3}.
void DynamicData::merge(const DynamicData& other) {
  for (const auto& [key, value] : other.fields) fields.insert_or_assign(key, value);
}

// No conversion between kinds: the text "5" gives none, just as a missing key does. Callers who
// must tell the two apart need `get`.
std::optional<double> DynamicData::get_f64(std::string_view key) const {
  const DynamicValue* v = get(key);
  if (v == nullptr || v->if_number() == nullptr) return std::nullopt;
  return *v->if_number();
}

// The view points at the stored string; copy it before replacing or removing that entry.
std::optional<std::string_view> DynamicData::get_str(std::string_view key) const {
  const DynamicValue* v = get(key);
  if (v == nullptr || v->if_string() == nullptr) return std::nullopt;
  return std::string_view(*v->if_string());
}

std::optional<bool> DynamicData::get_bool(std::string_view key) const {
  const DynamicValue* v = get(key);
  if (v == nullptr || v->if_bool() == nullptr) return std::nullopt;
  return *v->if_bool();
}

}  // namespace orvane::core
