#pragma once
// The structured form of a web page between its source text and its renderings: block nodes
// whose text runs are inline nodes, with the site's navigation, search index and entities.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::render::document {

/// A free JSON value kept as its compact text ("null" when empty).
struct RawJson {
  std::string text = "null";
  bool operator==(const RawJson&) const = default;
};

struct EntityRef {
  std::string key;
  std::string display;
  std::string emoji;
  std::optional<std::string> href;
  std::optional<std::string> description;
  bool operator==(const EntityRef&) const = default;
};

/// A value kept out of line: alternatives a page seldom holds, or holds only beside their
/// text, cost a pointer in every inline instead of their whole size. Copied deeply, compared by
/// value, built from the value's own fields.
template <class T>
class Boxed {
 public:
  Boxed() : p_(std::make_unique<T>()) {}
  template <class... A>
    requires(!(sizeof...(A) == 1 && (std::is_same_v<std::remove_cvref_t<A>, Boxed> && ...)) &&
             requires(A&&... a) { T{std::forward<A>(a)...}; })
  Boxed(A&&... a) : p_(std::make_unique<T>(T{std::forward<A>(a)...})) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  // A box moved from reads as the empty value until it is assigned again.
  T& operator*() { return p_ ? *p_ : *(p_ = std::make_unique<T>()); }
  const T& operator*() const { return p_ ? *p_ : empty(); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  bool operator==(const Boxed& o) const { return **this == *o; }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> p_;
};

struct Inline;
using Inlines = std::vector<Inline>;

namespace inl {
struct Text { std::string text; bool operator==(const Text&) const = default; };
struct Bold { Inlines children; bool operator==(const Bold&) const; };
struct Italic { Inlines children; bool operator==(const Italic&) const; };
struct Strikethrough { Inlines children; bool operator==(const Strikethrough&) const; };
struct Code { std::string code; bool operator==(const Code&) const = default; };
struct Link {
  Inlines text;
  std::string href;
  std::optional<std::string> title;
  bool operator==(const Link&) const;
};
struct Image {
  std::string alt;
  std::string src;
  std::optional<std::string> title;
  bool operator==(const Image&) const = default;
};
struct Entity { EntityRef ref; bool operator==(const Entity&) const = default; };
struct LineBreak { bool operator==(const LineBreak&) const = default; };
}  // namespace inl

// A text run's size is its text's: links, images and entities are held by pointer.
struct Inline {
  using Text = inl::Text;
  using Bold = inl::Bold;
  using Italic = inl::Italic;
  using Strikethrough = inl::Strikethrough;
  using Code = inl::Code;
  using Link = Boxed<inl::Link>;
  using Image = Boxed<inl::Image>;
  using Entity = Boxed<inl::Entity>;
  using LineBreak = inl::LineBreak;
  std::variant<Text, Bold, Italic, Strikethrough, Code, Link, Image, Entity, LineBreak> value;
  bool operator==(const Inline&) const = default;
};

struct PageMeta {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> date;
  std::optional<std::int32_t> weight;
  std::optional<std::string> section;
  std::string path;
  std::map<std::string, std::vector<std::string>> taxonomies;
  std::map<std::string, RawJson> extra;
  bool operator==(const PageMeta&) const = default;
};

struct NavPage {
  std::string title;
  std::string path;
  bool current = false;
  bool operator==(const NavPage&) const = default;
};
struct NavSection {
  std::string title;
  std::string path;
  std::vector<NavPage> pages;
  bool active = false;
  bool operator==(const NavSection&) const = default;
};

struct DocumentNode;
struct ListItem {
  std::optional<bool> checked;
  std::vector<DocumentNode> content;
  bool operator==(const ListItem&) const;
};

namespace node {
// Front matter is held by pointer: one page has one, while every block of it is as large as
// the largest kind of block.
struct Page { Boxed<PageMeta> meta; std::vector<DocumentNode> body; bool operator==(const Page&) const; };
struct Heading {
  std::uint8_t level = 1;
  Inlines inlines;
  std::string id;
  bool operator==(const Heading&) const;
};
struct Paragraph { Inlines inlines; bool operator==(const Paragraph&) const; };
struct CodeBlock {
  std::optional<std::string> language;
  std::string content;
  bool operator==(const CodeBlock&) const = default;
};
struct BlockQuote { std::vector<DocumentNode> children; bool operator==(const BlockQuote&) const; };
struct List {
  bool ordered = false;
  std::optional<std::uint64_t> start;
  std::vector<ListItem> items;
  bool operator==(const List&) const;
};
struct Table {
  std::vector<Inlines> headers;
  std::vector<std::vector<Inlines>> rows;
  bool operator==(const Table&) const;
};
struct ThematicBreak { bool operator==(const ThematicBreak&) const = default; };
struct EntityReference { Boxed<EntityRef> ref; bool operator==(const EntityReference&) const = default; };
struct EntityMetrics {
  std::string key;
  std::string loc_display;
  std::string tests_display;
  std::optional<std::uint64_t> files;
  std::optional<std::uint64_t> crates;
  bool operator==(const EntityMetrics&) const = default;
};
struct NavTree { std::vector<NavSection> sections; bool operator==(const NavTree&) const = default; };
/// Author markup, passed through unchanged.
struct RawHtml { std::string html; bool operator==(const RawHtml&) const = default; };
}  // namespace node

struct DocumentNode {
  using Page = node::Page;
  using Heading = node::Heading;
  using Paragraph = node::Paragraph;
  using CodeBlock = node::CodeBlock;
  using BlockQuote = node::BlockQuote;
  using List = node::List;
  using Table = node::Table;
  using ThematicBreak = node::ThematicBreak;
  using EntityReference = node::EntityReference;
  using EntityMetrics = Boxed<node::EntityMetrics>;
  using NavTree = node::NavTree;
  using RawHtml = node::RawHtml;
  std::variant<Page, Heading, Paragraph, CodeBlock, BlockQuote, List, Table, ThematicBreak, EntityReference,
               EntityMetrics, NavTree, RawHtml>
      value;
  bool operator==(const DocumentNode&) const = default;
};

struct SearchEntry {
  std::string title;
  std::string path;
  std::optional<std::string> description;
  std::string body_preview;
  bool operator==(const SearchEntry&) const = default;
};

struct EntityRegistryEntry {
  std::string display;
  std::string emoji;
  std::string kind = "unknown";
  std::optional<std::string> description;
  std::optional<std::string> page;
  std::optional<std::string> repo;
  std::optional<std::string> domain;
  std::optional<std::int64_t> loc;
  std::optional<std::string> loc_display;
  std::optional<std::int64_t> tests;
  std::optional<std::string> tests_display;
  std::optional<std::int64_t> files;
  std::optional<std::int64_t> crates;
  bool operator==(const EntityRegistryEntry&) const = default;
};

struct SiteContent {
  std::vector<DocumentNode> pages;
  std::vector<NavSection> nav;
  std::vector<SearchEntry> search_index;
  std::map<std::string, EntityRegistryEntry> entities;
  bool operator==(const SiteContent&) const = default;
};

// JSON form: nodes externally tagged, records with every key written (null, [] and {} for
// absent and empty values). Reading takes missing optional values as absent and missing lists
// and maps as empty.
void read_value(core::serial::Source& s, RawJson& v);
template <class T> void read_value(core::serial::Source& s, Boxed<T>& v) { read_value(s, *v); }
template <class T> void write_value(core::serial::Sink& s, const Boxed<T>& v) { write_value(s, *v); }
void write_value(core::serial::Sink& s, const RawJson& v);
void read_value(core::serial::Source& s, Inline& v);
void write_value(core::serial::Sink& s, const Inline& v);
void read_value(core::serial::Source& s, DocumentNode& v);
void write_value(core::serial::Sink& s, const DocumentNode& v);
void read_value(core::serial::Source& s, EntityRef& v);
void write_value(core::serial::Sink& s, const EntityRef& v);
void read_value(core::serial::Source& s, PageMeta& v);
void write_value(core::serial::Sink& s, const PageMeta& v);
void read_value(core::serial::Source& s, NavPage& v);
void write_value(core::serial::Sink& s, const NavPage& v);
void read_value(core::serial::Source& s, NavSection& v);
void write_value(core::serial::Sink& s, const NavSection& v);
void read_value(core::serial::Source& s, ListItem& v);
void write_value(core::serial::Sink& s, const ListItem& v);
void read_value(core::serial::Source& s, SearchEntry& v);
void write_value(core::serial::Sink& s, const SearchEntry& v);
void read_value(core::serial::Source& s, EntityRegistryEntry& v);
void write_value(core::serial::Sink& s, const EntityRegistryEntry& v);
void read_value(core::serial::Source& s, SiteContent& v);
void write_value(core::serial::Sink& s, const SiteContent& v);

std::string write_document_json(const DocumentNode& node);
/// Two spaces per level.
std::string write_document_json_pretty(const DocumentNode& node);
/// Throws core::serial::ReadError.
DocumentNode read_document_json(std::string_view text);
std::string write_search_index_json(const std::vector<SearchEntry>& entries);

}  // namespace orvane::render::document
