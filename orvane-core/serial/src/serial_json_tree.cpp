/*
 * Reads typed values out of an in-memory JSON tree and builds such a tree from typed writes, with
 * a Content form as a bridge. The source walks a borrowed document with a stack of iterators: a
 * begin call takes a container and pushes a frame, and the matching end or a false "next" pops it.
 * The sink mirrors this with owned, half-built containers that are moved into their parent when
 * closed. In both, the top frame decides whether the next call deals with a key or a value, so
 * calls must nest properly.
 */
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::core::serial {

using nlohmann::json;

namespace {
// Gives error messages the "found" side: scalars go in with their value, containers only by kind,
// so a large subtree never ends up in a message.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return unexpected_bool(v.get<bool>());
    case json::value_t::number_unsigned: return unexpected_unsigned(v.get<std::uint64_t>());
    case json::value_t::number_integer: return unexpected_signed(v.get<std::int64_t>());
    case json::value_t::number_float: return unexpected_float(v.get<double>());
    case json::value_t::string: return unexpected_string(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}
}  // namespace

struct JsonTreeSource::Frame {
  // Borrowed from the document, like the iterator, so the document must outlive the source and
  // stay unchanged while it is read.
  const json* container;
  json::const_iterator it;
  // False for arrays, and also for the one-entry object of an enum, whose key enum_variant has
  // already handed out.
  bool object;
  bool key_pending;  // object: the key of `it` is read next
};

struct JsonTreeSink::Frame {
  json value;
  bool object;
  bool map;       // keys come as values (a map), not through field()
  bool key_next;  // map: the next put is a key
  std::string key;
};

JsonTreeSource::JsonTreeSource(const json& root) : root_(&root) {}
JsonTreeSource::~JsonTreeSource() = default;

JsonTreeSink::JsonTreeSink() : root_(std::make_unique<json>()) {}
JsonTreeSink::~JsonTreeSink() = default;
json JsonTreeSink::take() { return std::move(*root_); }

void JsonTreeSource::fail(std::string message) { throw ReadError(std::move(message), false); }

void JsonTreeSource::invalid_type(const json& v, std::string_view expected) { fail_invalid_type(describe(v), expected); }

// Looks without advancing. The null end_marker stands in where no value can be read; peek handles
// those cases before it calls here.
const json& JsonTreeSource::current() {
  static const json end_marker;
  if (stack_.empty()) return *root_;
  Frame& f = stack_.back();
  if (f.it == f.container->cend()) return end_marker;
  return f.object && f.key_pending ? end_marker : *f.it;
}

// Advances the frame before the value is used, so a container's parent already stands on its next
// entry when the child frame is popped. The reference points into the document, not the stack, and
// so survives later pushes.
const json& JsonTreeSource::take() {
  if (stack_.empty()) {
    root_taken_ = true;
    return *root_;
  }
  Frame& f = stack_.back();
  const json& v = *f.it;
  ++f.it;
  // With the value consumed, the entry now under the iterator starts with its key again.
  if (f.object) f.key_pending = true;
  return v;
}

Kind JsonTreeSource::peek() {
  if (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.it == f.container->cend()) return Kind::End;
    if (f.object && f.key_pending) return Kind::String;
  } else if (root_taken_) {
    return Kind::End;
  }
  const json& v = current();
  switch (v.type()) {
    case json::value_t::null: return Kind::Null;
    case json::value_t::boolean: return Kind::Bool;
    case json::value_t::number_unsigned: return Kind::Unsigned;
    // A non-negative number stored as signed is reported as Unsigned, so 5 looks the same
    // whichever way the tree holds it.
    case json::value_t::number_integer: return v.get<std::int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
    case json::value_t::number_float: return Kind::Float;
    case json::value_t::string: return Kind::String;
    case json::value_t::array: return Kind::Seq;
    case json::value_t::object: return Kind::Map;
    default: return Kind::End;
  }
}

bool JsonTreeSource::boolean(std::string_view expected) {
  const json& v = take();
  if (!v.is_boolean()) invalid_type(v, expected);
  return v.get<bool>();
}

