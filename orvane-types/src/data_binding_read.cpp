// Reading data channels: the tag stage for each input form, then one body reader per kind.
//
// JSON text is read without buffering the channel: a first scan reads up to the tag (which may
// stand anywhere), then a second reader reads the fields straight from the text. Fields are
// examined only once the tag stage has seen the whole channel, so a fault of the text or a
// repeated tag comes before any fault of a field wherever it stands; when the second reader
// fails, a full scan of the channel decides: it reports such a fault if there is one, otherwise
// the field's fault stands.

#include <optional>

#include <nlohmann/json.hpp>

#include "data_binding_table.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::types {

namespace {

namespace serial = core::serial;
using detail::kEnumExpected;
using detail::kTagKey;
using detail::kVariantIdentifier;
using serial::Content;
using serial::ReadError;
using serial::StructForm;

using BodyReader = void (*)(serial::Source&, StructForm, DataBinding&);

template <class V> void read_body(serial::Source& s, StructForm form, DataBinding& out) {
  V v{};
  detail::read_fields(s, form, v);
  out.variant = std::move(v);
}

template <std::size_t... I> constexpr auto make_readers(std::index_sequence<I...>) {
  return std::array<BodyReader, sizeof...(I)>{&read_body<std::variant_alternative_t<I, DataBinding::Variant>>...};
}
constexpr auto kReaders = make_readers(std::make_index_sequence<DataBinding::kVariantCount>{});

std::size_t match_tag(serial::Source& s, std::string_view tag) {
  const auto& tags = data_binding_tags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return i;
  }
  static const std::string expected = serial::one_of(tags);
  s.fail_unknown_variant(tag, expected);
}

// ---- JSON text ----

/// The tag stage over text, up to the tag (`whole` false) or through the whole channel; a fault
/// of the tag ends it at once. Returns the variant index.
std::size_t scan_tag(serial::JsonTextSource& s, bool whole) {
  const StructForm form = s.struct_begin("DataBinding", kEnumExpected);
  std::optional<std::size_t> index;
  if (form == StructForm::Map) {
    std::string_view key;
    while (s.struct_key(key)) {
      if (key != kTagKey) {
        s.skip();
        continue;
      }
      if (index) s.fail_duplicate_field(kTagKey);
      index = match_tag(s, s.string_view(kVariantIdentifier));
      if (!whole) return *index;
    }
    if (!index) s.fail_missing_field(kTagKey);
    return *index;
  }
  if (!s.seq_next()) s.fail_missing_field(kTagKey);
  index = match_tag(s, s.string_view(kVariantIdentifier));
  if (whole) {
    while (s.seq_next()) s.skip();
  }
  return *index;
}

std::string strip_position(std::string_view message, std::pair<std::size_t, std::size_t> at) {
  const std::string suffix = fmt::format(" at line {} column {}", at.first, at.second);
  if (message.ends_with(suffix)) message.remove_suffix(suffix.size());
  return std::string(message);
}

/// A read of the channel at the whole text (`element` empty) or at that element of the
/// top-level array failed in `failed`. Scans the text afresh up to and through the channel: a
/// fault of the text or of the tag is reported as that scan finds it; otherwise the fault is a
/// field's, reported bare for a whole text and after the element for a list element.
[[noreturn]] void rethrow_checked(std::string_view text, std::optional<std::size_t> element, const ReadError& e,
                                  const serial::JsonTextSource& failed) {
  const std::string bare = strip_position(e.what(), failed.position());
  serial::JsonTextSource check(text);
  if (element) {
    check.seq_begin("a sequence");
    for (std::size_t k = 0; k < *element; ++k) {
      check.seq_next();
      check.skip();
    }
    check.seq_next();
  }
  scan_tag(check, true);
  if (!element) throw ReadError(bare, false);
  check.fail(bare);
}

/// Reads the channel at `reader`'s position, whose start is `start` in `text`.
DataBinding read_text_channel(std::string_view text, std::optional<std::size_t> element,
                              serial::JsonTextSource& reader, std::size_t start) {
  std::size_t index = 0;
  {
    serial::JsonTextSource probe(text, start);
    if (!element) {
      index = scan_tag(probe, false);  // the top level: its messages are the final ones
    } else {
      try {
        index = scan_tag(probe, false);
      } catch (const ReadError& e) {
        rethrow_checked(text, element, e, probe);  // nesting depth counts from the enclosing array
      }
    }
  }
  DataBinding out;
  try {
    const StructForm form = reader.struct_begin("DataBinding", kEnumExpected);
    kReaders[index](reader, form, out);
  } catch (const ReadError& e) {
    rethrow_checked(text, element, e, reader);
  }
  return out;
}

