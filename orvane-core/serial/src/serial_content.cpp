/*
 * Keeps a value of whatever shape as a tree in memory and replays it, either into a sink or
 * through the same typed reading calls that text input answers. A string or list of items is a
 * heap object owned by its node, and a map is one flat list in which keys and values alternate.
 * The source borrows the tree and walks it with a stack of frames, each a container and the index
 * of its next item. Reading a value moves that index on; frames go when their items run out or
 * when an explicit end call is made.
 */
#include <charconv>
#include <cmath>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/sink.hpp"

namespace orvane::core::serial {

// Copying u_ carries the bits of a scalar across, as these fields share storage. For strings and
// items that would be the other node's pointer, so it is replaced by a deep copy.
Content::Content(const Content& other) : type_(other.type_), u_(other.u_) {
  if (type_ == Type::String) s_ = new std::string(*other.s_);
  else if (has_items()) v_ = new std::vector<Content>(*other.v_);
}

void Content::release() noexcept {
  if (type_ == Type::String) delete s_;
  else if (has_items()) delete v_;
  type_ = Type::Null;
  u_ = 0;
}

const std::string& Content::empty_string() {
  static const std::string empty;
  return empty;
}

const std::vector<Content>& Content::empty_items() {
  static const std::vector<Content> empty;
  return empty;
}

// A node of another type is turned into an empty string first, losing what it held.
std::string& Content::as_string() {
  if (type_ != Type::String) *this = Content::string({});
  return *s_;
}

// Likewise turns a scalar or string into an empty sequence; a map gives its flat key and value
// list.
std::vector<Content>& Content::items() {
  if (!has_items()) *this = Content::seq({});
  return *v_;
}

const Content* Content::find(std::string_view key) const {
  if (type_ != Type::Map) return nullptr;
  const auto& items = *v_;
  // Keys sit at even indices, and the first of equal keys wins. The pointer handed back refers
  // into this map's list, so changes to the list can leave it dangling.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].type_ == Type::String && *items[i].s_ == key) return &items[i + 1];
  }
  return nullptr;
}

std::string Content::unexpected() const {
  switch (type_) {
    case Type::Null: return "null";
    case Type::Unit: return "unit value";
    case Type::Bool: return unexpected_bool(as_bool());
    case Type::Unsigned: return unexpected_unsigned(u_);
    case Type::Signed: return unexpected_signed(i_);
    case Type::Float: return unexpected_float(f_);
    case Type::Char: return unexpected_char(as_char());
    case Type::String: return unexpected_string(*s_);
    case Type::Seq: return "sequence";
    case Type::Map: return "map";
    case Type::Some: return "Option value";
  }
  return "value";
}

void Content::write(Sink& sink) const {
  switch (type_) {
    case Type::Null: return sink.none();
    case Type::Unit: return sink.null();
    case Type::Bool: return sink.boolean(as_bool());
    case Type::Unsigned: return sink.unsigned_int(u_);
    case Type::Signed: return sink.signed_int(i_);
    case Type::Float: return sink.f64(f_);
    case Type::Char: return sink.character(as_char());
    case Type::String: return sink.string(*s_);
    case Type::Seq:
      sink.seq_begin();
      for (const auto& c : *v_) c.write(sink);
      return sink.seq_end();
    case Type::Map:
      sink.map_begin();
      for (const auto& c : *v_) c.write(sink);
      return sink.map_end();
    case Type::Some:
      sink.some_begin();
      v_->front().write(sink);
      return sink.some_end();
  }
}

bool operator==(const Content& a, const Content& b) {
  // Unsigned 1 and Signed 1 therefore differ.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Content::Type::Null:
    case Content::Type::Unit: return true;
    case Content::Type::Bool:
    case Content::Type::Unsigned:
    case Content::Type::Char: return a.u_ == b.u_;
    case Content::Type::Signed: return a.i_ == b.i_;
    // NaN equals NaN here, so a tree holding one still equals its copy.
    case Content::Type::Float: return a.f_ == b.f_ || (std::isnan(a.f_) && std::isnan(b.f_));
    case Content::Type::String: return *a.s_ == *b.s_;
    // Items compare in order, so maps with the same entries in another order differ.
    default: return *a.v_ == *b.v_;
  }
}

// ---- ContentSource ----

ContentSource::ContentSource(const Content& root) : root_(&root) {}

const Content& ContentSource::current() const {
  static const Content end_marker = Content::unit();
  if (stack_.empty()) return *root_;
  const Frame& f = stack_.back();
  const auto& items = f.container->items();
  // Past the last item a unit stands in, so the reference is valid even at the end.
  if (f.next >= items.size()) return end_marker;
  return items[f.next];
}

