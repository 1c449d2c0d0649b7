// Front matter, Markdown into the document model, the direct backend's answers, notebooks.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include "orvane/content/content_backend.hpp"
#include "orvane/content/content_direct.hpp"
#include "orvane/content/front_matter.hpp"
#include "orvane/content/markdown.hpp"
#include "orvane/content/notebook.hpp"
#include "orvane/content/site.hpp"
#include "orvane/render/document_compiler.hpp"
#include "orvane/testing/small_stack.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::content {
namespace {

using namespace render::document;

// Paragraphs long enough to be read a piece at a time, of words and marks, a mark among
// `density` words in a thousand: marks that pair within a few words (emphasis, links, notes,
// escapes, breaks), and, one in `odd` of them where `odd` is not 0, marks that pair across a
// piece's end or reach past a blank (lone delimiters and brackets, code spans, raw HTML,
// entities, link destinations).
std::string long_paragraph(unsigned seed, unsigned density, unsigned odd) {
  static const char* const paired[] = {"*e*", "**s**", "***t***", "_u_", "__v__", "~~d~~", "[a][r]", "[r]", "[^n]",
                                       "![i][r]", "*[r]*", "[*a*][r]", "x*y*", "  \n", "\n", "!", "(", ")", "\"",
                                       "{{ entity(name=\"alpha\") }}"};
  static const char* const unpaired[] = {"*", "**", "_", "~", "[", "]", "*open", "close*", "**open", "close**",
                                         "_open", "close_", "~~open", "close~~", "[open", "close][r]", "![open",
                                         "close]", "[^none]", "![", "\\", "\\*", "a_b_c", "`",
                                         "``", "<b>", "<!-- ", " -->", "&amp;", "&#94;", "](/u \"t\")", "<x@y.z>"};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < 20000 + seed % 7 * 1000) {
    if (random() % 1000 < density) {
      out += odd && random() % odd == 0 ? unpaired[random() % std::size(unpaired)] : paired[random() % std::size(paired)];
    } else {
      out += "w" + std::to_string(random() % 100);
    }
    out += ' ';
  }
  return out;
}

