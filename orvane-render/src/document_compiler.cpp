/*
 * Renders a tree of document nodes as HTML or as indented plain text. Each form has a pair of
 * mutually supporting functions, one for block nodes that calls itself for nested blocks and one
 * for the inline runs inside them. They append to one string passed down by reference, so the
 * order of calls is the order of the output. compile_to_html and compile_to_description own that
 * string and wrap it as a ModalityOutput. Link and image addresses in the HTML form pass through
 * safe_href, while the text form prints them as they are.
 */
#include "orvane/render/document_compiler.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "text_out.hpp"

namespace orvane::render::document {

namespace {

// The same escaping serves element text and attribute values, so callers need not tell the two
// apart.
void esc(std::string& out, std::string_view s) { detail::append_escaped_attr(out, s); }

// Writes a link when the entity has an href and a plain span otherwise. The test is repeated at
// the end so that the closing tag matches the opening one.
void entity_html(std::string& out, const EntityRef& e) {
  if (e.href) {
    out += "<a class=\"entity-ref\" href=\"";
    out += safe_href(*e.href);
    out += "\" data-entity=\"";
  } else {
    out += "<span class=\"entity-ref\" data-entity=\"";
  }
  esc(out, e.key);
  out += "\">";
  esc(out, e.emoji);
  out += ' ';
  esc(out, e.display);
  out += e.href ? "</a>" : "</span>";
}

// Deeper levels than a reader follows share the deepest indent, so a line never costs more
// than its text and 256 blanks.
constexpr std::size_t kMaxIndentDepth = 128;
// Two blanks a level: depth 3 gives 6, and depth 200 gives 256.
void indent(std::string& out, std::size_t depth) { out.append(2 * std::min(depth, kMaxIndentDepth), ' '); }

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  esc(out, text);
  return out;
}

// Returns text that is already escaped. An address with a scheme other than http, https or mailto
// becomes "#"; one without a scheme, such as a relative path, is kept.
std::string safe_href(std::string_view address) {
  // Browsers ignore white space and control characters inside a scheme ("java\tscript:"):
  // look at the address without them.
  std::string scheme;
  bool has_scheme = false;
  for (char c : address) {
    // Where char is signed, bytes from 0x80 up are negative: they would pass for control
    // characters in the test below, and std::tolower must not be given them.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) continue;
    if (c == ':') {
      // A colon with nothing before it does not end a scheme.
      has_scheme = !scheme.empty();
      break;
    }
    // A colon after one of these belongs to the path, query or fragment: "docs/a:b" stops at the
    // slash and counts as relative.
    if (c == '/' || c == '?' || c == '#') break;
    // Lower case lets "HTTPS:" match the list below.
    scheme += static_cast<char>(std::tolower(u));
  }
  if (has_scheme && scheme != "http" && scheme != "https" && scheme != "mailto") return "#";
  // Escapes the address as given; the stripped, lower-case copy serves the scheme test alone.
  return html_escape(address);
}

// Styled runs and link texts hold inlines of their own and are rendered by recursion, so the call
// depth follows the nesting of the document. Closing tags are written after the nested call, which
// keeps the elements properly nested.
void render_html_inlines(std::string& out, const Inlines& inlines) {
  for (const Inline& i : inlines) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Inline::Text>) {
            esc(out, v.text);
          } else if constexpr (std::is_same_v<T, Inline::Bold>) {
            out += "<strong>";
            render_html_inlines(out, v.children);
            out += "</strong>";
          } else if constexpr (std::is_same_v<T, Inline::Italic>) {
            out += "<em>";
            render_html_inlines(out, v.children);
            out += "</em>";
          } else if constexpr (std::is_same_v<T, Inline::Strikethrough>) {
            out += "<del>";
            render_html_inlines(out, v.children);
            out += "</del>";
          } else if constexpr (std::is_same_v<T, Inline::Code>) {
            out += "<code>";
            esc(out, v.code);
            out += "</code>";
          } else if constexpr (std::is_same_v<T, Inline::Link>) {
            out += "<a href=\"";
            // Appended without esc, as safe_href has escaped it already and a second pass would
            // escape the escapes.
            out += safe_href(v->href);
            out += '"';
            if (v->title) {
              out += " title=\"";
              esc(out, *v->title);
              out += '"';
            }
            out += '>';
            render_html_inlines(out, v->text);
            out += "</a>";
          } else if constexpr (std::is_same_v<T, Inline::Image>) {
            out += "<img src=\"";
            out += safe_href(v->src);
            out += "\" alt=\"";
            esc(out, v->alt);
            out += '"';
            if (v->title) {
              out += " title=\"";
              esc(out, *v->title);
              out += '"';
            }
            out += " />";
          } else if constexpr (std::is_same_v<T, Inline::Entity>) {
            entity_html(out, v->ref);
          } else {
            out += "<br />";
          }
        },
        i.value);
  }
}

