#include "orvane/core/serial/json_value.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::core::serial {
using nlohmann::json;

namespace {
const json& null_json() {
  static const json kNull;
  return kNull;
}
}  // namespace

JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(json value) {
  if (!value.is_null()) value_ = std::make_unique<json>(std::move(value));
}
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) value_ = other.value_ ? std::make_unique<json>(*other.value_) : nullptr;
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

const json& JsonValue::get() const { return value_ ? *value_ : null_json(); }
json& JsonValue::get() {
  if (!value_) value_ = std::make_unique<json>();
  return *value_;
}
bool JsonValue::is_null() const { return !value_ || value_->is_null(); }

bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }

namespace {

/// A scalar read whole (no allocation but for a string) as the tree's value.
json scalar_value(const Content& c) {
  switch (c.type()) {
    case Content::Type::Bool: return c.as_bool();
    case Content::Type::Unsigned: return c.as_unsigned();
    case Content::Type::Signed: return c.as_signed();
    case Content::Type::Float: return c.as_float();
    case Content::Type::Null: return nullptr;
    default: return content_to_value(c);
  }
}

// What a tree may hold beyond eight times the text read so far: small requests of small objects
// (about 20 times their text) stay readable, while a large line cannot make the reader take
// many times its size.
constexpr std::size_t kTreeAllowance = std::size_t{16} << 20;
constexpr std::size_t kTreeFactor = 8;

// Heap bytes of the tree as glibc gives them: a value slot, a container's own block, and a node
// per object member.
constexpr std::size_t kValueBytes = sizeof(json);
constexpr std::size_t kContainerBytes = 64;
constexpr std::size_t kMemberBytes = 96;
constexpr std::size_t kStringBytes = 48;
constexpr int kSizedDepth = 3;

/// JSON text straight into the tree, through the reader's own scanning, so that messages,
/// positions and the nesting limit are those of every other read; an object keeps the last of
/// repeated keys. Large documents (a million data rows) skip the buffered copy this way. The
/// bytes the tree holds are counted as it grows and kept within the budget of the text read.
class TreeReader {
 public:
  explicit TreeReader(JsonTextSource& s) : s_(s), start_(s.offset()) {}

  void read(json& out) {
    switch (s_.peek()) {
      case Kind::Seq: {
        // Arrays near the top (data rows and their columns) are sized by a scan ahead, so that
        // they never hold a doubled block; deeper ones grow as they go, which keeps the scans
        // few on deeply nested text. Each element takes at least two bytes of the text.
        const std::size_t expect = depth_ < kSizedDepth ? scan_array_size(s_.text(), s_.offset()) : 0;
        s_.seq_begin("a sequence");
        out = json::array();
        json::array_t& items = *out.get_ptr<json::array_t*>();
        take(kContainerBytes + expect * kValueBytes, 2 * expect);
        items.reserve(expect);
        ++depth_;
        while (s_.seq_next()) {
          const std::size_t before = items.capacity();
          json& item = items.emplace_back();
          if (items.capacity() != before) take((items.capacity() - before) * kValueBytes);
          read(item);
        }
        --depth_;
        return;
      }
      case Kind::Map: {
        s_.map_begin("a map");
        out = json::object();
        take(kContainerBytes);
        json::object_t& members = *out.get_ptr<json::object_t*>();
        while (s_.map_next()) {
          // Keys mostly arrive in order: the hint makes each insertion constant time.
          const auto at = members.emplace_hint(members.end(), std::string(s_.string_view("a string")), json());
          take(kMemberBytes + heap_bytes(at->first));
          read(at->second);
        }
        return;
      }
      case Kind::String: {
        out = std::string(s_.string_view("a string"));
        take(kStringBytes + heap_bytes(*out.get_ptr<const std::string*>()));
        return;
      }
      default: out = scalar_value(s_.buffer()); return;  // also raises the reader's own errors
    }
  }

 private:
  static std::size_t heap_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

  // `ahead`: bytes of text the caller knows follow, for a block sized before it is filled.
  void take(std::size_t bytes, std::size_t ahead = 0) {
    held_ += bytes;
    const std::size_t read = s_.offset() - start_ + ahead;
    const std::size_t allowed = kTreeFactor * read + kTreeAllowance;
    if (held_ > allowed) {
      s_.fail(fmt::format("too much memory for a value: more than {} bytes after {} bytes of text", allowed, read));
    }
  }

  JsonTextSource& s_;
  std::size_t start_;
  std::size_t held_ = 0;
  int depth_ = 0;
};

}  // namespace

void read_json_value(Source& s, json& v) {
  if (auto* text = dynamic_cast<JsonTextSource*>(&s)) {
    v = json();
    TreeReader(*text).read(v);
    return;
  }
  // Through buffered content, which keeps number kinds; the tree keeps the last repeated key.
  v = content_to_value(s.buffer());
}

void read_value(Source& s, JsonValue& v) {
  json tree;
  read_json_value(s, tree);
  v = JsonValue(std::move(tree));
}

namespace {
// `AsContent`: as the buffered content of the value writes, which the sinks of answers expect.
template <bool AsContent> void write_tree(Sink& s, const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return s.boolean(v.get<bool>());
    case json::value_t::number_unsigned: return s.unsigned_int(v.get<std::uint64_t>());
    case json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      if (AsContent && i >= 0) return s.unsigned_int(static_cast<std::uint64_t>(i));
      return s.signed_int(i);
    }
    case json::value_t::number_float: return s.f64(v.get<double>());
    case json::value_t::string: return s.string(v.get_ref<const std::string&>());
    case json::value_t::array:
      s.seq_begin();
      for (const auto& e : v) write_tree<AsContent>(s, e);
      return s.seq_end();
    case json::value_t::object:
      s.map_begin();
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        s.string(it.key());
        write_tree<AsContent>(s, it.value());
      }
      return s.map_end();
    default: return AsContent ? s.none() : s.null();
  }
}
}  // namespace

void write_json_value(Sink& s, const json& v) { write_tree<false>(s, v); }
void write_value_as_content(Sink& s, const json& v) { write_tree<true>(s, v); }

void write_value(Sink& s, const JsonValue& v) { write_json_value(s, v.get()); }

}  // namespace orvane::core::serial
