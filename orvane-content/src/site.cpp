// Everything that reads TOML: front matter, section and page titles, the entity registry.

#include <utility>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "orvane/content/front_matter.hpp"
#include "orvane/content/site.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/text_file.hpp"
#include "orvane/core/config/toml_keys.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::content {

namespace fs = std::filesystem;
namespace log = core::log;
using render::document::EntityRegistryEntry;
using render::document::NavPage;
using render::document::NavSection;
using render::document::PageMeta;

namespace {

// Takes a decoded code point, not a byte. The set covers the Unicode white space characters, so a
// no-break space (0xA0) or an ideographic space (0x3000) before the opening fence is skipped like
// a plain blank.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Gives nullopt for text that is refused or malformed, while empty text gives an empty table;
// callers treat nullopt as a page without metadata.
std::optional<toml::table> parse_table(std::string_view text) {
  // split_front_matter cuts just before the "\n" of the closing fence, so a page with CRLF line
  // ends leaves a lone "\r" at the end, which TOML does not accept as a line end.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // Must come before the parse: a key with tens of thousands of dotted parts is refused here and
  // never reaches the parser.
  if (core::toml_key_depth_fault(text)) return std::nullopt;
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

template <class T> std::string stream_text(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Removes at most one quote from each end. The second empty check matters for a lone quote, which
// the first erase has already used up.
std::string strip_quotes(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// Appends to `out` and calls itself for arrays and tables, so a whole nested value is built in one
// buffer. Table keys come out in the sorted order toml++ keeps them in, not the order of the
// document.
void append_json(std::string& out, const toml::node& node) {
  if (const auto* s = node.as_string()) {
    core::serial::append_json_string(out, s->get());
  } else if (const auto* i = node.as_integer()) {
    out += std::to_string(i->get());
  } else if (const auto* f = node.as_floating_point()) {
    // JSON has no spelling for infinity or NaN, both of which TOML allows, so they become null.
    if (std::isfinite(f->get())) {
      core::serial::append_f64(out, f->get());
    } else {
      out += "null";
    }
  } else if (const auto* b = node.as_boolean()) {
    out += b->get() ? "true" : "false";
  } else if (const auto* a = node.as_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : *a) {
      if (!first) out += ',';
      first = false;
      append_json(out, e);
    }
    out += ']';
  } else if (const auto* t = node.as_table()) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : *t) {
      if (!first) out += ',';
      first = false;
      core::serial::append_json_string(out, k.str());
      out += ':';
      append_json(out, v);
    }
    out += '}';
  } else if (const auto* d = node.as_date()) {
    // JSON has no date type either; dates, times and date-times are written as strings in toml++'s
    // own text form.
    core::serial::append_json_string(out, stream_text(d->get()));
  } else if (const auto* tm = node.as_time()) {
    core::serial::append_json_string(out, stream_text(tm->get()));
  } else if (const auto* dt = node.as_date_time()) {
    core::serial::append_json_string(out, stream_text(dt->get()));
  } else {
    out += "null";
  }
}

std::optional<std::int32_t> weight_of(const toml::table& t) {
  const auto* i = t.get_as<std::int64_t>("weight");
  if (!i) return std::nullopt;
  const auto v = i->get();
  // The range is checked before the cast, which would otherwise change the value: 3000000000 is
  // above 2147483647 and so counts as no weight at all.
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Never converts: `title = 3` gives nullopt, the same as a missing key, while an empty string is
// returned as a value.
std::optional<std::string> string_of(const toml::table& t, std::string_view key) {
  if (const auto* s = t.get_as<std::string>(key)) return s->get();
  return std::nullopt;
}

// Drops the error details, so callers can only fall back to their defaults when a file can't be
// read.
bool read_file(const fs::path& path, std::string& out) {
  core::detail::TextFileError error;
  return core::detail::read_text_file(path, out, error, core::detail::kConfigFileCap);
}

bool is_dot_name(const fs::path& p) {
  // `auto` makes a copy here, which is needed because filename() returns a temporary path that is
  // gone after this statement.
  const auto name = p.filename().native();
  return !name.empty() && name.front() == '.';
}

}  // namespace

// Both returned parts are views into `text`, which must outlive them. Without a complete pair of
// fences, the body is the whole input, leading white space included.
FrontMatterSplit split_front_matter(std::string_view text) {
  std::string_view t = text;
  // Leading Unicode white space, decoded by hand to stay free of a UTF-8 library.
  while (!t.empty()) {
    const auto c = static_cast<unsigned char>(t[0]);
    char32_t cp = c;
    std::size_t len = 1;
    // For example, the bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, a no-break space, and E3 80 80
    // below gives 0x3000. Four-byte sequences need no branch, since their lead byte is not in the
    // set and ends the loop.
    if (c >= 0xC0 && c < 0xE0 && t.size() >= 2) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(t[1]) & 0x3Fu), len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && t.size() >= 3) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(t[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(t[2]) & 0x3Fu);
      len = 3;
    }
    if (!is_space(cp)) break;
    t.remove_prefix(len);
  }
  if (!t.starts_with("+++")) return {std::nullopt, text};
  std::string_view r = t.substr(3);
  if (r.starts_with('\n')) r.remove_prefix(1);
  // The closing fence counts only at the start of a line, so "+++" inside a value on one line does
  // not end the front matter.
  const auto p = r.find("\n+++");
  if (p == std::string_view::npos) return {std::nullopt, text};
  // Skips the line feed and three plus signs. Whatever follows on the fence's line belongs to the
  // body: "+++ tail" leaves " tail".
  std::string_view body = r.substr(p + 4);
  if (body.starts_with('\n')) body.remove_prefix(1);
  return {r.substr(0, p), body};
}