TEST(FrontMatter, SplitAndRead) {
  auto s = split_front_matter("\n\n+++\ntitle = \"Hi\"\n+++\nBody\n");
  ASSERT_TRUE(s.front_matter);
  EXPECT_EQ(*s.front_matter, "title = \"Hi\"");
  EXPECT_EQ(s.body, "Body\n");
  EXPECT_FALSE(split_front_matter("+++").front_matter);
  EXPECT_FALSE(split_front_matter("+++\ntitle = 1\n").front_matter);
  EXPECT_EQ(split_front_matter("+++\na = 1\n+++ tail").body, " tail");

  const auto crlf = split_front_matter("+++\r\ntitle = \"CR\"\r\n+++\r\nx");
  EXPECT_EQ(parse_front_matter(*crlf.front_matter).title, "CR");

  const auto m = parse_front_matter(
      "title = 3\nweight = -4\ndate = 2024-01-02\n[taxonomies]\ntags = [\"a\", 1, \"b\"]\nseries = \"s\"\n"
      "[extra]\nflag = true\nn = 7\n");
  EXPECT_EQ(m.title, "");
  EXPECT_EQ(m.weight, -4);
  EXPECT_EQ(m.date, "2024-01-02");
  EXPECT_EQ(m.taxonomies.at("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(m.taxonomies.contains("series"));
  EXPECT_EQ(m.extra.at("flag").text, "true");
  EXPECT_EQ(m.extra.at("n").text, "7");
  EXPECT_FALSE(parse_front_matter("weight = 3000000000").weight);
  EXPECT_EQ(parse_front_matter("date = 12").date, "12");
  EXPECT_EQ(parse_front_matter("not toml [").title, "");
  std::string deep = "title = \"Deep\"\n";
  for (int i = 0; i < 60'000; ++i) deep += "a.";
  deep += "a = 1\n";
  orvane::testing::on_small_stack([&] { EXPECT_EQ(parse_front_matter(deep).title, ""); });
  // The site's config.toml: the deep key is refused, the registry stays empty.
  testing::TempDir site;
  site.write("config.toml", "[extra.entity_registry.alpha]\ndisplay = \"Alpha\"\n" + deep);
  orvane::testing::on_small_stack([&] { EXPECT_TRUE(load_entity_registry(site.path() / "config.toml").empty()); });
}

TEST(Markdown, DocumentModel) {
  const auto nodes = markdown_to_nodes(
      "> # Über 2 Wege\n\n- [x] done\n- plain\n\n3. three\n\n![the alt](a.png) [^n]\n\n[^n]: note\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n<div>raw</div>\n\ntext <span>x</span>\n");
  ASSERT_GE(nodes.size(), 6u);
  const auto& quote = std::get<DocumentNode::BlockQuote>(nodes[0].value);
  EXPECT_EQ(std::get<DocumentNode::Heading>(quote.children[0].value).id, "über-2-wege");
  const auto& tasks = std::get<DocumentNode::List>(nodes[1].value);
  EXPECT_EQ(tasks.items[0].checked, true);
  EXPECT_FALSE(tasks.items[1].checked);
  EXPECT_TRUE(std::holds_alternative<DocumentNode::Paragraph>(tasks.items[1].content[0].value));
  EXPECT_EQ(std::get<DocumentNode::List>(nodes[2].value).start, 3u);
  const auto& img = std::get<DocumentNode::Paragraph>(nodes[3].value).inlines;
  EXPECT_EQ(std::get<Inline::Image>(img[0].value)->alt, "the alt");
  EXPECT_EQ(std::get<Inline::Text>(img.back().value).text, "[1]");
  const auto& table = std::get<DocumentNode::Table>(nodes[4].value);
  EXPECT_EQ(table.headers.size(), 2u);
  EXPECT_EQ(table.rows.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DocumentNode::RawHtml>(nodes[5].value));
  // The note stands last and begins with its number.
  const auto& note = std::get<DocumentNode::Paragraph>(nodes.back().value).inlines;
  EXPECT_EQ(std::get<Inline::Text>(note[0].value).text, "[1] ");
  EXPECT_EQ(heading_id({Inline{Inline::Text{"Hello, World!"}}}), "hello-world");
  EXPECT_EQ(heading_id({Inline{Inline::Text{"?!"}}}), "");
}

// Rows are padded to the delimiter's width wherever the table stands: at the top, in a quote,
// in a list item. Past the bound the page is refused before the parser builds its cells.
TEST(Markdown, TableBound) {
  // The first line's prefix, then every other line's.
  auto wide = [](std::string_view first, std::string_view rest, std::string_view cell = "|-") {
    std::string page = std::string(first) + "|" + std::string(2000, 'a') + "\n" + std::string(rest);
    for (int i = 0; i < 2000; ++i) page += cell;
    page += "\n";
    for (int i = 0; i < 2000; ++i) page += std::string(rest) + "x\n";
    return page;
  };
  const std::pair<const char*, const char*> prefixes[] = {{"", ""}, {"> ", "> "}, {"> > ", "> > "}, {"- ", "  "}, {"1. > ", "   > "}};
  for (const auto& [first, rest] : prefixes) {
    const std::string page = wide(first, rest);
    EXPECT_FALSE(table_cells_within_bound(page)) << "'" << first << "'";
    EXPECT_FALSE(markdown_to_html(page)) << "'" << first << "'";
  }
  // The delimiter row spelt so that its raw line shows no plain dash, or split over two lines
  // inside a code span, counts the same.
  for (const char* cell : {"|&#45;", "|\\-", "|*-*", "|_-_"}) EXPECT_FALSE(table_cells_within_bound(wide("", "", cell))) << cell;
  std::string half;
  for (int i = 0; i < 1000; ++i) half += "|-";
  std::string joined = wide("", "");
  joined.replace(joined.find('\n') + 1, 2 * half.size(), "`" + half + "\n" + half + "`");
  EXPECT_FALSE(table_cells_within_bound(joined));
  // A lone delimiter row after a blank line starts no table.
  std::string loose = "\n";
  for (int i = 0; i < 2000; ++i) loose += "|-";
  loose += "\n" + std::string(4000, 'x') + "\n";
  EXPECT_TRUE(table_cells_within_bound(loose));
  EXPECT_TRUE(table_cells_within_bound("| a | b |\n|---|---|\n| 1 | 2 |\n"));
  EXPECT_TRUE(table_cells_within_bound("> | a | b |\n> |---|---|\n> | 1 | 2 |\n"));
  EXPECT_EQ(*markdown_to_html("> | a |\n> |---|\n> | 1 |\n"),
            "<blockquote>\n<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n"
            "</tr>\n</tbody>\n</table>\n</blockquote>\n");
}

// The parser reads a note label of "[&#94;a]" from the entity's freed text: such Markdown gets no
// HTML, while other entities after a bracket render.
TEST(MarkdownHtml, RefusesABracketBeforeACaretEntity) {
  for (const char* text : {"[&#94;a]\n", "x [&#x5E;b] y\n", "[&Hat;c](/u)\n"}) EXPECT_FALSE(markdown_to_html(text)) << text;
  EXPECT_EQ(markdown_to_html("[&amp;a] [&#94\n"), "<p>[&amp;a] [&amp;#94</p>\n");
}

std::size_t block_depth(const std::vector<DocumentNode>& nodes) {
  std::size_t deepest = 0;
  for (const auto& n : nodes) {
    if (const auto* q = std::get_if<DocumentNode::BlockQuote>(&n.value)) deepest = std::max(deepest, 1 + block_depth(q->children));
    if (const auto* l = std::get_if<DocumentNode::List>(&n.value))
      for (const auto& item : l->items) deepest = std::max(deepest, 1 + block_depth(item.content));
  }
  return deepest;
}

std::size_t inline_depth(const Inlines& inlines) {
  std::size_t deepest = 0;
  for (const auto& i : inlines)
    if (const auto* e = std::get_if<Inline::Italic>(&i.value)) deepest = std::max(deepest, 1 + inline_depth(e->children));
    else if (const auto* b = std::get_if<Inline::Bold>(&i.value)) deepest = std::max(deepest, 1 + inline_depth(b->children));
  return deepest;
}

// Pages nested far deeper than any reader follows keep 128 levels, the rest flattened into the
// deepest level with nothing lost; each form of the page stays a small multiple of its size.
TEST(Markdown, DeepNestingIsFlattenedPast128Levels) {
  std::string emphases;
  for (int i = 0; i < 50000; ++i) emphases += "*";
  emphases += "deep";
  for (int i = 0; i < 50000; ++i) emphases += "*";
  struct Case {
    const char* name;
    std::string page;
    std::string text;  // found in the flattened content
  } cases[] = {
      {"quotes", std::string(20000, '>') + " " + "deep quote\n", "deep quote"},
      {"quotes with blanks", [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "> ";
         return s + "deep quote\n";
       }(), "deep quote"},
      {"list items", [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "- ";
         return s + "deep item\n";
       }(), "deep item"},
      {"emphases", emphases, "deep"},
  };
  for (const auto& c : cases) {
    const auto nodes = markdown_to_nodes(c.page);
    EXPECT_LE(block_depth(nodes), 130u) << c.name;
    const DocumentNode page{DocumentNode::Page{PageMeta{}, nodes}};
    const std::string html(compile_to_html(page).get_if<render::ModalityOutput::Svg>()->bytes.view());
    const std::string description(
        compile_to_description(page).get_if<render::ModalityOutput::Description>()->bytes.view());
    const std::string json = write_document_json_pretty(page);
    EXPECT_NE(html.find(c.text), std::string::npos) << c.name;
    EXPECT_NE(description.find(c.text), std::string::npos) << c.name;
    for (const auto* form : {&html, &description, &json}) EXPECT_LT(form->size(), 40 * c.page.size() + 65536) << c.name;
  }
  const auto nodes = markdown_to_nodes(emphases);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_LE(inline_depth(std::get<DocumentNode::Paragraph>(nodes[0].value).inlines), 128u);
}

// Many notes, referenced out of the order they are defined in, some twice and some never: every
// reference carries the number of its note's first reference, and the notes follow the page in
// that order, each once, read whole or a block at a time; the HTML writer's notes hold a
// back-reference for each of their references. No cost per note grows with their number.
TEST(Markdown, ManyFootnotesAreNumberedAndListedInTheOrderOfTheirFirstReference) {
  constexpr int kNotes = 20000;
  const auto note_at = [](int i) { return (i * 7919) % kNotes; };  // a permutation
  std::string page;
  for (int i = 0; i < kNotes; ++i) {
    const std::string ref = "[^n" + std::to_string(note_at(i)) + "]";
    page += "See" + ref + (i % 10 == 0 ? " and" + ref : "") + ".\n\n";
  }
  for (int i = 0; i < kNotes; ++i) {
    page += "[^n" + std::to_string(i) + "]: note " + std::to_string(i) + "\n\n";
    if (i % 200 == 0) page += "[^unused" + std::to_string(i) + "]: never shown\n\n";
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kNotes; ++i) {
    const std::string ref = "[" + std::to_string(i + 1) + "]";
    expected.push_back("See" + ref + (i % 10 == 0 ? " and" + ref : "") + ".");
  }
  for (int i = 0; i < kNotes; ++i) expected.push_back("[" + std::to_string(i + 1) + "] note " + std::to_string(note_at(i)));

  const auto texts = [](const std::vector<DocumentNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) {
      std::string text;
      if (const auto* p = std::get_if<DocumentNode::Paragraph>(&n.value)) {
        for (const auto& i : p->inlines) text += inline_to_text(i);
      }
      out.push_back(text);
    }
    return out;
  };
  std::vector<DocumentNode> streamed;
  for_each_markdown_block(page, [&](std::vector<DocumentNode>& nodes) {
    for (auto& n : nodes) streamed.push_back(std::move(n));
  });
  EXPECT_TRUE(texts(streamed) == expected) << "read a block at a time";
  EXPECT_TRUE(texts(markdown_to_nodes(page)) == expected) << "read whole";

  const auto html = markdown_to_html(page);
  ASSERT_TRUE(html);
  std::size_t backrefs = 0, at = 0;
  for (; (at = html->find("class=\"footnote-backref\"", at)) != std::string::npos; ++at) ++backrefs;
  EXPECT_EQ(backrefs, std::size_t{kNotes + kNotes / 10});
  at = 0;
  for (int i = 0; i < kNotes; ++i) {
    const std::string label = "n" + std::to_string(note_at(i));
    at = html->find("<li id=\"fn-" + label + "\">", at);
    ASSERT_NE(at, std::string::npos) << "note " << i + 1 << " is " << label;
    const auto end = html->find("</li>", at);
    const std::string item = html->substr(at, end - at);
    EXPECT_NE(item.find("href=\"#fnref-" + label + "\""), std::string::npos) << item;
    EXPECT_EQ(item.find("href=\"#fnref-" + label + "-2\"") != std::string::npos, i % 10 == 0) << item;
  }
  EXPECT_EQ(html->find("unused"), std::string::npos);
}

// The page read a block at a time gives the nodes of its whole tree: notes numbered by first
// reference and moved behind the page, references defined after their use, blocks closed early.
TEST(Markdown, BlockAtATimeEqualsTheWholeTree) {
  const auto page_of = [](std::vector<DocumentNode> body) {
    return write_document_json_pretty(DocumentNode{DocumentNode::Page{PageMeta{}, std::move(body)}});
  };
  std::vector<std::string> pages = {
      "",
      "a",
      "a\r\nb\r\n\r\n- c\r",
      "x[^b] y[^a] z[^b] w[^none]\n\n[^a]: A [^c]\n[^b]: B\n\n    more\n[^c]: C\n[^d]: unused\n",
      "[^A  b]: first\n\n[^a b]: second\n\nsee [^a B]\n",
      "> quote [^q]\n>\n> [^q]: inside a quote\n\n- item\n\n  [^r]: in a list [^q]\n\nend [^r]\n",
      "[^a]: has a nested one\n\n    [^b]: nested\n\n[^a] [^b]\n",
      "[^a]:\n    ```\n    code\n\n# after [^a]\n",
      "[^a]: x\n| h |\n|---|\n| c |\n\n[^a]\n",
      "use [x] and [y][] and ![i][x]\n\n[x]: /u \"t\"\n[Y]:\n  /v\n",
      // The first of several references with one label is the one used, wherever the others lie.
      "[a] [b] [c]\n\n[A]: /first\n[a]: /second\n> [b]: /quoted\n\n[B]: /later \"t\"\n- [c]: /c1\n\n  [C]: /c2\n",
      "- [ ] open\n- [x] done [^n]\n\n[^n]: ~~gone~~ *kept*\n",
      "```\nnever closed [^a]\n\n[^a]: x",
      "~~~~\ncode\n~~~",
      "<!-- open comment\n\n[x]: /y\n",
      "<script>\nlet a = 1;\n\n",
      "    indented\n\n\n",
      "> ```\n> in a quote",
      "| a | b |\n|---|---|\n| 1 | [^n] |",
      "Head\n===\n\n[^n]: note\n",
      "[^" + std::string(1200, 'x') + "]\n\n[^" + std::string(1200, 'x') + "]: long\n",
      "para [^x]\n[^x]: lazy\ncontinued\n\n",
      "- a [^n]\n- b [r]\n- c\n\n[^n]: x\n[r]: /r\n",
      "- a [^n]\n- [^n]: in an item\n- c [^n]\n",
      "| a |\n|---|\n| 1 |\n| 2 [^n] |\n\n```\nopen",
      "- a\n- b\n  ```\n  open to the end",
      "x [^a] [r]\n\n[r]: /u\n[^a]: note\n<!-- open to the end",
      // References and notes around a long run of blank lines, and after a long list (one block).
      "x [^a] [r]\n" + std::string(2000, '\n') + "[^a]: note\n[r]: /u\n",
  };
  {
    std::string list;
    for (int i = 0; i < 3000; ++i) list += "- [r] " + std::to_string(i) + "\n";
    pages.push_back(list + "\n[r]: /u\n[^n]: note [^n]\n\nend [^n]\n");
  }
  // Definitions and notes across the pieces the reference pass reads many lines at a time (16 KiB),
  // and a page whose lines end in carriage returns alone.
  for (const std::size_t before : {1, 6, 11, 17}) {
    std::string page = "[r] [q] x[^n]\n\n";
    while (page.size() < 16384 - before) page += "filler words\n";
    page.resize(16384 - before, ' ');
    pages.push_back(page + "\n[r]: /u\n'ti\ntle'\n[q]:\n/v\n\n[^n]: a\n    note\n\n[r] [q] [^n]\n");
  }
  {
    std::string page = "[r] x[^n]\r\r";
    while (page.size() < 20000) page += "- item [r]\r  more\r";
    pages.push_back(page + "\r[^n]: note\r[r]: /u\r  \"t\"\r");
  }
  // Spans whose ends lie pieces apart in one long paragraph.
  std::string words;
  for (int i = 0; words.size() < 9000; ++i) words += "w" + std::to_string(i) + " ";
  for (const char* span : {"`%`", "``%``", "<!-- % -->", "<a title=\"%\">", "*%*", "**%**", "~~%~~", "[%][r]", "[%](/u)",
                           "![%](/i \"t\")", "[x](/u \"%\")", "<http://x/%>", "[^n] % [^n]"}) {
    std::string page = span;
    page.replace(page.find('%'), 1, "open " + words + "close");
    pages.push_back(words + page + " " + words + words + "\n\n[r]: /r\n[^n]: note\n");
  }
  for (unsigned seed = 0; seed < 48; ++seed) {
    const unsigned density[] = {5, 50, 200, 600}, odd[] = {0, 200, 20};
    auto page = long_paragraph(seed, density[seed % 4], odd[seed / 4 % 3]);
    if (seed % 2) page = "> " + page + "\n\n- " + page;  // paragraphs below the page's own level
    pages.push_back(page + "\n\n[r]: /r\n[^n]: note\n");
  }
  for (const auto& page : pages) {
    std::vector<DocumentNode> streamed;
    for_each_markdown_block(page, [&](std::vector<DocumentNode>& nodes) {
      for (auto& n : nodes) streamed.push_back(std::move(n));
    });
    EXPECT_EQ(page_of(std::move(streamed)), page_of(markdown_to_nodes(page))) << page;
  }
  // An entity for the caret right after a bracket: the parser's label for the reference it makes
  // lies in freed memory, and its own finish reads it there; the whole tree is not read for it.
  const std::string_view caret_page = "[&#94;a] and [&Hat;b][^c]\n\n[^c]: c\n";
  std::vector<DocumentNode> caret;
  for_each_markdown_block(caret_page, [&](std::vector<DocumentNode>& nodes) {
    for (auto& n : nodes) caret.push_back(std::move(n));
  });
  EXPECT_TRUE(markdown_to_nodes(caret_page) == caret);
  ASSERT_EQ(caret.size(), 2u);
  const auto& first = std::get<DocumentNode::Paragraph>(caret[0].value).inlines;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(std::get<Inline::Text>(first[0].value).text, "[^] and [^]");
  EXPECT_EQ(std::get<Inline::Text>(first[1].value).text, "[1]");
}

// Every thread on the main heap, which malloc_trim gives back whole: a thread's heap of its own
// keeps its free top resident, and the next thread's render would grow into it unseen.
const int kOneHeap = mallopt(M_ARENA_MAX, 1);

// Growth of the peak resident set while `f` runs on a thread of its own (so that the parser's
// memory kept for the thread's next page goes with it), from /proc; none when the peak can't be reset.
std::optional<std::size_t> peak_growth(const std::function<void()>& f) {
  const auto bytes = [](const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field)) return std::stoul(line.substr(std::strlen(field))) * 1024;
    }
    return std::size_t{0};
  };
  ::malloc_trim(0);
  std::ofstream reset("/proc/self/clear_refs");
  if (!(reset << "5" << std::flush)) return std::nullopt;  // the peak starts again from the current set
  const std::size_t before = bytes("VmRSS:");
  std::thread(f).join();
  const std::size_t peak = bytes("VmHWM:");
  return peak > before ? peak - before : 0;
}

