/*
 * Converts document trees, inline content and site data to and from JSON. Field tables pair each
 * JSON key with a struct member, and the record reader and writer work from those tables. The two
 * variant types go through tagged helpers instead, which find the alternative by its position in a
 * name list and then pass its body to the record code or to the overload for its single member.
 * Nesting works because these overloads reach one another through read_value and write_value.
 */
#include <cstdint>

#include <nlohmann/json.hpp>

#include "codec.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_pretty.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/render/document.hpp"

namespace orvane::render::document {
// Defaulted here, where the recursive element types are complete.
bool inl::Bold::operator==(const Bold&) const = default;
bool inl::Italic::operator==(const Italic&) const = default;
bool inl::Strikethrough::operator==(const Strikethrough&) const = default;
bool inl::Link::operator==(const Link&) const = default;
bool ListItem::operator==(const ListItem&) const = default;
bool node::Page::operator==(const Page&) const = default;
bool node::Heading::operator==(const Heading&) const = default;
bool node::Paragraph::operator==(const Paragraph&) const = default;
bool node::BlockQuote::operator==(const BlockQuote&) const = default;
bool node::List::operator==(const List&) const = default;
bool node::Table::operator==(const Table&) const = default;
}  // namespace orvane::render::document

namespace orvane::core::serial {
namespace d = orvane::render::document;
// The variadic part goes straight into make_tuple, so the commas between field entries need no
// extra parentheses. The expansion ends without a semicolon, and each use supplies its own.
#define ORVANE_DOC_RECORD(Type, Name, ...)                       \
  template <> struct Record<Type> {                              \
    static constexpr std::string_view name = Name;               \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
// The quoted keys are the JSON format and are independent of the C++ names: a member can be
// renamed freely, but changing a string changes what is read and written.
ORVANE_DOC_RECORD(d::EntityRef, "EntityRef", field("key", &d::EntityRef::key),
                  field("display", &d::EntityRef::display), field("emoji", &d::EntityRef::emoji),
                  field("href", &d::EntityRef::href), field("description", &d::EntityRef::description));
ORVANE_DOC_RECORD(d::PageMeta, "PageMeta", field("title", &d::PageMeta::title),
                  field("description", &d::PageMeta::description), field("date", &d::PageMeta::date),
                  field("weight", &d::PageMeta::weight), field("section", &d::PageMeta::section),
                  field("path", &d::PageMeta::path), field("taxonomies", &d::PageMeta::taxonomies, kDefault),
                  field("extra", &d::PageMeta::extra, kDefault));
ORVANE_DOC_RECORD(d::NavPage, "NavPage", field("title", &d::NavPage::title), field("path", &d::NavPage::path),
                  field("current", &d::NavPage::current));
ORVANE_DOC_RECORD(d::NavSection, "NavSection", field("title", &d::NavSection::title),
                  field("path", &d::NavSection::path), field("pages", &d::NavSection::pages, kDefault),
                  field("active", &d::NavSection::active));
ORVANE_DOC_RECORD(d::ListItem, "ListItem", field("checked", &d::ListItem::checked),
                  field("content", &d::ListItem::content, kDefault));
ORVANE_DOC_RECORD(d::SearchEntry, "SearchEntry", field("title", &d::SearchEntry::title),
                  field("path", &d::SearchEntry::path), field("description", &d::SearchEntry::description),
                  field("body_preview", &d::SearchEntry::body_preview));
ORVANE_DOC_RECORD(d::EntityRegistryEntry, "EntityRegistryEntry", field("display", &d::EntityRegistryEntry::display),
                  field("emoji", &d::EntityRegistryEntry::emoji), field("kind", &d::EntityRegistryEntry::kind, kDefault),
                  field("description", &d::EntityRegistryEntry::description),
                  field("page", &d::EntityRegistryEntry::page), field("repo", &d::EntityRegistryEntry::repo),
                  field("domain", &d::EntityRegistryEntry::domain), field("loc", &d::EntityRegistryEntry::loc),
                  field("loc_display", &d::EntityRegistryEntry::loc_display),
                  field("tests", &d::EntityRegistryEntry::tests),
                  field("tests_display", &d::EntityRegistryEntry::tests_display),
                  field("files", &d::EntityRegistryEntry::files), field("crates", &d::EntityRegistryEntry::crates));
ORVANE_DOC_RECORD(d::SiteContent, "SiteContent", field("pages", &d::SiteContent::pages, kDefault),
                  field("nav", &d::SiteContent::nav, kDefault),
                  field("search_index", &d::SiteContent::search_index, kDefault),
                  field("entities", &d::SiteContent::entities, kDefault));
// Bodies of the variants with named fields.
ORVANE_DOC_RECORD(d::inl::Link, "Link", field("text", &d::inl::Link::text, kDefault),
                  field("href", &d::inl::Link::href), field("title", &d::inl::Link::title));
ORVANE_DOC_RECORD(d::inl::Image, "Image", field("alt", &d::inl::Image::alt), field("src", &d::inl::Image::src),
                  field("title", &d::inl::Image::title));
using N = d::DocumentNode;
ORVANE_DOC_RECORD(N::Page, "Page", field("meta", &N::Page::meta), field("body", &N::Page::body, kDefault));
ORVANE_DOC_RECORD(N::Heading, "Heading", field("level", &N::Heading::level),
                  field("inlines", &N::Heading::inlines, kDefault), field("id", &N::Heading::id));
// Having a table decides the JSON shape even for a single member. A paragraph is written as
// {"Paragraph": {"inlines": ...}}; without this table the tagged helpers would write the member
// directly, as {"Paragraph": ...}, and existing documents would no longer match.
ORVANE_DOC_RECORD(N::Paragraph, "Paragraph", field("inlines", &N::Paragraph::inlines, kDefault));
ORVANE_DOC_RECORD(N::CodeBlock, "CodeBlock", field("language", &N::CodeBlock::language),
                  field("content", &N::CodeBlock::content));
ORVANE_DOC_RECORD(N::BlockQuote, "BlockQuote", field("children", &N::BlockQuote::children, kDefault));
ORVANE_DOC_RECORD(N::List, "List", field("ordered", &N::List::ordered), field("start", &N::List::start),
                  field("items", &N::List::items, kDefault));
ORVANE_DOC_RECORD(N::Table, "Table", field("headers", &N::Table::headers, kDefault),
                  field("rows", &N::Table::rows, kDefault));
ORVANE_DOC_RECORD(d::node::EntityMetrics, "EntityMetrics", field("key", &d::node::EntityMetrics::key),
                  field("loc_display", &d::node::EntityMetrics::loc_display),
                  field("tests_display", &d::node::EntityMetrics::tests_display),
                  field("files", &d::node::EntityMetrics::files), field("crates", &d::node::EntityMetrics::crates));
ORVANE_DOC_RECORD(N::NavTree, "NavTree", field("sections", &N::NavTree::sections, kDefault));
#undef ORVANE_DOC_RECORD
}  // namespace orvane::core::serial

namespace orvane::render::document {

namespace serial = core::serial;

namespace {

// The value itself, where it is held out of line.
template <class T> const T& unboxed(const T& v) { return v; }
// A boxed value matches the plain overload too, but partial ordering prefers this one as more
// specialised, so callers get the T inside and not the box.
template <class T> const T& unboxed(const Boxed<T>& v) { return *v; }
// The non-const pair wins for a mutable argument and gives read_alt a body it can fill in place.
template <class T> T& unboxed(T& v) { return v; }
template <class T> T& unboxed(Boxed<T>& v) { return *v; }

// Externally tagged: a bare name without fields, {name: fields} with a record body,
// {name: value} with one unnamed value.
template <class V> void write_tagged(serial::Sink& s, const V& value, std::initializer_list<std::string_view> names) {
  // The index of the held alternative selects the name, so names must list every alternative in
  // the variant's declaration order. A shorter list would be read past its end, and a reordered
  // one would write the wrong tag. The variant must hold a value, since a valueless one has no
  // usable index.
  const std::string_view name = *(names.begin() + value.index());
  std::visit(
      [&](const auto& held) {
        // Unwrapped first, so that the struct's own emptiness and field table choose the form, not
        // those of a box around it.
        const auto& body = unboxed(held);
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_empty_v<T>) {
          s.unit_variant(name);
        } else {
          s.variant_begin(name);
          if constexpr (requires { serial::Record<T>::fields; }) {
            serial::write_record(s, body);
          } else {
            // One unnamed value: the first member.
            const auto& [inner] = body;
            // Called unqualified so that argument-dependent lookup finds overloads in the sink's
            // namespace and in the member type's own, even those defined further down.
            write_value(s, inner);
          }
          s.variant_end();
        }
      },
      value);
}

template <class V, std::size_t I> void read_alt(serial::Source& s, V& out) {
  // A default-constructed box must already hold an object, because the next line dereferences it.
  std::variant_alternative_t<I, V> held{};
  auto& body = unboxed(held);
  using T = std::decay_t<decltype(body)>;
  // An empty alternative has nothing left to read: read_tagged has already dealt with any payload.
  if constexpr (std::is_empty_v<T>) {
  } else if constexpr (requires { serial::Record<T>::fields; }) {
    serial::read_record(s, body);
  } else {
    // This binding compiles only for a struct with exactly one member. An alternative that gains a
    // second member needs a field table.
    auto& [inner] = body;
    read_value(s, inner);
  }
  out = std::move(held);
}

template <class V, std::size_t... I>
void read_tagged_at(serial::Source& s, V& out, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? read_alt<V, I>(s, out) : void()), ...);
}