// Each key is read on its own, so one of the wrong type is left out without losing the others.
// Text that does not parse gives a default PageMeta.
PageMeta parse_front_matter(std::string_view front_matter) {
  PageMeta meta;
  const auto table = parse_table(front_matter);
  if (!table) return meta;
  const auto& t = *table;
  if (auto s = string_of(t, "title")) meta.title = std::move(*s);
  meta.description = string_of(t, "description");
  if (const auto* d = t.get("date")) {
    if (const auto* s = d->as_string()) {
      meta.date = s->get();
    } else if (const auto* dd = d->as_date()) {
      meta.date = stream_text(dd->get());
    } else if (const auto* tm = d->as_time()) {
      meta.date = stream_text(tm->get());
    } else if (const auto* dt = d->as_date_time()) {
      meta.date = stream_text(dt->get());
    } else {
      // Any other type is kept as its printed text, so `date = 12` becomes "12".
      std::ostringstream os;
      d->visit([&](const auto& v) { os << v; });
      meta.date = strip_quotes(os.str());
    }
  }
  meta.weight = weight_of(t);
  if (const auto* tax = t.get_as<toml::table>("taxonomies")) {
    for (const auto& [k, v] : *tax) {
      const auto* arr = v.as_array();
      // Tested before the map is indexed, because indexing would create an empty entry: `series =
      // "s"` leaves no "series" key. Within an array, elements that are not strings are dropped.
      if (!arr) continue;
      auto& list = meta.taxonomies[std::string(k.str())];
      for (const auto& e : *arr) {
        if (const auto* s = e.as_string()) list.push_back(s->get());
      }
    }
  }
  if (const auto* extra = t.get_as<toml::table>("extra")) {
    for (const auto& [k, v] : *extra) {
      // Extra values keep their structure as JSON text, so `n = 7` is stored as "7" and a table as
      // an object.
      std::string json;
      append_json(json, v);
      meta.extra[std::string(k.str())].text = std::move(json);
    }
  }
  return meta;
}

TitleAndWeight read_title_and_weight(std::string_view page_text) {
  const auto split = split_front_matter(page_text);
  if (!split.front_matter) return {};
  const auto table = parse_table(*split.front_matter);
  if (!table) return {};
  return {string_of(*table, "title"), weight_of(*table)};
}

// Reads exactly two levels: directories become sections and the .md files directly inside them
// become pages. A content directory that can't be opened gives an empty tree.
std::vector<NavSection> build_nav_tree(const fs::path& content_dir) {
  std::error_code ec;
  auto sorted_entries = [](const fs::path& dir, auto keep) {
    std::vector<fs::path> out;
    std::error_code e;
    fs::directory_iterator it(dir, e), end;
    if (e) return out;
    // Using the error_code overloads keeps a failing directory from throwing; entries collected
    // before the failure are still sorted and returned.
    for (; it != end; it.increment(e)) {
      if (e) break;
      if (is_dot_name(it->path())) continue;
      if (keep(it->path())) out.push_back(it->path());
    }
    // Directory iteration has no defined order, so sorting by name makes the result repeatable.
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return out;
  };
  const auto dirs = sorted_entries(content_dir, [](const fs::path& p) {
    std::error_code e;
    return fs::is_directory(p, e);
  });
  std::vector<std::pair<NavSection, std::int32_t>> sections;
  for (const auto& dir : dirs) {
    // The lossy text serves titles and paths only; files are still opened through the original
    // fs::path, whose bytes may not be valid UTF-8.
    const std::string name = core::env::utf8_lossy(dir.filename().native());
    NavSection section{name, "/" + name + "/", {}, false};
    // Sections without a usable weight get 999 and so follow those with a smaller one.
    std::int32_t weight = 999;
    const auto index = dir / "_index.md";
    std::string text;
    if (fs::is_regular_file(index, ec) && read_file(index, text)) {
      const auto tw = read_title_and_weight(text);
      if (tw.title) section.title = *tw.title;
      if (tw.weight) weight = *tw.weight;
    }
    const auto files = sorted_entries(dir, [](const fs::path& p) {
      std::error_code e;
      return fs::is_regular_file(p, e) && p.extension() == ".md" && p.filename() != "_index.md";
    });
    for (const auto& file : files) {
      const std::string stem = core::env::utf8_lossy(file.stem().native());
      NavPage page{stem, "/" + name + "/" + stem + "/", false};
      std::string page_text;
      // An unreadable or untitled page stays in the list under its file stem. Only the title is
      // used here: pages keep file name order whatever their weight.
      if (read_file(file, page_text)) {
        if (auto title = read_title_and_weight(page_text).title) page.title = std::move(*title);
      }
      section.pages.push_back(std::move(page));
    }
    sections.emplace_back(std::move(section), weight);
  }
  // Stability keeps the name order among equal weights: a (999), b (1), c (999) becomes b, a, c.
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<NavSection> out;
  out.reserve(sections.size());
  for (auto& s : sections) out.push_back(std::move(s.first));
  return out;
}