// What the parser's own tree of `page` costs on the heap, nothing converted or written.
std::optional<std::size_t> parser_tree(const std::string& page) {
  cmark_gfm_core_extensions_ensure_registered();
  return peak_growth([&] {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, page.data(), page.size());
    cmark_node_free(cmark_parser_finish(parser));
    cmark_parser_free(parser);
  });
}

// Pages built to make the parse and the model cost most per byte; each is rendered in every form.
// The parser's whole tree is the ceiling: the model and the writing add little to it besides the
// answer. Every page costs less than 10x its size besides its answer: its tree never stands whole,
// nor a long block's model, nor its link references as the library keeps them, and the answer is
// written where it stays, the pretty JSON laid out as it comes.
TEST(Markdown, HostilePagesCostLittleMoreThanTheParsersTree) {
  constexpr int kCount = 20000;
  const auto repeat = [](const std::function<std::string(int)>& line) {
    std::string page;
    for (int i = 0; i < kCount; ++i) page += line(i);
    return page;
  };
  const auto n = [](int i) { return std::to_string(i); };
  struct Case {
    const char* name;
    std::string page;
    unsigned status = 200;
  } cases[] = {
      {"footnotes",
       repeat([&](int i) { return "See[^n" + n(i) + "].\n\n"; }) +
           repeat([&](int i) { return "[^n" + n(i) + "]: note " + n(i) + "\n\n"; })},
      {"deep lists", repeat([&](int i) { return std::string(2 * (i % 100), ' ') + "- item " + n(i) + "\n"; })},
      {"reference links",
       repeat([&](int i) { return "[" + n(i) + "][r" + n(i) + "] "; }) + "\n\n" +
           repeat([&](int i) { return "[r" + n(i) + "]: /u" + n(i) + " \"t\"\n"; })},
      {"long table", "| a | b | c |\n|---|---|---|\n" + repeat([&](int i) { return "| " + n(i) + " | x | *y* |\n"; })},
      {"emphasis", repeat([&](int i) { return "*e" + n(i) + "* "; }) + "\n"},
      {"long list", repeat([&](int i) { return "- item " + n(i) + "\n"; })},
      // Tables more cells wide than the bound allows, a short one a block: refused.
      {"wide tables", repeat([&](int i) {
         if (i % 10) return std::string();
         std::string rows;
         for (int r = 0; r < 20; ++r) rows += "x\n";
         return "| a " + std::string(100, '|') + "\n" + std::string(100, '|') + "-\n" + rows + "\n";
       }),
       500},
  };
  testing::TempDir site;
  const auto state = ContentDirectState::create(site.path() / "content");
  for (const auto& c : cases) {
    const auto tree = parser_tree(c.page);
    for (const char* query : {"", "modality=description", "modality=json"}) {
      ContentResponse r;
      const auto started = std::chrono::steady_clock::now();
      const auto growth = peak_growth([&] { r = render_content_with_modality(c.page, "/p", "text/html", query, state, 0); });
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(r.status, c.status) << c.name << " " << query;
      if (!growth || !tree) continue;
      std::printf("%-16s %-21s page %7zu B  answer %9zu B  peak +%6.1f MB (%5.1fx the page, tree +%5.1f MB)  %6.1f ms\n",
                  c.name, query, c.page.size(), r.body.size(), *growth / 1e6, double(*growth) / double(c.page.size()),
                  *tree / 1e6, took.count());
      EXPECT_LT(*growth, *tree + *tree / 4 + r.body.size() + (8u << 20)) << c.name << " " << query;
      EXPECT_LT(*growth, 10 * c.page.size() + r.body.size() + (2u << 20)) << c.name << " " << query;
    }
  }
}