std::uint64_t JsonTreeSource::unsigned_int(std::string_view expected, std::uint64_t max) {
  // JSON keys are text, so a numeric map key is parsed from it. The whole key must be used up:
  // "12" gives 12, while "12a", "" and "-1" fail. The iterator stays put, leaving the entry's
  // value to be read next.
  if (!stack_.empty() && stack_.back().object && stack_.back().key_pending) {
    Frame& f = stack_.back();
    f.key_pending = false;
    const std::string& key = f.it.key();
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
    if (key.empty() || ec != std::errc() || p != key.data() + key.size()) fail("expected key to be a number in quotes");
    if (v > max) fail_invalid_value(unexpected_unsigned(v), expected);
    return v;
  }
  const json& v = take();
  std::uint64_t out = 0;
  // Must come before the is_number_integer test, which is also true for unsigned numbers;
  // 18446744073709551615 would otherwise be read as a negative number.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) fail_invalid_value(unexpected_signed(i), expected);
    out = static_cast<std::uint64_t>(i);
  } else {
    invalid_type(v, expected);
  }
  if (out > max) fail_invalid_value(unexpected_unsigned(out), expected);
  return out;
}

std::int64_t JsonTreeSource::signed_int(std::string_view expected, std::int64_t min, std::int64_t max) {
  if (!stack_.empty() && stack_.back().object && stack_.back().key_pending) {
    Frame& f = stack_.back();
    f.key_pending = false;
    const std::string& key = f.it.key();
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
    if (key.empty() || ec != std::errc() || p != key.data() + key.size()) fail("expected key to be a number in quotes");
    if (v < min || v > max) fail_invalid_value(unexpected_signed(v), expected);
    return v;
  }
  const json& v = take();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared as unsigned, so values above the int64 range are refused before the cast; this
    // relies on max not being negative.
    if (u > static_cast<std::uint64_t>(max)) fail_invalid_value(unexpected_unsigned(u), expected);
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < min || i > max) fail_invalid_value(unexpected_signed(i), expected);
    return i;
  }
  invalid_type(v, expected);
}

// Integers are accepted and converted, which rounds some above 2^53. With allow_null, null reads
// as NaN, matching the sink, which writes non-finite numbers as null.
double JsonTreeSource::number(std::string_view expected, bool allow_null) {
  const json& v = take();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  if (v.is_null() && allow_null) return std::nan("");
  invalid_type(v, expected);
}

// The view's lifetime depends on its origin: a value's view points into the document, but a key's
// view points into key_scratch_ and lasts only until the next key is read.
std::string_view JsonTreeSource::string_view(std::string_view expected) {
  if (!stack_.empty() && stack_.back().object && stack_.back().key_pending) {
    Frame& f = stack_.back();
    f.key_pending = false;
    key_scratch_ = f.it.key();
    return key_scratch_;
  }
  const json& v = take();
  if (!v.is_string()) invalid_type(v, expected);
  return v.get_ref<const std::string&>();
}

std::string JsonTreeSource::string(std::string_view expected) { return std::string(string_view(expected)); }

char32_t JsonTreeSource::character(std::string_view expected) {
  const std::string s(string_view(expected));
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() == 1) return p[0];
  // A single multi-byte code point.
  if (!s.empty() && p[0] >= 0xC0) {
    const std::size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
    if (len == s.size()) {
      // The shift keeps just the payload bits of the lead byte. For C3 A9, len is 2 and the mask
      // 0x1F, giving 3; then (3 << 6) | 0x29 is 0xE9.
      char32_t cp = p[0] & (0x3F >> (len - 1));
      for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
      return cp;
    }
  }
  fail_invalid_value(unexpected_string(s), "a character");
}

void JsonTreeSource::unit(std::string_view expected) {
  const json& v = take();
  if (!v.is_null()) invalid_type(v, expected);
}

// Null is consumed here, but a present value is left in place for the caller to read next.
bool JsonTreeSource::option_begin() {
  if (peek() == Kind::Null) {
    take();
    return false;
  }
  return true;
}

// Accepts an object, read by name through struct_key, or an array, read by position; the returned
// form tells the caller which protocol to follow.
StructForm JsonTreeSource::struct_begin(std::string_view, std::string_view expected) {
  const json& v = take();
  if (v.is_object()) {
    stack_.push_back(Frame{&v, v.cbegin(), true, true});
    return StructForm::Map;
  }
  if (v.is_array()) {
    stack_.push_back(Frame{&v, v.cbegin(), false, false});
    return StructForm::Seq;
  }
  invalid_type(v, expected);
}