// ---- any source ----

std::size_t resolve_tag(serial::Source& s, bool numeric) {
  if (numeric && s.peek() == serial::Kind::Unsigned) {
    return static_cast<std::size_t>(s.unsigned_int("variant index 0 <= i < 14", DataBinding::kVariantCount - 1));
  }
  return match_tag(s, s.string_view(kVariantIdentifier));
}

/// The tag stage read as the members arrive (a fault of the tag ends the read at once), the
/// other members buffered whole and read by the kind's reader once the tag is known.
/// `numeric`: the tag may also be the variant index (content buffered by an enclosing record).
DataBinding read_streaming(serial::Source& s, bool numeric) {
  std::optional<std::size_t> index;
  std::vector<Content> body;
  const StructForm form = s.struct_begin("DataBinding", kEnumExpected);
  if (form == StructForm::Map) {
    std::string_view key;
    while (s.struct_key(key)) {
      if (key == kTagKey) {
        if (index) s.fail_duplicate_field(kTagKey);
        index = resolve_tag(s, numeric);
        continue;
      }
      body.push_back(Content::string(std::string(key)));
      body.push_back(s.buffer());
    }
    if (!index) s.fail_missing_field(kTagKey);
  } else {
    if (!s.seq_next()) s.fail_missing_field(kTagKey);
    index = resolve_tag(s, numeric);
    body.push_back(Content::null());  // stands for the tag, which the kind's reader passes over
    while (s.seq_next()) body.push_back(s.buffer());
  }
  const Content content = form == StructForm::Map ? Content::map(std::move(body)) : Content::seq(std::move(body));
  serial::ContentSource src(content);
  DataBinding out;
  kReaders[*index](src, src.struct_begin("DataBinding", kEnumExpected), out);
  return out;
}

// ---- parsed value ----

std::string describe(const nlohmann::json& v) {
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return serial::value_to_content(v).unexpected();
}

std::size_t resolve_tree_tag(serial::Source& s, const nlohmann::json& tag) {
  if (tag.is_string()) return match_tag(s, tag.get_ref<const std::string&>());
  s.fail_invalid_type(describe(tag), kVariantIdentifier);
}

}  // namespace

DataBinding read_data_binding_json(std::string_view text) {
  serial::JsonTextSource reader(text);
  reader.peek();  // past leading white space
  const std::size_t start = reader.offset();
  DataBinding out = read_text_channel(text, std::nullopt, reader, start);
  reader.finish();
  return out;
}

std::vector<DataBinding> read_data_bindings_json(std::string_view text) {
  serial::JsonTextSource reader(text);
  std::vector<DataBinding> out;
  reader.seq_begin("a sequence");
  for (std::size_t i = 0; reader.seq_next(); ++i) {
    reader.peek();
    out.push_back(read_text_channel(text, i, reader, reader.offset()));
  }
  reader.finish();
  return out;
}

DataBinding read_data_binding(const nlohmann::json& value) {
  serial::JsonTreeSource src(value);
  std::size_t index = 0;
  if (value.is_object()) {
    const auto it = value.find(kTagKey);
    if (it == value.end()) src.fail_missing_field(kTagKey);
    index = resolve_tree_tag(src, *it);
  } else if (value.is_array()) {
    if (value.empty()) src.fail_missing_field(kTagKey);
    index = resolve_tree_tag(src, value.front());
  } else {
    src.fail_invalid_type(describe(value), kEnumExpected);
  }
  DataBinding out;
  const StructForm form = src.struct_begin("DataBinding", kEnumExpected);
  kReaders[index](src, form, out);
  return out;
}

std::vector<DataBinding> read_data_bindings(const nlohmann::json& value) {
  if (!value.is_array()) serial::JsonTreeSource(value).fail_invalid_type(describe(value), "a sequence");
  std::vector<DataBinding> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(read_data_binding(element));
  return out;
}

DataBinding read_data_binding(const Content& content) {
  serial::ContentSource src(content);
  return read_streaming(src, /*numeric=*/true);
}

void read_value(serial::Source& s, DataBinding& v) {
  // Without the enclosing text at hand the body is buffered; the enclosing reader adds its
  // position to a fault of the fields.
  v = read_streaming(s, dynamic_cast<serial::ContentSource*>(&s) != nullptr);
}

}  // namespace orvane::types