TEST(Shortcodes, EntitiesInText) {
  EntityRegistry reg;
  EntityRegistryEntry e;
  e.display = "Alpha";
  e.emoji = "*";
  e.page = "";
  reg.emplace("alpha", e);
  Inlines in{Inline{Inline::Text{"a {{ entity(name=\"alpha\") }}{{ entity(name=\"zz\") }} b {{ entity(name=\"x"}}};
  resolve_inlines(in, reg);
  ASSERT_EQ(in.size(), 5u);
  EXPECT_EQ(std::get<Inline::Text>(in[0].value).text, "a ");
  EXPECT_FALSE(std::get<Inline::Entity>(in[1].value)->ref.href);
  EXPECT_EQ(std::get<Inline::Text>(in[2].value).text, "⚠️ zz");
  EXPECT_EQ(std::get<Inline::Text>(in[4].value).text, "{{ entity(name=\"x");
}

TEST(DirectBackend, PathsPagesAndVisualizations) {
  testing::TempDir site;
  site.write("config.toml", "[extra.entity_registry.alpha]\ndisplay = \"Alpha\"\n");
  site.write("content/guide/_index.md", "+++\ntitle = \"Guide\"\nweight = 1\n+++\n");
  site.write("content/guide/intro.md", "+++\ntitle = \"Intro\"\n+++\n# Hi\n{{ entity(name=\"alpha\") }}\n\n"
                                       "{{ viz_embed(src=\"/viz/marrasol-ic50\") }}\n");
  site.write("content/guide/my page.md", "spaced");
  site.write("content/.hidden/x.md", "no");
  site.write("static/css/site.css", "body{}");
  const auto state = ContentDirectState::create(site.path() / "content");
  ASSERT_EQ(state.nav_sections.size(), 1u);
  EXPECT_EQ(write_nav_json(state.nav_sections),
            R"([{"title":"Guide","path":"/guide/","pages":[{"title":"Intro","path":"/guide/intro/","current":false},{"title":"my page","path":"/guide/my page/","current":false}],"active":false}])");

  struct Case {
    const char* path;
    const char* query;
    const char* accept;
    unsigned status;
    const char* type;
    const char* contains;
  } cases[] = {
      {"/guide/intro", "", "text/html", 200, "text/html; charset=utf-8", "class=\"viz-embed\"><svg"},
      {"/guide/intro/", "modality=json", "text/html", 200, "application/json; charset=utf-8", "\"Entity\""},
      {"/guide/intro", "", "text/plain", 200, "text/plain; charset=utf-8", ""},
      {"/guide/my%20page", "", "text/html", 200, "text/html; charset=utf-8", "spaced"},
      {"/css/site.css", "", "text/html", 200, "text/css; charset=utf-8", "body{}"},
      {"/../config.toml", "", "text/html", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/guide%2Fintro", "", "text/html", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/guide/%zz", "", "text/html", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/.hidden/x", "", "text/html", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/viz/nope/x", "", "text/html", 404, "text/plain; charset=utf-8", "Unknown visualization: nope/x. Available: "},
      {"/viz/entity-graph", "format=animation-json", "", 404, "text/plain; charset=utf-8", "No animation"},
      {"/viz/marrasol-ic50", "format=scene-json", "", 200, "application/json; charset=utf-8", "ic50-curve"},
  };
  for (const auto& c : cases) {
    const auto r = content_direct_fallback({c.path, c.query, c.accept}, state, 60);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path << ": " << r.body.substr(0, 200);
  }
  const auto page = content_direct_fallback({"/guide/intro", "", "text/html"}, state, 60);
  EXPECT_EQ(page.cache_control(), "public, max-age=60");
  EXPECT_EQ(page.headers.at(0), (std::pair<std::string, std::string>{"Vary", "Accept"}));
  EXPECT_NE(content_direct_index(state).body.find("Content-direct mode active"), std::string::npos);
  EXPECT_EQ(build_response("x", "text/plain\n", 0).content_type, "application/octet-stream");
  EXPECT_EQ(mime_from_extension("logo.PNG"), "application/octet-stream");
  EXPECT_EQ(mime_from_extension("f.woff2"), "font/woff2");
}