// Returns the next value and steps past it. The frame must have an item left, as seq_next,
// map_next or peek tells. The result lives in the tree and outlasts the frame.
const Content& ContentSource::take() {
  if (stack_.empty()) {
    root_taken_ = true;
    return *root_;
  }
  Frame& f = stack_.back();
  return f.container->items()[f.next++];
}

Kind ContentSource::peek() {
  if (!stack_.empty()) {
    const Frame& f = stack_.back();
    if (f.next >= f.container->items().size()) return Kind::End;
  } else if (root_taken_) {
    // The root is not in a list with an index, so the flag marks it as used up.
    return Kind::End;
  }
  switch (current().type()) {
    case Content::Type::Null: return Kind::Null;
    case Content::Type::Unit: return Kind::Unit;
    case Content::Type::Bool: return Kind::Bool;
    case Content::Type::Unsigned: return Kind::Unsigned;
    case Content::Type::Signed: return Kind::Signed;
    case Content::Type::Float: return Kind::Float;
    case Content::Type::Char: return Kind::Char;
    case Content::Type::String: return Kind::String;
    case Content::Type::Seq: return Kind::Seq;
    case Content::Type::Map: return Kind::Map;
    case Content::Type::Some: return Kind::Some;
  }
  return Kind::End;
}

bool ContentSource::boolean(std::string_view expected) {
  const Content& c = take();
  if (c.type() != Content::Type::Bool) fail_invalid_type(c.unexpected(), expected);
  return c.as_bool();
}

std::uint64_t ContentSource::unsigned_int(std::string_view expected, std::uint64_t max) {
  // Worked out before take, which moves next: in a map-like frame, indices 0, 2, 4 are keys.
  const bool key = !stack_.empty() && stack_.back().map_like && (stack_.back().next % 2 == 0);
  const Content& c = take();
  std::uint64_t v = 0;
  switch (c.type()) {
    case Content::Type::Unsigned: v = c.as_unsigned(); break;
    case Content::Type::Signed:
      if (c.as_signed() < 0) fail_invalid_value(c.unexpected(), expected);
      v = static_cast<std::uint64_t>(c.as_signed());
      break;
    case Content::Type::String: {
      // Map keys of JSON origin are strings; an integer key is parsed from the text.
      const auto& s = c.as_string();
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The whole text must be digits, so "12" passes as a key while "12a" and "" fail. Outside
      // key position a string is a type error even if it reads as a number.
      if (!key || ec != std::errc() || p != s.data() + s.size() || s.empty()) fail_invalid_type(c.unexpected(), expected);
      break;
    }
    default: fail_invalid_type(c.unexpected(), expected);
  }
  if (v > max) fail_invalid_value(unexpected_unsigned(v), expected);
  return v;
}

std::int64_t ContentSource::signed_int(std::string_view expected, std::int64_t min, std::int64_t max) {
  const Content& c = take();
  std::int64_t v = 0;
  switch (c.type()) {
    case Content::Type::Unsigned:
      // Compared as unsigned before the cast, which would turn a value past the signed range
      // negative.
      if (c.as_unsigned() > static_cast<std::uint64_t>(max)) fail_invalid_value(c.unexpected(), expected);
      v = static_cast<std::int64_t>(c.as_unsigned());
      break;
    case Content::Type::Signed: v = c.as_signed(); break;
    default: fail_invalid_type(c.unexpected(), expected);
  }
  if (v < min || v > max) fail_invalid_value(unexpected_signed(v), expected);
  return v;
}

double ContentSource::number(std::string_view expected, bool allow_null) {
  const Content& c = take();
  switch (c.type()) {
    case Content::Type::Unsigned: return static_cast<double>(c.as_unsigned());
    case Content::Type::Signed: return static_cast<double>(c.as_signed());
    case Content::Type::Float: return c.as_float();
    case Content::Type::Null:
      if (allow_null) return std::nan("");
      [[fallthrough]];
    default: fail_invalid_type(c.unexpected(), expected);
  }
}

std::string ContentSource::string(std::string_view expected) {
  return std::string(string_view(expected));
}

std::string_view ContentSource::string_view(std::string_view expected) {
  const Content& c = take();
  if (c.type() != Content::Type::String) fail_invalid_type(c.unexpected(), expected);
  return c.as_string();
}

char32_t ContentSource::character(std::string_view expected) {
  const Content& c = take();
  if (c.type() == Content::Type::Char) return c.as_char();
  fail_invalid_type(c.unexpected(), expected);
}

void ContentSource::unit(std::string_view expected) {
  const Content& c = take();
  if (c.type() != Content::Type::Null && c.type() != Content::Type::Unit) fail_invalid_type(c.unexpected(), expected);
}