// A Page writes a complete HTML document, while the other nodes write fragments. A Page therefore
// belongs at the root, and compiling another node gives a piece to embed in a page.
void render_html_node(std::string& out, const DocumentNode& node) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        using N = DocumentNode;
        if constexpr (std::is_same_v<T, N::Page>) {
          out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>";
          esc(out, v.meta->title);
          out += "</title>\n";
          if (v.meta->description) {
            out += "<meta name=\"description\" content=\"";
            esc(out, *v.meta->description);
            out += "\" />\n";
          }
          out += "</head>\n<body>\n<article>\n<h1>";
          esc(out, v.meta->title);
          out += "</h1>\n";
          for (const auto& n : v.body) render_html_node(out, n);
          out += "</article>\n</body>\n</html>";
        } else if constexpr (std::is_same_v<T, N::Heading>) {
          fmt::format_to(std::back_inserter(out), "<h{} id=\"", v.level);
          esc(out, v.id);
          out += "\">";
          render_html_inlines(out, v.inlines);
          fmt::format_to(std::back_inserter(out), "</h{}>\n", v.level);
        } else if constexpr (std::is_same_v<T, N::Paragraph>) {
          out += "<p>";
          render_html_inlines(out, v.inlines);
          out += "</p>\n";
        } else if constexpr (std::is_same_v<T, N::CodeBlock>) {
          if (v.language) {
            out += "<pre><code class=\"language-";
            esc(out, *v.language);
            out += "\">";
          } else {
            out += "<pre><code>";
          }
          // Follows the opening tags with no line break or indent, since white space inside a pre
          // element is shown.
          esc(out, v.content);
          out += "</code></pre>\n";
        } else if constexpr (std::is_same_v<T, N::BlockQuote>) {
          out += "<blockquote>\n";
          for (const auto& n : v.children) render_html_node(out, n);
          out += "</blockquote>\n";
        } else if constexpr (std::is_same_v<T, N::List>) {
          // A start number counts for ordered lists alone; an unordered list ignores it.
          if (v.ordered && v.start) fmt::format_to(std::back_inserter(out), "<ol start=\"{}\">\n", *v.start);
          else out += v.ordered ? "<ol>\n" : "<ul>\n";
          for (const ListItem& item : v.items) {
            // checked has three states: unset writes a plain item, false an empty box and true a
            // ticked one.
            if (!item.checked) out += "<li>";
            else out += *item.checked ? "<li><input type=\"checkbox\" disabled checked />"
                                      : "<li><input type=\"checkbox\" disabled  />";
            for (const auto& n : item.content) render_html_node(out, n);
            out += "</li>\n";
          }
          out += v.ordered ? "</ol>\n" : "</ul>\n";
        } else if constexpr (std::is_same_v<T, N::Table>) {
          out += "<table>\n<thead><tr>\n";
          for (const auto& cell : v.headers) {
            out += "<th>";
            render_html_inlines(out, cell);
            out += "</th>";
          }
          out += "\n</tr></thead>\n<tbody>\n";
          for (const auto& row : v.rows) {
            out += "<tr>";
            // A row is written with the cells it has and is not padded or cut to the number of
            // headers.
            for (const auto& cell : row) {
              out += "<td>";
              render_html_inlines(out, cell);
              out += "</td>";
            }
            out += "</tr>\n";
          }
          out += "</tbody></table>\n";
        } else if constexpr (std::is_same_v<T, N::ThematicBreak>) {
          out += "<hr />\n";
        } else if constexpr (std::is_same_v<T, N::EntityReference>) {
          entity_html(out, *v.ref);
        } else if constexpr (std::is_same_v<T, N::EntityMetrics>) {
          out += "<div class=\"entity-metrics\" data-entity=\"";
          esc(out, v->key);
          out += "\"><span class=\"loc\">";
          esc(out, v->loc_display);
          out += "</span> <span class=\"tests\">";
          esc(out, v->tests_display);
          out += "</span>";
          if (v->files) fmt::format_to(std::back_inserter(out), " <span class=\"files\">{} files</span>", *v->files);
          if (v->crates) fmt::format_to(std::back_inserter(out), " <span class=\"crates\">{} crates</span>", *v->crates);
          out += "</div>\n";
        } else if constexpr (std::is_same_v<T, N::NavTree>) {
          out += "<nav class=\"site-nav\">\n";
          for (const NavSection& s : v.sections) {
            // Sections are written open whether active or not; active just adds the class.
            out += s.active ? "<details class=\"active\" open>\n" : "<details open>\n";
            out += "<summary><a href=\"";
            out += safe_href(s.path);
            out += "\">";
            esc(out, s.title);
            out += "</a></summary>\n<ul>\n";
            for (const NavPage& p : s.pages) {
              out += p.current ? "<li class=\"current\"><a href=\"" : "<li><a href=\"";
              out += safe_href(p.path);
              out += "\">";
              esc(out, p.title);
              out += "</a></li>\n";
            }
            out += "</ul>\n</details>\n";
          }
          out += "</nav>\n";
        } else {
          // Written as it stands, because the value is markup and escaping would show its tags as
          // text.
          out += v.html;
        }
      },
      node.value);
}