// Works in a fixed order: read the tag, check that a payload is present or absent as the
// alternative requires, read the body, close the object. A bare "Paragraph" is rejected, for
// instance, because a paragraph has fields.
template <class V>
void read_tagged(serial::Source& s, V& out, std::string_view expected, std::initializer_list<std::string_view> names) {
  bool payload = false;
  const std::size_t index = detail::read_tag(s, expected, names, payload);
  bool unit = false;  // the chosen alternative has no fields
  // The test looks at the type as stored, before unboxing. An alternative without fields must
  // therefore be stored directly in the variant to be accepted as a bare name.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? void(unit = std::is_empty_v<std::variant_alternative_t<I, V>>) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  // The {name: ...} form is also accepted for an alternative without fields, but its payload has
  // to be taken here, since read_alt reads nothing for it.
  if (unit && payload) s.unit("unit variant");
  if (!unit && !payload) s.fail_invalid_type("unit variant", "newtype variant");
  read_tagged_at(s, out, index, std::make_index_sequence<std::variant_size_v<V>>{});
  // Only the object form has something to close; a bare name ended with its tag.
  if (payload) detail::end_tag(s);
}

// Reader and writer share this list, and both treat a position in it as the variant index, so it
// must follow the order of Inline's alternatives.
#define ORVANE_INLINE_NAMES \
  { "Text", "Bold", "Italic", "Strikethrough", "Code", "Link", "Image", "Entity", "LineBreak" }
