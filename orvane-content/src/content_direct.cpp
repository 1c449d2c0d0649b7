// The direct backend: site state, path resolution, page rendering by modality and handlers.

#include "orvane/content/content_direct.hpp"

#include <stdexcept>
#include <system_error>

#include "answer_text.hpp"
#include "orvane/content/front_matter.hpp"
#include "orvane/content/markdown.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/text_file.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_pretty.hpp"
#include "orvane/render/description_compiler.hpp"
#include "orvane/render/document_compiler.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/scene/scene_json.hpp"

namespace orvane::content {

namespace fs = std::filesystem;
namespace log = core::log;
using render::ModalityOutput;
using namespace render::document;

namespace {

// Serves a site straight from a directory of Markdown files, static files and visualizations.
// ContentDirectState::create gathers what requests need, and the handlers read that state by const
// reference. content_direct_fallback decodes the request path and tries visualizations, static
// files and pages in that order. A page passes through shortcode embedding, front matter and a
// block-by-block renderer that writes JSON, a plain description or HTML into one AnswerText. Path
// checks work on the decoded path, so decoding has to come before resolving.
constexpr std::string_view kTarget = "orvane::web_mode::content_direct";
constexpr std::string_view kRenderingError = "Rendering error";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The remainder below a root: no leading "/", no parent or dot components (".well-known"
// excepted), so a request never names anything outside its root or hidden in it.
std::optional<std::string_view> remainder_of(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // Each component between slashes is looked at, the last one included, since the loop also runs
  // with pos equal to the size. "a/../b" stops at ".." and ".git/config" at ".git", while an empty
  // path or a doubled slash passes.
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const auto end = std::min(path.find('/', pos), path.size());
    const auto part = path.substr(pos, end - pos);
    if (part.starts_with('.') && part != ".well-known") return std::nullopt;
    pos = end + 1;
  }
  return path;
}

// A regular file whose real path stays below the real path of `root`.
bool is_file_inside(const fs::path& candidate, const fs::path& root) {
  // canonical follows symbolic links, so a link below the root that points outside it is refused.
  // Comparing component by component matters: as plain text "/srv/site" is a prefix of
  // "/srv/site2/x", but as components "site" and "site2" differ.
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return false;
  const auto real = fs::canonical(candidate, ec);
  if (ec) return false;
  const auto real_root = fs::canonical(root, ec);
  if (ec) return false;
  auto r = real_root.begin();
  auto c = real.begin();
  for (; r != real_root.end(); ++r, ++c) {
    if (c == real.end() || *r != *c) return false;
  }
  return true;
}

bool read_file(const fs::path& path, std::string& out, std::string* error_text = nullptr) {
  core::detail::TextFileError error;
  if (core::detail::read_text_file(path, out, error, std::size_t{64} << 20)) return true;
  if (error_text) *error_text = error.text;
  return false;
}

std::optional<std::string> svg_text(const ModalityOutput& out) {
  if (const auto* svg = out.get_if<ModalityOutput::Svg>()) return std::string(svg->bytes.view());
  return std::nullopt;
}

std::optional<std::string> description_text(const ModalityOutput& out) {
  if (const auto* d = out.get_if<ModalityOutput::Description>()) return std::string(d->bytes.view());
  return std::nullopt;
}

// Visualization shortcodes become their SVG in a block of its own, so that a shortcode on its
// own line is one HTML block of the page.
constexpr std::string_view kVizOpen = "{{ viz_embed(src=\"";

std::string embed_visualizations(std::string_view text, const builtin::VizRegistry& registry) {
  constexpr std::string_view open = kVizOpen;
  constexpr std::string_view close = "\") }}";
  std::string out(text);
  std::size_t pos = 0;
  while (true) {
    const auto start = out.find(open, pos);
    // Without a further opening, or with an opening that is never closed, the rest of the text
    // stays as it is.
    if (start == std::string::npos) break;
    const auto src_start = start + open.size();
    const auto end = out.find(close, src_start);
    if (end == std::string::npos) break;
    std::string_view slug(out.data() + src_start, end - src_start);
    if (slug.size() >= 5 && slug.starts_with("/viz/")) slug.remove_prefix(5);
    // Left empty when the slug is unknown or its SVG is unusable, so such a shortcode disappears
    // from the page.
    std::string replacement;
    if (auto scene = registry.build_scene(slug)) {
      auto svg = svg_text(render::SvgCompiler{}.compile(*scene));
      if (svg && core::env::is_valid_utf8(*svg)) replacement = "<div class=\"viz-embed\">" + *svg + "</div>";
    }
    // slug is a view into out, so this has to come after its last use. With the shortcode at 0 and
    // a source of "/viz/a", the source runs from 18 to 24 and 24 + 5 - 0 = 29 characters are
    // replaced. Searching goes on behind the replacement, so markup inside the SVG is not expanded
    // again.
    out.replace(start, end + close.size() - start, replacement);
    pos = start + replacement.size();
  }
  return out;
}

// One address has several forms depending on Accept. The header tells shared caches to keep them
// apart; without it a cached JSON form could be handed to a browser asking for HTML.
ContentResponse with_vary(ContentResponse r) {
  r.headers.emplace_back("Vary", "Accept");
  return r;
}

}  // namespace

std::string ContentResponse::cache_control() const {
  return max_age > 0 ? "public, max-age=" + std::to_string(max_age) : std::string();
}

ContentResponse build_response(std::string body, std::string_view content_type, std::uint64_t max_age) {
  bool valid = true;
  // Control characters other than tab are refused because a CR or LF could end the header early.
  // The loop variable is unsigned so that bytes above 127 don't look negative and fall under the
  // lower bound. Callers compare content_type with what they passed to learn of a replacement.
  for (unsigned char c : content_type) {
    if ((c < 32 && c != 9) || c == 127) valid = false;
  }
  ContentResponse r;
  r.content_type = valid ? std::string(content_type) : "application/octet-stream";
  r.max_age = max_age;
  r.body = std::move(body);
  return r;
}

ContentResponse text_response(unsigned status, std::string body) {
  ContentResponse r = build_response(std::move(body), kPlainType, 0);
  r.status = status;
  return r;
}

ContentResponse not_found() { return text_response(404, "Not Found"); }

// An absent header, or one with a byte outside tab and printable ASCII, counts as a request for
// HTML. The whole header is given up then, not just the bad part.
std::string accept_text(const std::optional<std::string_view>& header) {
  if (!header) return "text/html";
  for (unsigned char c : *header) {
    if (c != 9 && (c < 32 || c > 126)) return "text/html";
  }
  return std::string(*header);
}

std::optional<std::string> decode_request_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Two digits have to follow the percent sign: in "%41" at 0 the test is 2 >= 3 and passes on
    // to give 4 * 16 + 1 = 65, "A"; "%4" gives 2 >= 2 and is refused.
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    // An encoded slash would create a path component that wasn't in the request's own structure,
    // and a NUL would cut the name short in C calls such as fopen. Encoded dots are let through
    // here and caught by remainder_of, which sees the decoded text.
    if (c == '\0' || c == '/') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

ContentDirectState ContentDirectState::create(const fs::path& content_dir) {
  ContentDirectState s;
  s.content_dir = content_dir;
  fs::path site_root = content_dir.parent_path();
  // The parent of the root directory is the root itself, so the current directory serves as the
  // site root in that case. Otherwise "/srv/site/content" gives "/srv/site", where config.toml and
  // static are looked for.
  if (content_dir.has_root_path() && content_dir == content_dir.root_path()) site_root = ".";
  const auto config = site_root / "config.toml";
  std::error_code ec;
  if (!fs::exists(config, ec)) {
    log::warn(kTarget, {{"config_path", config.string()}}, "config.toml not found, entity resolution disabled");
  } else {
    s.entities = load_entity_registry(config);
  }
  s.nav_sections = build_nav_tree(content_dir);
  const auto static_candidate = site_root / "static";
  if (fs::is_directory(static_candidate, ec)) s.static_dir = static_candidate;
  log::info(kTarget,
            {{"content_dir", content_dir.string()},
             {"entities", static_cast<std::uint64_t>(s.entities.size())},
             {"nav_sections", static_cast<std::uint64_t>(s.nav_sections.size())},
             {"static_dir", s.static_dir ? s.static_dir->string() : std::string("none")}},
            "Content-direct backend initialized");
  // This comes after static_dir is settled, since discovery takes it as input; it is empty when
  // the site has no static directory.
  s.viz_registry = builtin::VizRegistry::discover(s.static_dir);
  return s;
}

std::optional<fs::path> ContentDirectState::resolve_static_path(std::string_view path) const {
  if (!static_dir) return std::nullopt;
  const auto rest = remainder_of(path);
  if (!rest || rest->empty()) return std::nullopt;
  // operator/ drops the left side when the right one is absolute. remainder_of has removed the
  // leading slashes, so the result starts below static_dir.
  auto candidate = *static_dir / fs::path(*rest);
  if (is_file_inside(candidate, *static_dir)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> ContentDirectState::resolve_content_path(std::string_view path) const {
  const auto rest = remainder_of(path);
  if (!rest) return std::nullopt;
  std::vector<fs::path> candidates;
  std::string_view trimmed = *rest;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // For "/guide/" the candidates are guide.md, guide/_index.md and guide/index.md, and the first
  // that exists inside content_dir wins. For "/" the trimmed text is empty, so this one is
  // skipped, as it would name a file called ".md".
  if (!trimmed.empty()) candidates.push_back(content_dir / fs::path(std::string(trimmed) + ".md"));
  candidates.push_back(content_dir / fs::path(*rest) / "_index.md");
  candidates.push_back(content_dir / fs::path(*rest) / "index.md");
  for (auto& c : candidates) {
    if (is_file_inside(c, content_dir)) return c;
  }
  return std::nullopt;
}

std::string_view mime_from_extension(const fs::path& path) {
  // A copy, not a reference: filename() returns a temporary, and ext below is a view into this
  // string. The lookup is case-sensitive, so "a.PNG" gets the fallback type.
  const auto name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"css", "text/css; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ico", "image/x-icon"},
      {"xml", "application/xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : table) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

ContentResponse render_content_with_modality(std::string_view text, std::string_view path, std::string_view accept,
                                             std::string_view query, const ContentDirectState& state,
                                             std::uint64_t max_age) {
  // Most pages embed nothing: they are read in place rather than copied.
  std::string with_embeds;
  // embedded views either the caller's text or with_embeds, which is why with_embeds is declared
  // outside the branch. Shortcodes are expanded before the Markdown is parsed, so the SVG is read
  // as part of the page.
  std::string_view embedded = text;
  if (text.find(kVizOpen) != std::string_view::npos) {
    with_embeds = embed_visualizations(text, state.viz_registry);
    embedded = with_embeds;
  }
  const auto split = split_front_matter(embedded);
  PageMeta meta = split.front_matter ? parse_front_matter(*split.front_matter) : PageMeta{};
  // Set after the front matter is parsed, so the request's path stands whatever the page itself
  // says.
  meta.path = std::string(path);
  if (!table_cells_within_bound(split.body)) {
    log::warn(kTarget, {{"path", std::string(path)}}, "Page tables exceed the cell bound; not rendered");
    return text_response(500, std::string(kRenderingError));
  }
  // Each block of the page is converted, resolved and written before the next: the page's model
  // never stands whole beside the parser's tree and the answer. The forms below are those of the
  // whole page, written around its body; a long table, list or paragraph comes a piece at a time.
  DocumentNode head{DocumentNode::Page{std::move(meta), {}}};
  // About the page's own length, so that a short answer is seldom regrown.
  detail::AnswerText answer(text.size() + 4096);
  // Feeds the page's blocks to one of two callbacks: write for whole nodes, piece for parts of a
  // long table, list or paragraph. Both see shortcodes already resolved, and the answer is settled
  // after each call, so callbacks append to answer.out() and must not expect earlier text to be
  // still there.
  const auto each_node = [&](const auto& write, const auto& piece) {
    const BlockPieces pieces = [&](DocumentNode& node, bool first, bool last) {
      if (auto* table = std::get_if<DocumentNode::Table>(&node.value)) {
        // Headers are resolved with the first piece alone. block_piece requires later pieces to
        // open with the same text as the first, so the node has to carry its resolved headers
        // along.
        if (first) {
          for (auto& cell : table->headers) resolve_inlines(cell, state.entities);
        }
        for (auto& row : table->rows) {
          for (auto& cell : row) resolve_inlines(cell, state.entities);
        }
      } else if (auto* list = std::get_if<DocumentNode::List>(&node.value)) {
        for (auto& item : list->items) resolve_shortcodes(item.content, state.entities);
      } else if (auto* paragraph = std::get_if<DocumentNode::Paragraph>(&node.value)) {
        resolve_inlines(paragraph->inlines, state.entities);
      }
      piece(node, first, last);
      answer.settle();
    };
    for_each_markdown_block(
        split.body,
        [&](std::vector<DocumentNode>& nodes) {
          resolve_shortcodes(nodes, state.entities);
          for (const auto& n : nodes) write(n);
          answer.settle();
        },
        &pieces);
  };
  const auto drop_tail = [](std::string& out, std::string_view tail) {
    // The renderers' closing text is repeated as literals in this function. If the two drift
    // apart, this throws instead of cutting the wrong bytes.
    if (!out.ends_with(tail)) throw std::logic_error("page form");
    out.resize(out.size() - tail.size());
  };
  // A piece written as a block of its own, cut so that the pieces join into the text of the whole
  // block: less the text before its first row, item or inline after the first piece, less the
  // text after its last before the last piece; `joiner` goes between those of two pieces.
  std::string piece_head, piece_text;
  const auto block_piece = [&](std::string& out, DocumentNode& node, bool first, bool last, std::string_view tail,
                               std::string_view joiner, const auto& write) {
    auto* table = std::get_if<DocumentNode::Table>(&node.value);
    auto* list = std::get_if<DocumentNode::List>(&node.value);
    auto* paragraph = std::get_if<DocumentNode::Paragraph>(&node.value);
    // piece_head is the block written with no content and without its tail, kept until the block's
    // last piece. In JSON, with items a, b and then c, the first piece gives head + "a,b", the
    // second adds "," and "c" after its own head is skipped, and the last one adds "]}}".
    if (first) {
      piece_head.clear();
      write(piece_head, table  ? DocumentNode{DocumentNode::Table{table->headers, {}}}
                        : list ? DocumentNode{DocumentNode::List{list->ordered, list->start, {}}}
                               : DocumentNode{DocumentNode::Paragraph{}});
      drop_tail(piece_head, tail);
    }
    // A later piece without rows, items or inlines adds nothing; the joiner would otherwise be
    // left dangling. The paragraph pointer is used whenever the node is neither table nor list, so
    // callers must pass one of these three kinds.
    const bool held = table ? !table->rows.empty() : list ? !list->items.empty() : !paragraph->inlines.empty();
    piece_text.clear();
    write(piece_text, node);
    if (!piece_text.starts_with(piece_head)) throw std::logic_error("block form");
    drop_tail(piece_text, tail);
    if (first) {
      out += piece_text;
    } else if (held) {
      out += joiner;
      out.append(piece_text, piece_head.size());
    }
    if (last) out += tail;
  };
  // JSON is tested before plain text, so an Accept header naming both yields JSON. These are
  // substring tests: order and quality values in the header play no part, and a match in the query
  // overrides the header.
  if (accept.find("application/json") != std::string_view::npos ||
      query.find("modality=json") != std::string_view::npos) {
    try {
      // The compact form is written a block at a time and laid out as it is written.
      core::detail::PrettyJson pretty;
      std::string json;
      core::serial::append_json(json, head);
      // An empty page ends in "[]}}". That is cut off and a lone "[" written, so the blocks can
      // follow as elements; the "]}}" after the last block closes the page again.
      drop_tail(json, "[]}}");
      json += '[';
      // A slice at a time: a deep block's indents can make its pretty form many times its own.
      const auto lay_out = [&] {
        constexpr std::size_t kSlice = 16 * 1024;
        // 40000 bytes go in as slices of 16384, 16384 and 7232. The slices may cut a token in two,
        // so pretty has to be the one object that sees them all in order.
        for (std::size_t at = 0; at < json.size(); at += kSlice) {
          pretty.write(answer.out(), std::string_view(json).substr(at, kSlice));
          answer.settle();
        }
        json.clear();
      };
      lay_out();
      bool first = true;
      const auto compact = [](std::string& out, const DocumentNode& n) { core::serial::append_json(out, n); };
      each_node(
          [&](const DocumentNode& n) {
            if (!first) json += ',';
            first = false;
            core::serial::append_json(json, n);
            lay_out();
          },
          [&](DocumentNode& node, bool first_piece, bool last) {
            // The comma between blocks belongs before a block's first piece alone; pieces of the
            // same block are joined by the joiner given to block_piece. The flag is shared with
            // the callback above, so whole and pieced blocks may follow each other in either
            // order.
            if (first_piece && !first) json += ',';
            first = false;
            block_piece(json, node, first_piece, last, "]}}", ",", compact);
            lay_out();
          });
      json += "]}}";
      lay_out();
      pretty.finish(answer.out());
      return with_vary(build_response(answer.take(), kJsonType, max_age));
    } catch (const std::exception&) {
      // Nothing has been sent yet, so a failure midway, a form mismatch from drop_tail included,
      // drops the partial answer and replaces it with a 500.
      return with_vary(text_response(500, std::string(kRenderingError)));
    }
  }
  if (accept.find("text/plain") != std::string_view::npos ||
      query.find("modality=description") != std::string_view::npos) {
    render_description_node(answer.out(), head, 0);  // an empty body adds nothing after the heading lines
    // A table is described by its headers and its count of rows alone; a list's count of items
    // comes before them, and is put in once they are all described.
    DocumentNode::Table described;
    std::size_t rows = 0, items = 0, list_at = 0;
    const auto plain = [](std::string& out, const DocumentNode& n) { render_description_node(out, n, 0); };
    each_node([&](const DocumentNode& n) { render_description_node(answer.out(), n, 0); },
              [&](DocumentNode& node, bool first, bool last) {
                if (auto* list = std::get_if<DocumentNode::List>(&node.value)) {
                  if (first) {
                    // size() counts the bytes already moved into parts, so this position stays
                    // valid when settle runs between pieces. Blocks come in page order, which
                    // keeps the insert positions ascending as AnswerText::insert requires.
                    list_at = answer.size();
                    items = 0;
                  }
                  // items is the number described before this piece: pieces of 200 and 50 items
                  // are written with 0 and 200, and the head line then reports 250.
                  render_description_list_items(answer.out(), *list, 0, items);
                  items += list->items.size();
                  if (!last) return;
                  std::string line;
                  render_description_list_head(line, list->ordered, items, 0);
                  answer.insert(list_at, std::move(line));
                  return;
                }
                auto* table = std::get_if<DocumentNode::Table>(&node.value);
                if (!table) return block_piece(answer.out(), node, first, last, "\n", "", plain);
                if (first) {
                  described.headers = table->headers;
                  rows = 0;
                }
                rows += table->rows.size();
                if (!last) return;
                // Rows without cells describe as the table's rows do.
                described.rows.resize(rows);
                render_description_node(answer.out(), DocumentNode{std::move(described)}, 0);
                // The move leaves described in an unspecified state; the reset gives the next
                // table of the page an empty one.
                described = {};
              });
    return with_vary(build_response(answer.take(), kPlainType, max_age));
  }
  // The compiler's own writer, straight into the body.
  constexpr std::string_view kPageEnd = "</article>\n</body>\n</html>";
  render_html_node(answer.out(), head);
  // Has to happen before the first settle, because drop_tail sees just the open string and settle
  // may move the text out of it. The same ending is added back after the last block.
  drop_tail(answer.out(), kPageEnd);
  const auto markup = [](std::string& out, const DocumentNode& n) { render_html_node(out, n); };
  each_node([&](const DocumentNode& n) { render_html_node(answer.out(), n); },
            [&](DocumentNode& node, bool first, bool last) {
              const auto* list = std::get_if<DocumentNode::List>(&node.value);
              // Must equal the closing text render_html_node writes for the same kind of node, as
              // block_piece removes it from each piece and writes it once after the last.
              const std::string_view tail = std::holds_alternative<DocumentNode::Table>(node.value) ? "</tbody></table>\n"
                                            : !list                                                ? "</p>\n"
                                            : list->ordered                                        ? "</ol>\n"
                                                                                                   : "</ul>\n";
              block_piece(answer.out(), node, first, last, tail, "", markup);
            });
  answer.out() += kPageEnd;
  return with_vary(build_response(answer.take(), kHtmlType, max_age));
}

ContentResponse render_content(std::string_view text, std::string_view path, const ContentDirectState& state) {
  return render_content_with_modality(text, path, "text/html", "", state, 0);
}

ContentResponse content_direct_index(const ContentDirectState& state) {
  const auto index = state.content_dir / "_index.md";
  std::string text;
  std::error_code ec;
  // A missing or unreadable index falls back to the built-in page below, so the root address still
  // answers.
  if (fs::is_regular_file(index, ec) && read_file(index, text)) return render_content(text, "/", state);
  return build_response(
      "<!DOCTYPE html><html><head><title>Orvane</title></head>\n"
      "<body><h1>Orvane</h1><p>Content-direct mode active. Navigate to a content path.</p></body></html>",
      kHtmlType, 0);
}

ContentResponse content_direct_nav(const ContentDirectState& state) {
  return build_response(write_nav_json(state.nav_sections), kJsonType, 0);
}

ContentResponse content_direct_viz(const ContentDirectState& state) {
  return build_response(builtin::write_viz_list_json(state.viz_registry.list()), kJsonType, 0);
}

ContentResponse serve_static_file(const fs::path& file, std::uint64_t max_age) {
  std::string bytes;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // Checked before the buffer is allocated; 256 << 20 is 268435456 bytes, and larger files are
  // answered with 404.
  if (ec || size > (std::uintmax_t{256} << 20)) return not_found();
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return not_found();
  bytes.resize(static_cast<std::size_t>(size));
  const auto got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // If the file shrank after its size was taken, the body is cut to what was read; if it grew, the
  // added bytes are left out.
  bytes.resize(got);
  return build_response(std::move(bytes), mime_from_extension(file), max_age);
}

ContentResponse handle_viz_route(std::string_view path, std::string_view query, const ContentDirectState& state,
                                 std::uint64_t max_age) {
  enum class Format { Svg, SceneJson, Description, AnimationJson };
  // SVG is what an absent or unknown format yields. With several formats in one query, the order
  // of the tests below decides, not the order in the query.
  Format format = Format::Svg;
  if (query.find("format=scene-json") != std::string_view::npos) {
    format = Format::SceneJson;
  } else if (query.find("format=description") != std::string_view::npos) {
    format = Format::Description;
  } else if (query.find("format=animation-json") != std::string_view::npos) {
    format = Format::AnimationJson;
  }
  const std::string_view slug = path.size() > 4 && path.starts_with("/viz/") ? path.substr(5) : std::string_view();
  const auto& registry = state.viz_registry;
  // Animations come from a registry call of their own and are handled before a scene is built, so
  // a slug with a scene but no animation gets its own 404 text.
  if (format == Format::AnimationJson) {
    auto anim = registry.build_animation(slug);
    if (!anim) return text_response(404, "No animation defined for this visualization");
    try {
      return build_response(render::write_sequence_json(*anim), kJsonType, max_age);
    } catch (const std::exception&) {
      return text_response(500, std::string(kRenderingError));
    }
  }
  auto scene = registry.build_scene(slug);
  if (!scene) {
    // The 404 lists the known slugs, separated by commas, so a mistyped name can be corrected from
    // the answer itself.
    std::string names;
    for (const auto& s : registry.available()) {
      if (!names.empty()) names += ", ";
      names += s;
    }
    return text_response(404, "Unknown visualization: " + std::string(slug) + ". Available: " + names);
  }
  switch (format) {
    case Format::SceneJson:
      try {
        return build_response(scene::write_scene_json(*scene), kJsonType, max_age);
      } catch (const std::exception&) {
        return text_response(500, std::string(kRenderingError));
      }
    case Format::Description: {
      auto text = description_text(render::DescriptionCompiler{}.compile(*scene));
      if (!text) return text_response(500, "Description compilation error");
      return build_response(std::move(*text), kPlainType, max_age);
    }
    default: {
      auto svg = svg_text(render::SvgCompiler{}.compile(*scene));
      if (!svg) return text_response(500, "SVG compilation error");
      return build_response(std::move(*svg), "image/svg+xml; charset=utf-8", max_age);
    }
  }
}

ContentResponse content_direct_fallback(const ContentRequest& request, const ContentDirectState& state,
                                        std::uint64_t max_age) {
  const auto decoded = decode_request_path(request.path);
  if (!decoded) return not_found();
  if (decoded->size() >= 5 && decoded->starts_with("/viz/")) {
    return handle_viz_route(*decoded, request.query, state, max_age);
  }
  // Static files come before pages, so a static file hides a page that would answer to the same
  // path.
  if (auto file = state.resolve_static_path(*decoded)) return serve_static_file(*file, max_age);
  if (auto page = state.resolve_content_path(*decoded)) {
    std::string text, error;
    // A page that was found but can't be read, for example one over the 64 MiB limit in read_file,
    // is logged with its reason and answered as 404.
    if (!read_file(*page, text, &error)) {
      log::error(kTarget, {{"path", page->string()}, {"error", error}}, "Failed to read content");
      return not_found();
    }
    // The lookup used the decoded path, but the page's metadata receives the path as requested,
    // percent signs included.
    return render_content_with_modality(text, request.path, request.accept, request.query, state, max_age);
  }
  return not_found();
}

}  // namespace orvane::content