bool JsonTreeSource::struct_key(std::string_view& key) {
  Frame& f = stack_.back();
  // take() sets key_pending again, so finding it still false means the field was ignored. Stepping
  // over it here lets callers drop unknown fields without calling skip().
  if (!f.key_pending) {
    // value of the previous key never read
    ++f.it;
    f.key_pending = true;
  }
  if (f.it == f.container->cend()) {
    stack_.pop_back();
    return false;
  }
  f.key_pending = false;
  key_scratch_ = f.it.key();
  key = key_scratch_;
  return true;
}

void JsonTreeSource::seq_begin(std::string_view expected) {
  const json& v = take();
  if (!v.is_array()) invalid_type(v, expected);
  stack_.push_back(Frame{&v, v.cbegin(), false, false});
}

// Returning false also closes the sequence, so it must not be called again for the same one.
bool JsonTreeSource::seq_next() {
  Frame& f = stack_.back();
  if (f.it == f.container->cend()) {
    stack_.pop_back();
    return false;
  }
  return true;
}

// Closes a sequence of known length without a final seq_next; leftover elements are an error that
// reports the array's full size.
void JsonTreeSource::seq_end_fixed(std::size_t, std::string_view expected) {
  Frame& f = stack_.back();
  if (f.it != f.container->cend()) fail_invalid_length(f.container->size(), expected);
  stack_.pop_back();
}

void JsonTreeSource::map_begin(std::string_view expected) {
  const json& v = take();
  if (!v.is_object()) invalid_type(v, expected);
  stack_.push_back(Frame{&v, v.cbegin(), true, true});
}

// Unlike struct_key, this doesn't step over an unread value: each value must be read or skipped,
// or the same entry comes round again.
bool JsonTreeSource::map_next() {
  Frame& f = stack_.back();
  if (f.it == f.container->cend()) {
    stack_.pop_back();
    return false;
  }
  f.key_pending = true;
  return true;
}

// A variant is either a bare string or an object with one key, as in {"name": payload}. For the
// object, the frame is left standing on the payload.
std::string JsonTreeSource::enum_variant(std::string_view expected) {
  const json& v = take();
  if (v.is_string()) {
    enum_object_ = false;
    return v.get<std::string>();
  }
  if (v.is_object()) {
    if (v.size() != 1) fail_invalid_value("map", "map with a single key");
    enum_object_ = true;
    stack_.push_back(Frame{&v, v.cbegin(), false, false});
    // Remembers the depth of this frame so that enum_end can tell it from frames the payload
    // opens.
    enum_frames_.push_back(stack_.size());
    return v.cbegin().key();
  }
  invalid_type(v, expected);
}

// Reflects the latest enum_variant call, so ask before reading the payload, since a nested enum
// overwrites the flag.
bool JsonTreeSource::enum_has_payload() { return enum_object_; }

void JsonTreeSource::enum_unit() {
  if (!enum_object_) return;
  const json& v = take();
  if (!v.is_null()) invalid_type(v, "unit variant");
  enum_end();
}

void JsonTreeSource::enum_end() {
  enum_object_ = false;
  // Only the innermost enum object, and only once its payload has been read.
  if (enum_frames_.empty() || enum_frames_.back() != stack_.size()) return;
  enum_frames_.pop_back();
  stack_.pop_back();
}

Content JsonTreeSource::buffer() {
  if (!stack_.empty() && stack_.back().object && stack_.back().key_pending) {
    Frame& f = stack_.back();
    f.key_pending = false;
    return Content::string(f.it.key());
  }
  return value_to_content(take());
}

// Passes over one item, key or value, so skipping a whole map entry from its key takes two calls.
void JsonTreeSource::skip() {
  if (!stack_.empty() && stack_.back().object && stack_.back().key_pending) {
    stack_.back().key_pending = false;
    return;
  }
  take();
}

// ---- JsonTreeSink ----