// Writes plain text, so nothing is escaped and bold, italic and struck runs keep just their words.
// A link with text "docs" and address "/d" reads "docs (link: /d)".
void render_description_inlines(std::string& out, const Inlines& inlines) {
  for (const Inline& i : inlines) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Inline::Text>) {
            out += v.text;
          } else if constexpr (std::is_same_v<T, Inline::Bold> || std::is_same_v<T, Inline::Italic> ||
                               std::is_same_v<T, Inline::Strikethrough>) {
            render_description_inlines(out, v.children);
          } else if constexpr (std::is_same_v<T, Inline::Code>) {
            out += '`';
            out += v.code;
            out += '`';
          } else if constexpr (std::is_same_v<T, Inline::Link>) {
            render_description_inlines(out, v->text);
            out += " (link: ";
            out += v->href;
            out += ')';
          } else if constexpr (std::is_same_v<T, Inline::Image>) {
            fmt::format_to(std::back_inserter(out), "[Image: {} ({})]", v->alt, v->src);
          } else if constexpr (std::is_same_v<T, Inline::Entity>) {
            fmt::format_to(std::back_inserter(out), "{} {}", v->ref.emoji, v->ref.display);
          } else {
            // A line break becomes a blank, so that it does not split the indented line it stands
            // in.
            out += ' ';
          }
        },
        i.value);
  }
}