// The answers are written a block at a time; each equals the form of the whole page's tree.
TEST(DirectBackend, PageFormsEqualThoseOfTheWholeTree) {
  testing::TempDir site;
  site.write("config.toml", "[extra.entity_registry.alpha]\ndisplay = \"Alpha\"\nemoji = \"A\"\npage = \"/a/\"\n");
  const auto state = ContentDirectState::create(site.path() / "content");
  const std::string pages[] = {
      "",
      "+++\ntitle = \"T<&>\"\ndescription = \"d\"\n[taxonomies]\ntags = [\"x\"]\n+++\n",
      "+++\ntitle = \"Mixed\"\n+++\n# Head *one*\n\nSee[^b] and[^a] {{ entity(name=\"alpha\") }} and {{ entity(name=\"no\") }}.\n\n"
      "> quote\n> - [x] done\n>   1. inner\n\n```c\nint x;\n\n\"q\"\n```\n\n<div>\nraw\n</div>\n\n"
      "| a | `b` |\n|---|:-:|\n| [l](http://x \"t\") | ~~s~~ |\n\n***\n\n![i](p.png)\n\n"
      "[^a]: first\n\n    more\n[^b]: second {{ entity(name=\"alpha\") }}\n",
      [] {  // blocks large enough that the parser's pages are given back while they are read
        std::string s = "| a | b |\n|---|---|\n";
        for (int i = 0; i < 6000; ++i) s += "| [" + std::to_string(i) + "](/u) | *x*[^n] |\n";
        s += "\n";
        for (int i = 0; i < 8000; ++i) s += std::string(2 * (i % 20), ' ') + "- item `" + std::to_string(i) + "`\n";
        return s + "\n[^n]: note\n";
      }(),
      // Long tables come a piece of rows at a time: rows at and around a piece's end, a last piece
      // without rows, entities in headers and rows, two tables in a row, one ending the page
      // without a line feed, and a table inside a list, which comes whole.
      [] {
        const auto table = [](int rows, const std::string& cell) {
          std::string s = "| h {{ entity(name=\"alpha\") }} | *b* |\n|---|---|\n";
          for (int i = 0; i < rows; ++i) s += "| " + cell + std::to_string(i) + " | x |\n";
          return s;
        };
        std::string s;
        for (int rows : {63, 64, 65, 128, 129, 200}) s += table(rows, "{{ entity(name=\"alpha\") }} `c`") + "\npara\n\n";
        s += table(130, "a") + "\n" + table(70, "b") + "\n- item\n\n  " + table(100, "c");
        return s + "\n" + table(64, "end").substr(0, table(64, "end").size() - 1);
      }(),
      // Long paragraphs come a piece at a time too, a text run never split between two.
      long_paragraph(1, 50, 0) + "\n\n" + long_paragraph(2, 200, 20) + "\n\n" + long_paragraph(3, 600, 0) +
          "\n\n[r]: /r\n[^n]: note\n",
      std::string(40000, 'a') + " *b*\n\n" + long_paragraph(4, 200, 200),
      // Long lists come a piece of items at a time, and an item of many blocks ends its piece
      // sooner: ordered from a start, with task items and entities, items at and around a piece's
      // end, a list ending the page without a line feed. The last is long enough that its count of
      // items is put in before text that already lies in a part of the answer.
      [] {
        const auto list = [](int items, const std::string& mark) {
          std::string s;
          for (int i = 0; i < items; ++i) s += mark + " item `" + std::to_string(i) + "` {{ entity(name=\"alpha\") }}\n";
          return s;
        };
        std::string s;
        for (int items : {63, 64, 65, 129}) s += list(items, "7. [x]") + "\npara\n\n" + list(items, "- [ ]") + "\n***\n\n";
        s += "- a\n";
        for (int i = 0; i < 1100; ++i) s += "  - " + std::to_string(i) + "\n";
        s += list(70, "-") + "\npara\n\n" + list(20000, "1.");
        return s.substr(0, s.size() - 1);
      }(),
  };
  for (const auto& text : pages) {
    const auto split = split_front_matter(text);
    PageMeta meta = split.front_matter ? parse_front_matter(*split.front_matter) : PageMeta{};
    meta.path = "/p";
    auto body = markdown_to_nodes(split.body);
    resolve_shortcodes(body, state.entities);
    const DocumentNode page{DocumentNode::Page{std::move(meta), std::move(body)}};
    const auto answer = [&](const char* query) { return render_content_with_modality(text, "/p", "", query, state, 0).body; };
    EXPECT_EQ(answer(""), std::string(compile_to_html(page).get_if<render::ModalityOutput::Svg>()->bytes.view()));
    EXPECT_EQ(answer("modality=description"),
              std::string(compile_to_description(page).get_if<render::ModalityOutput::Description>()->bytes.view()));
    EXPECT_EQ(answer("modality=json"), write_document_json_pretty(page));
  }
}