void JsonTreeSink::put(json v) {
  // With no open container the value becomes the whole document, replacing any earlier one.
  if (stack_.empty()) {
    *root_ = std::move(v);
    return;
  }
  Frame& f = stack_.back();
  if (!f.object) {
    f.value.push_back(std::move(v));
    return;
  }
  if (f.key_next) {
    // Map key: text as it is, other scalars as their JSON text.
    f.key = v.is_string() ? v.get<std::string>() : v.dump();
    f.key_next = false;
    return;
  }
  f.value[f.key] = std::move(v);  // the last of two equal keys wins
  // Maps alternate between key and value; struct fields don't, as field() names each value
  // beforehand.
  if (f.map) f.key_next = true;
}

void JsonTreeSink::null() { put(json(nullptr)); }
void JsonTreeSink::boolean(bool v) { put(json(v)); }
void JsonTreeSink::unsigned_int(std::uint64_t v) { put(json(v)); }
void JsonTreeSink::signed_int(std::int64_t v) { put(json(v)); }
void JsonTreeSink::f64(double v) { put(std::isfinite(v) ? json(v) : json(nullptr)); }
// Widening keeps the float's exact value, so 0.1f appears as about 0.10000000149 rather than 0.1.
void JsonTreeSink::f32(float v) { put(std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr)); }
void JsonTreeSink::string(std::string_view v) { put(json(std::string(v))); }
void JsonTreeSink::character(char32_t c) {
  std::string s;
  append_utf8(s, c);
  put(json(std::move(s)));
}

void JsonTreeSink::struct_begin(std::string_view) { stack_.push_back(Frame{json::object(), true, false, false, {}}); }
void JsonTreeSink::field(std::string_view name) { stack_.back().key = std::string(name); }
// Also closes sequences, maps and variants. The frame must be popped before put(), so that the
// finished value lands in the parent, or in the root if none is left.
void JsonTreeSink::struct_end() {
  json v = std::move(stack_.back().value);
  stack_.pop_back();
  put(std::move(v));
}
void JsonTreeSink::seq_begin() { stack_.push_back(Frame{json::array(), false, false, false, {}}); }
void JsonTreeSink::seq_end() { struct_end(); }
void JsonTreeSink::map_begin() { stack_.push_back(Frame{json::object(), true, true, true, {}}); }
void JsonTreeSink::map_end() { struct_end(); }
void JsonTreeSink::unit_variant(std::string_view name) { string(name); }
void JsonTreeSink::variant_begin(std::string_view name) {
  // The key is set at once, so the payload written next falls under the variant's name, the shape
  // enum_variant reads.
  stack_.push_back(Frame{json::object(), true, false, false, std::string(name)});
}
void JsonTreeSink::variant_end() { struct_end(); }

// ---- Content <-> json ----

json content_to_value(const Content& c) {
  // Content replays itself as sink calls, so the sink's rules, such as turning map keys into text,
  // apply here too.
  JsonTreeSink sink;
  c.write(sink);
  return sink.take();
}

// Copies the whole subtree by recursion, so the depth of calls follows the nesting of the JSON.
Content value_to_content(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return Content::null();
    case json::value_t::boolean: return Content::boolean(j.get<bool>());
    case json::value_t::number_unsigned: return Content::unsigned_int(j.get<std::uint64_t>());
    case json::value_t::number_integer: {
      const auto i = j.get<std::int64_t>();
      // Same sign rule as peek(): only negative numbers stay signed.
      return i < 0 ? Content::signed_int(i) : Content::unsigned_int(static_cast<std::uint64_t>(i));
    }
    case json::value_t::number_float: return Content::floating(j.get<double>());
    case json::value_t::string: return Content::string(j.get<std::string>());
    case json::value_t::array: {
      std::vector<Content> items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(value_to_content(e));
      return Content::seq(std::move(items));
    }
    case json::value_t::object: {
      // Keys and values alternate in one list: {"a":1,"b":2} becomes "a", 1, "b", 2, hence twice
      // the size.
      std::vector<Content> flat;
      flat.reserve(2 * j.size());
      for (auto it = j.cbegin(); it != j.cend(); ++it) {
        flat.push_back(Content::string(it.key()));
        flat.push_back(value_to_content(it.value()));
      }
      return Content::map(std::move(flat));
    }
    default: return Content::null();
  }
}

}  // namespace orvane::core::serial
