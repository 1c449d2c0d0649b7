// Notebook documents as standalone pages: a strict reading of the few keys shown, then one
// block per cell and output.

#include "orvane/content/notebook.hpp"

#include <set>
#include <vector>

#include "orvane/content/markdown.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::content {

namespace {

using core::serial::Kind;
using core::serial::Source;

// Holds one output as read, with the choice of what to show left to render_output. The two flags
// record that a key was present, which an empty string could not: has_text is set even for an
// empty "text", and has_data only for a "data" value that was not null.
struct Output {
  std::optional<std::string> output_type;
  std::string text;
  std::string traceback;
  bool has_text = false;
  bool has_data = false;
  // Each stays empty both when its MIME type is absent and when its value is null, so
  // render_output passes over it in either case.
  std::optional<std::string> html, plain, png, jpeg, svg;
};
struct Cell {
  std::string cell_type;
  std::string source;
  std::vector<Output> outputs;
};
struct Notebook {
  std::uint32_t nbformat = 0;
  std::optional<std::string> title, kernel_language, info_name;
  std::vector<Cell> cells;
};

// Consumes the value only when it is null. Otherwise the source has not moved, and the caller must
// still read or skip the value.
bool take_null(Source& s) {
  if (s.peek() != Kind::Null) return false;
  s.skip();
  return true;
}

// Walks an object's keys; a key given twice fails the whole document.
template <class F> void read_object(Source& s, std::string_view name, F&& on_key) {
  // The callback has to consume exactly one value for each key, by reading it, skipping it or
  // taking a null, since the loop asks for the next key straight afterwards.
  if (s.struct_begin(name, "a map") != core::serial::StructForm::Map) s.fail("expected an object");
  std::set<std::string, std::less<>> seen;
  std::string_view key;
  while (s.struct_key(key)) {
    std::string k(key);
    if (!seen.insert(k).second) s.fail_duplicate_field(k);
    on_key(k);
  }
}

// A list of strings, or one string (the format allows both), concatenated.
std::string read_lines(Source& s) {
  // A lone string is taken as it stands. List elements are joined with nothing between them, so
  // ["a\n", "b"] gives the same text as "a\nb", and an empty list gives an empty string.
  if (s.peek() == Kind::String) return s.string("a string");
  std::string out;
  s.seq_begin("a sequence");
  while (s.seq_next()) out += s.string_view("a string");
  return out;
}

// The lines joined by line feeds, as a traceback is stored one frame per element.
std::string read_traceback(Source& s) {
  if (s.peek() == Kind::String) return s.string("a string");
  std::string out;
  s.seq_begin("a sequence");
  bool first = true;
  while (s.seq_next()) {
    // The line feed goes before each element but the first, so ["a", "b"] becomes "a\nb" with none
    // left at the end.
    if (!first) out += '\n';
    first = false;
    out += s.string_view("a string");
  }
  return out;
}

std::optional<std::string> nullable_string(Source& s) {
  if (take_null(s)) return std::nullopt;
  return s.string("a string");
}

std::optional<std::string> nullable_lines(Source& s) {
  if (take_null(s)) return std::nullopt;
  return read_lines(s);
}

Output read_output(Source& s) {
  Output o;
  read_object(s, "Output", [&](const std::string& key) {
    if (key == "output_type") {
      o.output_type = nullable_string(s);
    } else if (key == "text") {
      o.text = read_lines(s);
      o.has_text = true;
    } else if (key == "traceback") {
      if (!take_null(s)) o.traceback = read_traceback(s);
    } else if (key == "data") {
      // The null is already consumed here, so returning is enough. has_data stays false, and a
      // display_data or execute_result output then renders nothing.
      if (take_null(s)) return;
      o.has_data = true;
      // The text types may come as a list of lines or one string, while the two base64 images must
      // be a single string. A null is accepted for any of the five, and other MIME types are
      // skipped unread.
      read_object(s, "OutputData", [&](const std::string& mime) {
        if (mime == "text/html") {
          o.html = nullable_lines(s);
        } else if (mime == "text/plain") {
          o.plain = nullable_lines(s);
        } else if (mime == "image/svg+xml") {
          o.svg = nullable_lines(s);
        } else if (mime == "image/png") {
          o.png = nullable_string(s);
        } else if (mime == "image/jpeg") {
          o.jpeg = nullable_string(s);
        } else {
          s.skip();
        }
      });
    } else {
      s.skip();
    }
  });
  return o;
}

// Only cell_type is required. A missing source stays empty and missing outputs leave an empty
// list, but a null for any of the three is not let through as it is for the nullable output
// fields.
Cell read_cell(Source& s) {
  Cell c;
  bool has_type = false;
  read_object(s, "Cell", [&](const std::string& key) {
    if (key == "cell_type") {
      c.cell_type = s.string("a string");
      has_type = true;
    } else if (key == "source") {
      c.source = read_lines(s);
    } else if (key == "outputs") {
      s.seq_begin("a sequence");
      while (s.seq_next()) c.outputs.push_back(read_output(s));
    } else {
      s.skip();
    }
  });
  if (!has_type) s.fail_missing_field("cell_type");
  return c;
}

Notebook read_notebook(Source& s) {
  Notebook nb;
  bool has_format = false;
  read_object(s, "Notebook", [&](const std::string& key) {
    if (key == "nbformat") {
      // The kind is checked before reading, so a string, null or negative number is reported as a
      // type error. The limit passed to the read is the largest 32-bit value, which the cast below
      // relies on.
      if (s.peek() != Kind::Unsigned) s.fail_invalid_type("another value", "u32");
      nb.nbformat = static_cast<std::uint32_t>(s.unsigned_int("u32", 0xFFFFFFFFu));
      has_format = true;
    } else if (key == "metadata") {
      read_object(s, "NotebookMetadata", [&](const std::string& m) {
        if (m == "title") {
          nb.title = nullable_string(s);
        } else if (m == "kernelspec" || m == "language_info") {
          if (take_null(s)) return;
          // One callback serves both objects, and m decides which key counts: "language" in
          // kernelspec, "name" in language_info. A "name" inside kernelspec is therefore skipped
          // and does not reach info_name.
          read_object(s, m == "kernelspec" ? "KernelSpec" : "LanguageInfo", [&](const std::string& k) {
            if (m == "kernelspec" && k == "language") {
              nb.kernel_language = nullable_string(s);
            } else if (m == "language_info" && k == "name") {
              nb.info_name = nullable_string(s);
            } else {
              s.skip();
            }
          });
        } else {
          s.skip();
        }
      });
    } else if (key == "cells") {
      s.seq_begin("a sequence");
      while (s.seq_next()) nb.cells.push_back(read_cell(s));
    } else {
      s.skip();
    }
  });
  if (!has_format) s.fail_missing_field("nbformat");
  return nb;
}

// Single quotes pass through, so text put into an attribute needs double quotes around it. Working
// byte by byte is fine for UTF-8, whose multi-byte characters contain none of the four bytes
// replaced.
void push_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// Terminal colour sequences (ESC [ parameters m) of tracebacks, which mean nothing in a page.
std::string without_colour(std::string_view text) {
  // An ESC [ 0;31m before "Error" and an ESC [ 0m after it leave just "Error". A sequence that is
  // cut short or ends in another letter, such as ESC [ 2K, is copied as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        // Puts i on the closing m; the loop's own increment then steps past it.
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Colours go through custom properties, so the dark scheme only redefines those seven and no other
// rule is repeated. The class names have to match the ones written by render_output and
// render_notebook.
constexpr std::string_view kStyle =
    ":root {\n  --bg: #fff;\n  --fg: #1a1a2e;\n  --code-bg: #f5f5f5;\n  --border: #e0e0e0;\n  --out-bg: #fafafa;\n"
    "  --err-bg: #fff0f0;\n  --accent: #4a6fa5;\n}\n"
    "@media (prefers-color-scheme: dark) {\n  :root {\n    --bg: #1a1a2e;\n    --fg: #e0e0e0;\n    --code-bg: #252540;\n"
    "    --border: #3a3a5e;\n    --out-bg: #20203a;\n    --err-bg: #3a2020;\n    --accent: #7ba0d4;\n  }\n}\n"
    "*, *::before, *::after { box-sizing: border-box; }\n"
    "body { font-family: system-ui, -apple-system, sans-serif; color: var(--fg); background: var(--bg); "
    "max-width: 52rem; margin: 0 auto; padding: 1rem 2rem; line-height: 1.6; }\n"
    "article.notebook > header { border-bottom: 2px solid var(--accent); margin-bottom: 1.5rem; padding-bottom: 0.5rem; }\n"
    "article.notebook > header h1 { margin: 0 0 0.25rem; font-size: 1.75rem; }\n"
    ".nb-md { margin: 1rem 0; }\n"
    ".nb-md h1, .nb-md h2, .nb-md h3 { margin-top: 1.25rem; }\n"
    ".nb-md img { max-width: 100%; }\n"
    ".nb-md table { border-collapse: collapse; margin: 0.5rem 0; }\n"
    ".nb-md th, .nb-md td { border: 1px solid var(--border); padding: 0.35rem 0.75rem; }\n"
    ".nb-code { background: var(--code-bg); border: 1px solid var(--border); border-radius: 4px; margin: 0.75rem 0; "
    "overflow-x: auto; }\n"
    ".nb-code pre { margin: 0; padding: 0.75rem 1rem; }\n"
    ".nb-code code { font-family: 'JetBrains Mono', 'Fira Code', monospace; font-size: 0.9rem; }\n"
    ".nb-output { background: var(--out-bg); border-left: 3px solid var(--accent); margin: 0.25rem 0 0.75rem 0; "
    "padding: 0.5rem 1rem; overflow-x: auto; }\n"
    ".nb-output pre { margin: 0; white-space: pre-wrap; font-family: 'JetBrains Mono', monospace; font-size: 0.85rem; }\n"
    ".nb-error { border-left-color: #c0392b; background: var(--err-bg); }\n"
    ".nb-raw pre { background: var(--code-bg); padding: 0.75rem 1rem; border-radius: 4px; }\n";

// Only text is escaped; open and close are written as given and must already be markup.
void block(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
  out += open;
  push_escaped(out, text);
  out += close;
}

void render_output(std::string& out, const Output& o) {
  if (!o.output_type) return;
  const auto& type = *o.output_type;
  if (type == "stream") {
    if (!o.text.empty()) block(out, "<div class=\"nb-output nb-stream\"><pre>", o.text, "</pre></div>\n");
  } else if (type == "error") {
    // A "text" key wins over the traceback even when it is empty, and is shown without colour
    // removal, which only the traceback goes through.
    block(out, "<div class=\"nb-output nb-error\"><pre>", o.has_text ? o.text : without_colour(o.traceback),
          "</pre></div>\n");
  } else if ((type == "display_data" || type == "execute_result") && o.has_data) {
    // Just one form is shown, the first present in this order: HTML, SVG, PNG, JPEG, plain text.
    // An output carrying both a PNG and its plain text shows the image alone.
    if (o.html) {
      out += "<div class=\"nb-output nb-html\">" + *o.html + "</div>\n";
    } else if (o.svg) {
      out += "<div class=\"nb-output nb-svg\">" + *o.svg + "</div>\n";
    } else if (o.png || o.jpeg) {
      out += o.png ? "<div class=\"nb-output\"><img src=\"data:image/png;base64,"
                   : "<div class=\"nb-output\"><img src=\"data:image/jpeg;base64,";
      // Base64 has none of the escaped characters, so valid image data comes through unchanged.
      push_escaped(out, core::env::trim(o.png ? *o.png : *o.jpeg));
      out += "\" /></div>\n";
    } else if (o.plain) {
      block(out, "<div class=\"nb-output nb-text\"><pre>", *o.plain, "</pre></div>\n");
    }
  }
}

}  // namespace

// Gives no page at all, rather than a partial one, when the document cannot be read, its format is
// below 4 or a Markdown cell fails to convert.
std::optional<std::string> render_notebook(std::string_view bytes, bool strip_sources) {
  Notebook nb;
  try {
    core::serial::detail::with_json_source(bytes, [&](Source& s) { nb = read_notebook(s); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Version 4 holds its cells in a top-level list, the one read_notebook looks for; version 3
  // nested them in worksheets.
  if (nb.nbformat < 4) return std::nullopt;
  const std::string title = nb.title.value_or("Notebook");
  // The kernel's language comes first, then the name from language_info, then "python". It ends up
  // in the class of every code cell.
  const std::string language = nb.kernel_language ? *nb.kernel_language : nb.info_name.value_or("python");

  std::string out;
  out.reserve(4096);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
         "<meta name=\"generator\" content=\"Orvane\" />\n";
  block(out, "<title>", title, "</title>\n");
  out += "<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<article class=\"notebook\">\n";
  block(out, "<header><h1>", title, "</h1></header>\n");
  // A cell of a type other than these three adds nothing to the page and is no error.
  for (const auto& cell : nb.cells) {
    if (cell.cell_type == "raw") {
      block(out, "<div class=\"nb-raw\"><pre>", cell.source, "</pre></div>\n");
    } else if (cell.cell_type == "markdown") {
      auto html = markdown_to_html(cell.source);
      if (!html) return std::nullopt;
      out += "<div class=\"nb-md\">" + *html + "</div>\n";
    } else if (cell.cell_type == "code") {
      // strip_sources hides the code alone, and the outputs below are still written. Trimming only
      // decides whether there is anything to show: a blank source gets no empty box, and other
      // sources keep their whitespace.
      if (!strip_sources && !core::env::trim(cell.source).empty()) {
        out += "<div class=\"nb-code\"><pre><code class=\"language-";
        push_escaped(out, language);
        out += "\">";
        push_escaped(out, cell.source);
        out += "</code></pre></div>\n";
      }
      for (const auto& o : cell.outputs) render_output(out, o);
    }
  }
  out += "</article>\n</body>\n</html>\n";
  return out;
}

}  // namespace orvane::content