TEST(Notebook, RenderRules) {
  EXPECT_FALSE(render_notebook(R"({"nbformat":3})", false));
  EXPECT_FALSE(render_notebook(R"({"nbformat":"4"})", false));
  EXPECT_FALSE(render_notebook(R"({"nbformat":4.5})", false));
  EXPECT_FALSE(render_notebook(R"({"nbformat":4,"nbformat":4})", false));
  const auto empty = render_notebook(R"({"nbformat":4})", false);
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->find("<title>Notebook</title>"), std::string::npos);
  const auto page = render_notebook(
      R"({"nbformat":4,"metadata":{"title":"a&<\"'","kernelspec":{"language":"r"}},"cells":[
      {"cell_type":"code","source":"x <- 1","outputs":[
        {"output_type":"stream","text":["<b>"]},
        {"output_type":"error","ename":"E","traceback":["\u001b[31mred\u001b[0m","two"]},
        {"output_type":"display_data","data":{"image/png":"QUJD\" onerror=\"x\n","text/plain":["p"]}}]},
      {"cell_type":"markdown","source":["# T\n","<script>s</script>"]},
      {"cell_type":"raw","source":[]},
      {"cell_type":"Code","source":["hidden"]}]})",
      false);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>a&amp;&lt;&quot;'</title>"), std::string::npos);
  EXPECT_NE(page->find("class=\"language-r\">x &lt;- 1"), std::string::npos);
  EXPECT_NE(page->find("<pre>&lt;b&gt;</pre>"), std::string::npos);
  EXPECT_NE(page->find("nb-error\"><pre>red\ntwo</pre>"), std::string::npos);
  EXPECT_NE(page->find("base64,QUJD&quot; onerror=&quot;x\" />"), std::string::npos);
  EXPECT_NE(page->find("<h1>T</h1>"), std::string::npos);
  EXPECT_NE(page->find("<div class=\"nb-raw\"><pre></pre></div>"), std::string::npos);
  EXPECT_EQ(page->find("hidden"), std::string::npos);
  const auto stripped = render_notebook(R"({"nbformat":4,"cells":[{"cell_type":"code","source":["s"]}]})", true);
  EXPECT_EQ(stripped->find("<div class=\"nb-code\">"), std::string::npos);
}