// The same order rule applies to DocumentNode: "BlockQuote" is at index 4 here and so must be the
// fifth alternative.
#define ORVANE_NODE_NAMES                                                                                   \
  {                                                                                                         \
    "Page", "Heading", "Paragraph", "CodeBlock", "BlockQuote", "List", "Table", "ThematicBreak",            \
        "EntityReference", "EntityMetrics", "NavTree", "RawHtml"                                            \
  }

}  // namespace

// The text is rebuilt from the parsed value, not copied from the input, so the input's spacing
// does not carry over.
void read_value(serial::Source& s, RawJson& v) {
  serial::JsonValue value;
  read_value(s, value);
  v.text = serial::write_json(value);
}
void write_value(serial::Sink& s, const RawJson& v) {
  // With exceptions turned off, text that is not valid JSON makes the parser return a discarded
  // value instead of throwing, and that value is what gets passed on.
  serial::write_json_value(s, nlohmann::json::parse(v.text, nullptr, false));
}

void read_value(serial::Source& s, Inline& v) { read_tagged(s, v.value, "enum Inline", ORVANE_INLINE_NAMES); }
void write_value(serial::Sink& s, const Inline& v) { write_tagged(s, v.value, ORVANE_INLINE_NAMES); }
void read_value(serial::Source& s, DocumentNode& v) {
  read_tagged(s, v.value, "enum DocumentNode", ORVANE_NODE_NAMES);
}
void write_value(serial::Sink& s, const DocumentNode& v) { write_tagged(s, v.value, ORVANE_NODE_NAMES); }

// For types whose JSON is simply their field table; the Record specialisation must come before the
// use. The expansion is two complete function definitions, so uses take no semicolon.
#define ORVANE_DOC_CODEC(T)                                                    \
  void read_value(serial::Source& s, T& v) { serial::read_record(s, v); }      \
  void write_value(serial::Sink& s, const T& v) { serial::write_record(s, v); }
ORVANE_DOC_CODEC(EntityRef)
ORVANE_DOC_CODEC(PageMeta)
ORVANE_DOC_CODEC(NavPage)
ORVANE_DOC_CODEC(NavSection)
ORVANE_DOC_CODEC(ListItem)
ORVANE_DOC_CODEC(SearchEntry)
ORVANE_DOC_CODEC(EntityRegistryEntry)
ORVANE_DOC_CODEC(SiteContent)
#undef ORVANE_DOC_CODEC

std::string write_document_json(const DocumentNode& node) { return serial::write_json(node); }
// Reformats the text from write_document_json instead of serialising separately, so a change to a
// table or a tag reaches both outputs.
std::string write_document_json_pretty(const DocumentNode& node) {
  return core::detail::pretty_json(write_document_json(node));
}
DocumentNode read_document_json(std::string_view text) { return serial::read_json<DocumentNode>(text); }
std::string write_search_index_json(const std::vector<SearchEntry>& entries) { return serial::write_json(entries); }

}  // namespace orvane::render::document