// depth counts indent levels. A Page passes its own depth on to its body, a quote adds one level
// and list content adds two.
void render_description_node(std::string& out, const DocumentNode& node, std::size_t depth) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        using N = DocumentNode;
        if constexpr (std::is_same_v<T, N::Page>) {
          fmt::format_to(std::back_inserter(out), "Document: {}\n", v.meta->title);
          if (v.meta->description) fmt::format_to(std::back_inserter(out), "Description: {}\n", *v.meta->description);
          out += '\n';
          for (const auto& n : v.body) render_description_node(out, n, depth);
        } else if constexpr (std::is_same_v<T, N::Heading>) {
          indent(out, depth);
          out.append(v.level, '#');
          out += ' ';
          render_description_inlines(out, v.inlines);
          out += '\n';
        } else if constexpr (std::is_same_v<T, N::Paragraph>) {
          indent(out, depth);
          render_description_inlines(out, v.inlines);
          out += '\n';
        } else if constexpr (std::is_same_v<T, N::CodeBlock>) {
          indent(out, depth);
          fmt::format_to(std::back_inserter(out), "[Code block: {}]\n", v.language.value_or("code"));
          std::string_view rest = v.content;
          // Writes the code line by line, so that each line gets the indent. "a\r\nb\n" gives the
          // lines "a" and "b": after the last line feed nothing is left and no blank line follows.
          // Blank lines in the middle are kept.
          while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            // The carriage return is dropped only where a line feed follows it.
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            indent(out, depth + 1);
            out += line;
            out += '\n';
            // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop
            // would not end.
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
          }
        } else if constexpr (std::is_same_v<T, N::BlockQuote>) {
          indent(out, depth);
          out += "[Quote:]\n";
          for (const auto& n : v.children) render_description_node(out, n, depth + 1);
        } else if constexpr (std::is_same_v<T, N::List>) {
          render_description_list_head(out, v.ordered, v.items.size(), depth);
          render_description_list_items(out, v, depth, 0);
        } else if constexpr (std::is_same_v<T, N::Table>) {
          indent(out, depth);
          // The text form gives the table's size and headers; the cells of the rows are not
          // written.
          fmt::format_to(std::back_inserter(out), "[Table: {} columns, {} rows]\n", v.headers.size(), v.rows.size());
          indent(out, depth + 1);
          out += "Headers: ";
          for (std::size_t i = 0; i < v.headers.size(); ++i) {
            if (i) out += " | ";
            render_description_inlines(out, v.headers[i]);
          }
          out += '\n';
        } else if constexpr (std::is_same_v<T, N::ThematicBreak>) {
          indent(out, depth);
          out += "---\n";
        } else if constexpr (std::is_same_v<T, N::EntityReference>) {
          indent(out, depth);
          fmt::format_to(std::back_inserter(out), "[Entity: {} {} - {}]\n", v.ref->emoji, v.ref->display,
                         v.ref->description.value_or("no description"));
        } else if constexpr (std::is_same_v<T, N::EntityMetrics>) {
          indent(out, depth);
          fmt::format_to(std::back_inserter(out), "[Metrics for {}: {}, {}]\n", v->key, v->loc_display, v->tests_display);
        } else if constexpr (std::is_same_v<T, N::NavTree>) {
          indent(out, depth);
          fmt::format_to(std::back_inserter(out), "[Navigation: {} sections]\n", v.sections.size());
          for (const NavSection& s : v.sections) {
            indent(out, depth + 1);
            fmt::format_to(std::back_inserter(out), "Section: {} ({} pages)\n", s.title, s.pages.size());
          }
        } else {
          indent(out, depth);
          out += "[Embedded content]\n";
        }
      },
      node.value);
}

// Kept apart from the items, with the count as a parameter, so the head can be written without the
// list itself.
void render_description_list_head(std::string& out, bool ordered, std::size_t items, std::size_t depth) {
  indent(out, depth);
  fmt::format_to(std::back_inserter(out), "[{}, {} items]\n", ordered ? "Ordered list" : "List", items);
}

// before is the number of items that come ahead of these in the same list. With before 3 the first
// item of an ordered list is numbered 4; a list written in one go passes 0.
void render_description_list_items(std::string& out, const DocumentNode::List& list, std::size_t depth,
                                   std::size_t before) {
  std::size_t number = before;
  for (const ListItem& item : list.items) {
    indent(out, depth + 1);
    if (list.ordered) fmt::format_to(std::back_inserter(out), "{}. ", ++number);
    else out += "- ";
    // The marker stands at depth + 1 and the content at depth + 2, so the items of a nested list
    // land at depth + 3.
    for (const auto& n : item.content) render_description_node(out, n, depth + 2);
  }
}

// The HTML is carried in the Svg alternative of ModalityOutput, so a caller must look for it
// there. The reserve just spares early regrowth and sets no limit.
ModalityOutput compile_to_html(const DocumentNode& node) {
  std::string out;
  out.reserve(4096);
  render_html_node(out, node);
  return {ModalityOutput::Svg{SharedBytes(std::move(out))}};
}

// Starts at depth 0, so top-level blocks have no indent.
ModalityOutput compile_to_description(const DocumentNode& node) {
  std::string out;
  out.reserve(2048);
  render_description_node(out, node, 0);
  return {ModalityOutput::Description{SharedBytes(std::move(out))}};
}

}  // namespace orvane::render::document