// Writes compact JSON with a fixed field order; no sections give "[]". Paths are escaped for JSON
// but not percent-encoded, so a space in a file name stays a space.
std::string write_nav_json(const std::vector<NavSection>& sections) {
  using core::serial::append_json_string;
  std::string out = "[";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    if (i) out += ',';
    out += "{\"title\":";
    append_json_string(out, s.title);
    out += ",\"path\":";
    append_json_string(out, s.path);
    out += ",\"pages\":[";
    for (std::size_t j = 0; j < s.pages.size(); ++j) {
      if (j) out += ',';
      out += "{\"title\":";
      append_json_string(out, s.pages[j].title);
      out += ",\"path\":";
      append_json_string(out, s.pages[j].path);
      out += s.pages[j].current ? ",\"current\":true}" : ",\"current\":false}";
    }
    out += s.active ? "],\"active\":true}" : "],\"active\":false}";
  }
  out += ']';
  return out;
}

// Every failure returns an empty registry. Read and parse failures log a warning, whereas a config
// without the entity table is accepted silently.
EntityRegistry load_entity_registry(const fs::path& config_path) {
  EntityRegistry registry;
  std::string text;
  core::detail::TextFileError error;
  if (!core::detail::read_text_file(config_path, text, error, core::detail::kConfigFileCap)) {
    log::warn("orvane::content_render::site",
              {{"config_path", stream_text(config_path)}, {"error", error.text}}, "Failed to read config.toml");
    return registry;
  }
  if (auto fault = core::toml_key_depth_fault(text)) {
    log::warn("orvane::content_render::site", {{"error", std::move(*fault)}}, "Failed to parse config.toml");
    return registry;
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    log::warn("orvane::content_render::site", {{"error", std::string(e.description())}}, "Failed to parse config.toml");
    return registry;
  }
  // Indexing a missing key in toml++ yields an empty view, so the chain needs no check until
  // as_table returns null.
  const auto* entities = root["extra"]["entity_registry"].as_table();
  if (!entities) return registry;
  registry.reserve(entities->size());
  // Negative and non-integer counts are treated as absent, while 0 is kept as a real count.
  auto count = [](const toml::table& t, std::string_view key) -> std::optional<std::int64_t> {
    const auto* i = t.get_as<std::int64_t>(key);
    if (!i || i->get() < 0) return std::nullopt;
    return i->get();
  };
  for (const auto& [key, value] : *entities) {
    const auto* t = value.as_table();
    if (!t) continue;
    EntityRegistryEntry e;
    const std::string name(key.str());
    // The table key stands in for a missing display name; the optional fields below stay empty, so
    // "not given" remains distinct from an empty string.
    e.display = string_of(*t, "display").value_or(name);
    e.emoji = string_of(*t, "emoji").value_or("");
    e.kind = string_of(*t, "kind").value_or("unknown");
    e.description = string_of(*t, "description");
    e.page = string_of(*t, "page");
    e.repo = string_of(*t, "repo");
    e.domain = string_of(*t, "domain");
    e.loc = count(*t, "loc");
    e.loc_display = string_of(*t, "loc_display");
    e.tests = count(*t, "tests");
    e.tests_display = string_of(*t, "tests_display");
    e.files = count(*t, "files");
    e.crates = count(*t, "crates");
    registry.emplace(name, std::move(e));
  }
  return registry;
}

fs::path resolve_storage_base() {
  // An explicit setting wins without any check that the path exists, unlike the two candidates
  // below, which are passed over when missing.
  if (auto v = core::env::var("COORD_STORAGE_PATH")) return fs::path(*v);
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    // The error_code form returns false when the path can't be examined, so the search moves on
    // instead of throwing.
    return fs::exists(p, ec);
  };
  if (auto v = core::env::var("XDG_DATA_HOME")) {
    const auto p = fs::path(*v) / "Kelvaro/coord-storage";
    if (exists(p)) return p;
  }
  if (auto v = core::env::var("HOME")) {
    const auto p = fs::path(*v) / ".local/share/Kelvaro/coord-storage";
    if (exists(p)) return p;
  }
  // The last resort is returned unchecked, so callers can receive a directory that does not exist.
  return "/var/lib/Kelvaro/coord-storage";
}

}  // namespace orvane::content