// A null or unit is taken and means none. A Some gets a frame of its own, so that the value in it
// is read by the ordinary calls; another value counts as present and stays unread.
bool ContentSource::option_begin() {
  const Kind k = peek();
  if (k == Kind::Null || k == Kind::Unit) {
    take();
    return false;
  }
  const bool wrapped = k == Kind::Some;
  if (wrapped) {
    const Content& c = take();
    stack_.push_back(Frame{&c, 0, false, true});
  }
  options_.push_back(wrapped);
  return true;
}

// Call this only after option_begin gave true, since false pushed nothing and the flag popped here
// would be an outer option's.
void ContentSource::option_end() {
  if (options_.empty()) return;
  const bool wrapped = options_.back();
  options_.pop_back();
  if (wrapped && !stack_.empty()) stack_.pop_back();
}

StructForm ContentSource::struct_begin(std::string_view, std::string_view expected) {
  const Content& c = take();
  if (c.type() == Content::Type::Map) {
    stack_.push_back(Frame{&c, 0, true, false});
    return StructForm::Map;
  }
  if (c.type() == Content::Type::Seq) {
    stack_.push_back(Frame{&c, 0, false, false});
    return StructForm::Seq;
  }
  fail_invalid_type(c.unexpected(), expected);
}

// Steps past the key alone: the value must be read or skipped before the next call, or it would be
// taken for a key. At the end the frame is popped, so no closing call follows.
bool ContentSource::struct_key(std::string_view& key) {
  Frame& f = stack_.back();
  if (f.next >= f.container->items().size()) {
    stack_.pop_back();
    return false;
  }
  const Content& k = f.container->items()[f.next++];
  if (k.type() != Content::Type::String) fail_invalid_type(k.unexpected(), "field identifier");
  key = k.as_string();
  return true;
}

void ContentSource::seq_begin(std::string_view expected) {
  const Content& c = take();
  if (c.type() != Content::Type::Seq) fail_invalid_type(c.unexpected(), expected);
  stack_.push_back(Frame{&c, 0, false, false});
}

// Tests without moving; reading the element is what advances the index.
bool ContentSource::seq_next() {
  Frame& f = stack_.back();
  if (f.next >= f.container->items().size()) {
    stack_.pop_back();
    return false;
  }
  return true;
}

void ContentSource::seq_end_fixed(std::size_t read, std::string_view) {
  Frame& f = stack_.back();
  const std::size_t total = f.container->items().size();
  if (f.next < total) {
    const std::size_t n = total;
    // With 2 read of 3 items this reports length 3 against "2 elements in sequence".
    fail_invalid_length(n, std::to_string(read) + " elements in sequence");
  }
  stack_.pop_back();
}

void ContentSource::map_begin(std::string_view expected) {
  const Content& c = take();
  if (c.type() != Content::Type::Map) fail_invalid_type(c.unexpected(), expected);
  // The true flag marks the frame as map-like, which lets unsigned_int recognise keys.
  stack_.push_back(Frame{&c, 0, true, false});
}

bool ContentSource::map_next() {
  Frame& f = stack_.back();
  if (f.next >= f.container->items().size()) {
    stack_.pop_back();
    return false;
  }
  return true;
}

std::string ContentSource::enum_variant(std::string_view) {
  const Content& c = take();
  if (c.type() == Content::Type::String) {
    enum_object_ = false;
    return c.as_string();
  }
  if (c.type() == Content::Type::Map) {
    if (c.map_size() != 1) fail_invalid_value("map", "map with a single key");
    const Content& k = c.key(0);
    if (k.type() != Content::Type::String) fail_invalid_type(k.unexpected(), "variant identifier");
    enum_object_ = true;
    // Index 1 is the payload, the key at 0 having been read. The stack size noted next identifies
    // this frame when the enum ends.
    stack_.push_back(Frame{&c, 1, false, false});
    enum_frames_.push_back(stack_.size());
    return k.as_string();
  }
  fail_invalid_type(c.unexpected(), "string or map");
}

// Holds for the latest enum_variant call; reading a nested enum overwrites it.
bool ContentSource::enum_has_payload() { return enum_object_; }

void ContentSource::enum_unit() {
  if (!enum_object_) return;
  const Content& v = take();
  if (v.type() != Content::Type::Null && v.type() != Content::Type::Unit) fail_invalid_type(v.unexpected(), "unit variant");
  enum_end();
}

// If the size noted was 3 and an open payload sequence has made the stack 4 deep, nothing is
// popped.
void ContentSource::enum_end() {
  enum_object_ = false;
  // Only the innermost enum object, and only once its payload has been read.
  if (enum_frames_.empty() || enum_frames_.back() != stack_.size()) return;
  enum_frames_.pop_back();
  stack_.pop_back();
}

// Returns a deep copy, so the result does not depend on the tree.
Content ContentSource::buffer() { return take(); }

void ContentSource::skip() { take(); }

void ContentSource::fail(std::string message) { throw ReadError(std::move(message), false); }

}  // namespace orvane::core::serial
