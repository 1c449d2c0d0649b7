#pragma once
// Records to and from the generic JSON value (nlohmann::json, objects sorted by key byte by
// byte). Reading from a tree follows the same rules as reading text, without positions; the
// tree has already kept only the last of two equal keys. The header needs only the forward
// declaration of the tree: callers that build or walk trees include <nlohmann/json.hpp>.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {

class JsonTreeSource final : public Source {
 public:
  explicit JsonTreeSource(const nlohmann::json& root);
  ~JsonTreeSource() override;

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
  struct Frame;
  const nlohmann::json& take();
  const nlohmann::json& current();
  [[noreturn]] void invalid_type(const nlohmann::json& v, std::string_view expected);
  const nlohmann::json* root_;
  bool root_taken_ = false;
  std::vector<Frame> stack_;
  std::string key_scratch_;
  // Whether the last variant read was the {"Name": ...} form; the stack height of each open one.
  bool enum_object_ = false;
  std::vector<std::size_t> enum_frames_;
};

class JsonTreeSink final : public Sink {
 public:
  JsonTreeSink();
  ~JsonTreeSink() override;
  nlohmann::json take();

  void null() override;
  void boolean(bool v) override;
  void unsigned_int(std::uint64_t v) override;
  void signed_int(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override;
  void character(char32_t c) override;
  void none() override { null(); }
  void some_begin() override {}
  void some_end() override {}
  void struct_begin(std::string_view name) override;
  void field(std::string_view name) override;
  void struct_end() override;
  void seq_begin() override;
  void seq_end() override;
  void map_begin() override;
  void map_end() override;
  void tuple_begin() override { seq_begin(); }
  void tuple_end() override { seq_end(); }
  void newtype_begin(std::string_view) override {}
  void newtype_end() override {}
  void unit_variant(std::string_view name) override;
  void variant_begin(std::string_view name) override;
  void variant_end() override;

 private:
  void put(nlohmann::json v);
  struct Frame;
  std::unique_ptr<nlohmann::json> root_;
  std::vector<Frame> stack_;
};

/// A value as the generic JSON value. (`Json` is the tree type, a parameter only so that the
/// body is checked where the caller has the whole tree declared.)
template <class T, class Json = nlohmann::json> Json to_value(const T& value) {
  JsonTreeSink sink;
  write_value(sink, value);
  return sink.take();
}

/// Reads a value from the generic JSON value; throws ReadError (no position).
template <class T> T from_value(const nlohmann::json& j) {
  T value{};
  JsonTreeSource src(j);
  read_value(src, value);
  return value;
}

/// Content (a buffered value) to the generic JSON value and back.
nlohmann::json content_to_value(const Content& c);
Content value_to_content(const nlohmann::json& j);
/// Writes the generic JSON value to a sink exactly as `value_to_content(j).write(sink)` does
/// (non-negative integers unsigned, null as none), with no copy made: an answer can hold 64 MiB.
void write_value_as_content(Sink& sink, const nlohmann::json& j);

}  // namespace orvane::core::serial
