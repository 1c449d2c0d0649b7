#pragma once
// A value read whole from any input form, kept as it arrived: integer kinds apart from floats,
// map entries in input order with repeats. Readers that must look at a value more than once
// (untagged unions, tag-anywhere records) buffer it and read again through `ContentSource`.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

class Sink;

/// Sixteen bytes per value, as small as a generic JSON tree node: scalars in place, texts and
/// containers behind one owned pointer.
class Content {
 public:
  enum class Type : std::uint8_t { Null, Unit, Bool, Unsigned, Signed, Float, Char, String, Seq, Map, Some };

  Content() noexcept : u_(0) {}
  Content(const Content& other);
  Content(Content&& other) noexcept : type_(other.type_), u_(other.u_) {
    other.type_ = Type::Null;
    other.u_ = 0;
  }
  Content& operator=(const Content& other) {
    if (this != &other) *this = Content(other);
    return *this;
  }
  Content& operator=(Content&& other) noexcept {
    if (this != &other) {
      release();
      type_ = other.type_;
      u_ = other.u_;
      other.type_ = Type::Null;
      other.u_ = 0;
    }
    return *this;
  }
  ~Content() { release(); }

  static Content null() { return Content(Type::Null); }
  static Content unit() { return Content(Type::Unit); }
  static Content boolean(bool b) { Content c(Type::Bool); c.u_ = b; return c; }
  static Content unsigned_int(std::uint64_t v) { Content c(Type::Unsigned); c.u_ = v; return c; }
  static Content signed_int(std::int64_t v) { Content c(Type::Signed); c.i_ = v; return c; }
  static Content floating(double v) { Content c(Type::Float); c.f_ = v; return c; }
  static Content character(char32_t v) { Content c(Type::Char); c.u_ = v; return c; }
  static Content string(std::string s) { Content c(Type::String); c.s_ = new std::string(std::move(s)); return c; }
  static Content seq(std::vector<Content> items) { return container(Type::Seq, std::move(items)); }
  /// `flat` holds key, value, key, value, ...
  static Content map(std::vector<Content> flat) { return container(Type::Map, std::move(flat)); }
  static Content some(Content inner) {
    std::vector<Content> one;
    one.push_back(std::move(inner));
    return container(Type::Some, std::move(one));
  }

  Type type() const { return type_; }
  bool as_bool() const { return u_ != 0; }
  std::uint64_t as_unsigned() const { return u_; }
  std::int64_t as_signed() const { return i_; }
  double as_float() const { return f_; }
  char32_t as_char() const { return static_cast<char32_t>(u_); }
  /// The text of a String; empty for other types.
  const std::string& as_string() const { return type_ == Type::String ? *s_ : empty_string(); }
  /// The text of a String, to move from; another type gets a scratch text of its own.
  std::string& as_string();
  /// Elements of a Seq; key/value pairs flattened for a Map; the one inner value of Some; empty
  /// for scalars.
  const std::vector<Content>& items() const { return has_items() ? *v_ : empty_items(); }
  std::vector<Content>& items();
  std::size_t map_size() const { return items().size() / 2; }
  const Content& key(std::size_t i) const { return (*v_)[2 * i]; }
  const Content& value(std::size_t i) const { return (*v_)[2 * i + 1]; }

  /// First value under a string key of a Map, or null.
  const Content* find(std::string_view key) const;

  /// "integer `3`", "map", ...: the invalid-type description of this value.
  std::string unexpected() const;

  /// Writes the value as it is (maps in their order, Some wrapped).
  void write(Sink& sink) const;

  friend bool operator==(const Content& a, const Content& b);

 private:
  explicit Content(Type t) noexcept : type_(t), u_(0) {}
  static Content container(Type t, std::vector<Content> items) {
    Content c(t);
    c.v_ = new std::vector<Content>(std::move(items));
    return c;
  }
  bool has_items() const { return type_ == Type::Seq || type_ == Type::Map || type_ == Type::Some; }
  static const std::string& empty_string();
  static const std::vector<Content>& empty_items();
  void release() noexcept;

  Type type_ = Type::Null;
  union {
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    std::string* s_;           // String
    std::vector<Content>* v_;  // Seq, Map, Some
  };
};

/// Reads a buffered value through the common reader interface. Errors carry no position; the
/// text reader that buffered the value adds its own when the error passes back through it.
class ContentSource final : public Source {
 public:
  explicit ContentSource(const Content& root);

  Kind peek() override;
  bool boolean(std::string_view expected) override;
  std::uint64_t unsigned_int(std::string_view expected, std::uint64_t max) override;
  std::int64_t signed_int(std::string_view expected, std::int64_t min, std::int64_t max) override;
  double number(std::string_view expected, bool allow_null) override;
  std::string string(std::string_view expected) override;
  std::string_view string_view(std::string_view expected) override;
  char32_t character(std::string_view expected) override;
  void unit(std::string_view expected) override;
  bool option_begin() override;
  void option_end() override;
  StructForm struct_begin(std::string_view name, std::string_view expected) override;
  bool struct_key(std::string_view& key) override;
  void seq_begin(std::string_view expected) override;
  bool seq_next() override;
  void seq_end_fixed(std::size_t read, std::string_view expected) override;
  void map_begin(std::string_view expected) override;
  bool map_next() override;
  std::string enum_variant(std::string_view expected) override;
  bool enum_has_payload() override;
  void enum_unit() override;
  void enum_end() override;
  Content buffer() override;
  void skip() override;
  [[noreturn]] void fail(std::string message) override;

 private:
  struct Frame {
    const Content* container;
    std::size_t next;  // index into items()
    bool map_like;     // entries come in key/value pairs
    bool from_some;    // an option frame, popped by option_end
  };
  const Content& take();
  const Content& current() const;
  const Content* root_;
  bool root_taken_ = false;
  std::vector<Frame> stack_;
  std::vector<bool> options_;  // per open option: whether it pushed a Some frame
  // Whether the last variant read was the {"Name": ...} form; the stack height of each open one.
  bool enum_object_ = false;
  std::vector<std::size_t> enum_frames_;
};

}  // namespace orvane::core::serial