TEST(ProviderClient, EndpointsAndReplies) {
  EXPECT_EQ(ContentEndpoint{ContentEndpoint::Tcp{"h:8080"}}.to_transport_endpoint(), core::TransportEndpoint::tcp("h", 8080));
  EXPECT_EQ(ContentEndpoint{ContentEndpoint::Tcp{"[::1]:+9000"}}.to_transport_endpoint(),
            core::TransportEndpoint::tcp("[::1]", 9000));
  EXPECT_EQ(ContentEndpoint{ContentEndpoint::Tcp{"h:70000"}}.to_transport_endpoint(),
            core::TransportEndpoint::tcp("h:70000", 0));
  EXPECT_EQ(ContentEndpoint{ContentEndpoint::Unix{"/s"}}.display(), "unix:/s");

  EXPECT_TRUE(std::holds_alternative<ContentMissing>(
      parse_resolve_reply(R"({"error":null,"result":{"content":"","mime_type":"text/plain"}})")));
  auto found = parse_resolve_reply(R"({"result":{"content":"aGk="}})");
  ASSERT_TRUE(std::holds_alternative<ContentFound>(found));
  EXPECT_EQ(std::get<ContentFound>(found).body, "hi");
  EXPECT_EQ(std::get<ContentFound>(found).mime_type, "application/octet-stream");
  struct Bad {
    const char* line;
    const char* display;
  } bad[] = {{R"({"id":1})", "no result field"},
             {R"({"result":{"content":5}})", "missing content field"},
             {R"({"result":{"content":"aGk"}})", "base64 decode: invalid Base64 text"}};
  for (const auto& b : bad) {
    const auto out = parse_resolve_reply(b.line);
    ASSERT_TRUE(std::holds_alternative<ContentBackendError>(out)) << b.line;
    EXPECT_EQ(std::get<ContentBackendError>(out).display(), b.display);
  }
  EXPECT_EQ(std::get<ContentBackendError>(parse_resolve_reply("")).kind(), ContentBackendError::Kind::Serialize);

  const auto nb = content_answer("/n.IPYNB", ContentFound{R"({"nbformat":4})", "text/plain"}, false, 5);
  EXPECT_EQ(nb.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(nb.headers.at(0).first, "Content-Security-Policy");
  EXPECT_EQ(content_answer("/x", ContentFound{"b", "APPLICATION/X-IPYNB+JSON"}, false, 0).body, "b");
  EXPECT_EQ(content_answer("/x", ContentMissing{}, false, 0).status, 404u);
  EXPECT_EQ(content_answer("/x", ContentBackendError::connect("uds:/s", "refused"), false, 0).body,
            "Content backend unavailable: connect(uds:/s): refused");
  EXPECT_EQ(content_index_answer(ContentMissing{}, "<dash>").body, "<dash>");
}

}  // namespace
}  // namespace orvane::content
