/*
 * Checks how a document tree is written as JSON and read back, how it becomes HTML and a plain
 * description, and how a set of pages becomes the files of a static site. One sample page with
 * many kinds of block feeds most tests, which compare the output with literal strings, so a change
 * to that page or to the markup has to be made in both places. The site tests borrow the helpers
 * of the document tests through their namespace. Checks that need outside tools come last in their
 * test, so a missing tool skips only those.
 */
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/core/serial/source.hpp"
#include "orvane/render/document_compiler.hpp"
#include "orvane/render/site_builder.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::render::document {
namespace {

using N = DocumentNode;

// Wraps a plain string as a list with one text inline, the form that paragraphs, links and table
// cells take.
Inlines text(std::string s) { return {Inline{Inline::Text{std::move(s)}}}; }
N para(std::string s) { return {N::Paragraph{text(std::move(s))}}; }

// Only the title and the path vary; the description, date and other optional values stay unset, so
// the tests can look for their absence.
N sample_page(std::string title, std::string path) {
  N::Page page;
  page.meta->title = std::move(title);
  page.meta->path = std::move(path);
  page.body.push_back({N::Heading{2, {Inline{Inline::Bold{text("B")}}, Inline{Inline::LineBreak{}}}, "h"}});
  // Mixed line endings on purpose: the HTML must keep the \r\n, while the description splits the
  // code into lines without the \r.
  page.body.push_back({N::CodeBlock{std::nullopt, "x\r\ny\n"}});
  page.body.push_back({N::ThematicBreak{}});
  // The three items cover the three states of a checkbox: none, unticked and ticked. The list
  // starts at 3 so that the start value has to be written out.
  page.body.push_back({N::List{true, 3, {ListItem{std::nullopt, {para("one")}}, ListItem{false, {para("two")}},
                                          ListItem{true, {para("three")}}}}});
  page.body.push_back({N::Table{{text("a"), text("b")}, {{text("1"), text("2")}}}});
  page.body.push_back({N::EntityReference{EntityRef{"k", "Kay", "*", std::nullopt, std::nullopt}}});
  page.body.push_back({N::EntityMetrics{"k", "1k", "9", std::nullopt, std::nullopt}});
  page.body.push_back({N::RawHtml{"<b>raw</b>"}});
  page.meta->extra["n"] = RawJson{R"({"a":[1,2.5,"x"]})"};
  page.meta->taxonomies["tags"] = {"t1"};
  return {std::move(page)};
}

// The HTML arrives in the Svg alternative of the output, so that is the one to ask for here.
std::string html(const N& n) { return std::string(compile_to_html(n).get_if<ModalityOutput::Svg>()->bytes.view()); }
std::string text_of(const N& n) {
  return std::string(compile_to_description(n).get_if<ModalityOutput::Description>()->bytes.view());
}

TEST(Document, JsonFormWritesEveryKeyAndReadsBack) {
  const N page = sample_page("T", "/p");
  const std::string json = write_document_json(page);
  // The match spans several keys, so it fixes their order too, and shows that an unset value is
  // written as null and not left out.
  EXPECT_NE(json.find(R"("description":null,"date":null,"weight":null,"section":null,"path":"/p")"), std::string::npos)
      << json;
  // A node with fields is an object with its kind as the single key; one without fields, such as
  // LineBreak, is a bare string.
  EXPECT_NE(json.find(R"({"Heading":{"level":2,"inlines":[{"Bold":[{"Text":"B"}]},"LineBreak"],"id":"h"}})"),
            std::string::npos);
  EXPECT_NE(json.find(R"(,"ThematicBreak",)"), std::string::npos);
  EXPECT_NE(json.find(R"({"CodeBlock":{"language":null,)"), std::string::npos);
  EXPECT_NE(json.find(R"({"List":{"ordered":true,"start":3,"items":[{"checked":null,)"), std::string::npos);
  EXPECT_NE(json.find(R"({"checked":true,)"), std::string::npos);
  // Compares the trees by value, so anything lost in writing or in reading shows up. The indented
  // form must give the same tree.
  EXPECT_EQ(read_document_json(json), page);
  EXPECT_EQ(read_document_json(write_document_json_pretty(page)), page);
  EXPECT_EQ(write_document_json_pretty(N{N::ThematicBreak{}}), "\"ThematicBreak\"");
  EXPECT_NE(write_document_json_pretty(page).find("{\n  \"Page\": {\n    \"meta\": {"), std::string::npos);

  N::Page bare;
  bare.meta->title = "x";
  EXPECT_NE(write_document_json(N{bare}).find(R"("taxonomies":{},"extra":{}},"body":[])"), std::string::npos);
  // Missing optional values and lists read as absent and empty.
  EXPECT_EQ(read_document_json(R"({"Page":{"meta":{"title":"x","path":""}}})"), N{bare});
  // The title is required, unlike the values above that may be missing. An unknown kind of node is
  // an error as well, and is not skipped.
  EXPECT_THROW(read_document_json(R"({"Page":{"meta":{"path":""}}})"), core::serial::ReadError);
  EXPECT_THROW(read_document_json(R"({"Nope":{}})"), core::serial::ReadError);
}

TEST(Document, HtmlAndDescription) {
  const N page = sample_page("T", "/p");
  const std::string h = html(page);
  // Each part is matched byte for byte, including the double space left in the unticked checkbox
  // where "checked" would stand.
  for (const char* part :
       {"<h2 id=\"h\"><strong>B</strong><br /></h2>\n", "<pre><code>x\r\ny\n</code></pre>\n", "<ol start=\"3\">\n",
        "<li><input type=\"checkbox\" disabled  /><p>two</p>\n</li>\n",
        "<li><input type=\"checkbox\" disabled checked /><p>three</p>\n</li>\n",
        "<table>\n<thead><tr>\n<th>a</th><th>b</th>\n</tr></thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody></table>\n",
        "<span class=\"entity-ref\" data-entity=\"k\">* Kay</span>",
        "<div class=\"entity-metrics\" data-entity=\"k\"><span class=\"loc\">1k</span> <span class=\"tests\">9</span></div>\n",
        "<b>raw</b>"}) {
    EXPECT_NE(h.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(h.find("<meta name=\"description\""), std::string::npos);
  EXPECT_EQ(html(para("a<b & \"c\"")), "<p>a&lt;b &amp; &quot;c&quot;</p>\n");

  const std::string d = text_of(page);
  // rfind with position 0 can match only at the start, so this tests a prefix. The line break in
  // the heading becomes the space after B.
  EXPECT_EQ(d.rfind("Document: T\n\n## B \n", 0), 0u) << d;
  EXPECT_EQ(d.find("Description:"), std::string::npos);
  for (const char* part : {"[Code block: code]\n  x\n  y\n---\n", "[Ordered list, 3 items]\n  1.     one\n  2.     two\n  3.     three\n",
                           "[Table: 2 columns, 1 rows]\n  Headers: a | b\n", "[Entity: * Kay - no description]\n",
                           "[Metrics for k: 1k, 9]\n", "[Embedded content]\n", "---\n"}) {
    EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
  }
}

// Addresses of other schemes become "#", every inserted value is escaped.
TEST(Document, HostileLinksAndValues) {
  // Mixed case, a leading space or a tab inside the word must not hide a scheme, since browsers
  // ignore them. A colon that comes after a slash or a question mark, as in "../rel/page?x=a:b",
  // does not make a scheme, and such an address stays as it is.
  struct Case {
    std::string href, written;
  } cases[] = {
      {"javascript:alert(1)", "#"}, {" JaVa\tScript:alert(1)", "#"}, {"data:text/html,x", "#"},
      {"https://a.example/?q=\"x\"", "https://a.example/?q=&quot;x&quot;"}, {"mailto:a@b", "mailto:a@b"},
      {"../rel/page?x=a:b", "../rel/page?x=a:b"}, {"#frag", "#frag"},
  };
  for (const Case& c : cases) {
    const N link{N::Paragraph{{Inline{Inline::Link{text("go"), c.href, "t\"itle"}}}}};
    EXPECT_EQ(html(link), "<p><a href=\"" + c.written + "\" title=\"t&quot;itle\">go</a></p>\n") << c.href;
  }
  const N img{N::Paragraph{{Inline{Inline::Image{"a\"lt", "javascript:x", std::nullopt}}}}};
  EXPECT_EQ(html(img), "<p><img src=\"#\" alt=\"a&quot;lt\" /></p>\n");
  // A quote left as it is would end the id and turn the rest into an attribute of its own.
  const N heading{N::Heading{1, text("x"), "\" onclick=\"x"}};
  EXPECT_EQ(html(heading), "<h1 id=\"&quot; onclick=&quot;x\">x</h1>\n");
}

// Asks the shell, so a bare name is looked up on the path and a full path, as used for python3
// below, works too.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

std::string write_temp(const std::string& name, const std::string& content) {
  const std::string path = orvane::testing::scratch_path(name);
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // tool opens it.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace
}  // namespace orvane::render::document

namespace orvane::render::site {
namespace {

using document::DocumentNode;
using document::N;

// A path becomes a folder with an index.html unless it already ends in .html, in any case. The dot
// in "/v1.2/notes" belongs to a folder and does not count as an ending.
TEST(SiteBuilder, FileNames) {
  struct Case {
    std::string path, file;
  } cases[] = {{"/", "index.html"},         {"///", "index.html"},
               {"", "index.html"},          {"/guide/", "guide/index.html"},
               {"/guide/intro", "guide/intro/index.html"}, {"/about.HTML", "about.HTML"},
               {"/v1.2/notes", "v1.2/notes/index.html"}};
  for (const Case& c : cases) EXPECT_EQ(std::get<std::string>(page_file_name(c.path)), c.file) << c.path;
  // A dot segment is refused wherever it stands, even in "x/..", which would not leave the output
  // folder.
  for (const char* bad : {"../etc/passwd", "/a/../../b", "/a/./b", "a\\b", "/..", "x/.."}) {
    const auto r = page_file_name(bad);
    ASSERT_TRUE(std::holds_alternative<ContentError>(r)) << bad;
    EXPECT_EQ(std::get<ContentError>(r).display(), "invalid content: unsafe page path `" + std::string(bad) + "`");
  }
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and test just "a".
  EXPECT_TRUE(std::holds_alternative<ContentError>(page_file_name(std::string("a\0b", 3))));
}

TEST(SiteBuilder, BuildsPagesAndIndex) {
  document::SiteContent content;
  // Both pages have the path "/a", so the later one replaces the earlier, and the paragraph is not
  // a page and gives no file. That leaves one page and the search index: two files.
  content.pages = {document::sample_page("First", "/a"), document::sample_page("Home", "/a"),
                   document::para("not a page")};
  content.search_index.push_back({"Home", "/a", std::nullopt, "preview"});
  SiteBuilder builder(SiteLayout::default_layout("Docs"));
  auto site = std::get<StaticSite>(builder.build(content));
  // Fatal, because the [] lookups below would add an empty entry for a missing name and blur the
  // failure.
  ASSERT_EQ(site.files.size(), 2u);
  EXPECT_EQ(site.files["search-index.json"], R"([{"title":"Home","path":"/a","description":null,"body_preview":"preview"}])");
  const std::string& page = site.files["a/index.html"];
  EXPECT_NE(page.find("<title>Home \u2014 Docs</title>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"layout\">\n\n<main>"), std::string::npos);  // no navigation
  EXPECT_NE(page.find("<article aria-label=\"Home\">\n<h1>Home</h1>\n<h2"), std::string::npos);
  EXPECT_EQ(page.find("<!DOCTYPE html>", 1), std::string::npos);  // no nested document
  EXPECT_EQ(site.total_bytes(), page.size() + site.files["search-index.json"].size());

  SiteLayout quiet = SiteLayout::default_layout("Docs");
  quiet.emit_search_index = false;
  // A page without a title or a path: the site's title then stands alone, with no dash before it.
  content.pages[1] = DocumentNode{N::Page{}};
  EXPECT_EQ(std::get<StaticSite>(SiteBuilder(quiet).build(content)).files.count("search-index.json"), 0u);
  EXPECT_NE(SiteBuilder(quiet).render_page(content.pages[1], {}).find("<title>Docs</title>"), std::string::npos);
  EXPECT_EQ(StaticSite{}.total_bytes(), 0u);

  // The summary counts characters: 150 two-byte characters give 100 (200 bytes).
  N::Page wide;
  wide.body.push_back(document::para(std::string(300, 'x')));
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "\u00e9";
  wide.meta->title = two_byte;
  const std::string rendered = builder.render_page(DocumentNode{wide}, {});
  const std::size_t at = rendered.find("<!-- Document: ");
  ASSERT_NE(at, std::string::npos);
  // The offset 5 skips "<!-- ". "Document: " takes 10 of the 100 characters, which leaves 90 of
  // the title, or 180 bytes at two bytes each. A cut by bytes would come earlier and could split a
  // character.
  EXPECT_EQ(rendered.substr(at + 5, rendered.find(" -->", at) - at - 5),
            "Document: " + two_byte.substr(0, 2 * 90));
}

// Hostile titles, summaries, style sheets and paths cannot break out of their places; the page
// passes tidy and its JSON-LD parses.
TEST(SiteBuilder, HostileContentStaysInPlace) {
  document::SiteContent content;
  N::Page page;
  // One title with endings for each place it is put into: a script block, an attribute and a
  // comment.
  page.meta->title = "</script><script>alert(1)</script> \" --> <!--";
  page.meta->description = "a\"b</title>&";
  page.meta->path = "/x";
  page.body.push_back(document::para("-- more --- text --> end"));
  content.pages.push_back({page});
  content.nav.push_back({"Sec\"", "javascript:x", {{"P<", "/x", true}}, true});
  SiteLayout layout = SiteLayout::default_layout("Docs");
  layout.css.value = SiteCss::Stylesheets{{"/style.css", "javascript:x\" onload=\"y"}};
  const auto site = std::get<StaticSite>(SiteBuilder(layout).build(content));
  const std::string& html = site.files.at("x/index.html");
  EXPECT_EQ(html.find("</script><script>"), std::string::npos);
  EXPECT_EQ(html.find("onload=\""), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"#\" />"), std::string::npos);
  const std::size_t comment = html.rfind("<!-- ");
  const std::string tail = html.substr(comment + 5, html.size() - comment - 5);
  // The first "--" in the last comment must be the one that closes it. Dashes copied unchanged
  // from the title or the paragraph would be found earlier and make the two positions differ.
  EXPECT_EQ(tail.find("--"), tail.find("-->\n</body>")) << tail;

  // One bad path fails the whole build, so the caller gets an error and not a site with a page
  // left out.
  content.pages[0] = DocumentNode{N::Page{document::PageMeta{"t", {}, {}, {}, {}, "/a/../../etc/x", {}, {}}, {}}};
  EXPECT_TRUE(std::holds_alternative<ContentError>(SiteBuilder(layout).build(content)));

  if (!document::have("tidy") || !document::have("/usr/bin/python3")) GTEST_SKIP() << "tidy or python3 missing";
  const std::string path = document::write_temp("render_site.html", html);
  // The mask keeps the exit code from the wait status. tidy exits with 1 for warnings and 2 for
  // errors, so warnings fail here too.
  EXPECT_EQ(std::system(("tidy -e -q " + path + " 2> " + path + ".log").c_str()) & 0xff00, 0)
      << std::ifstream(path + ".log").rdbuf();
  // The dots in the pattern stand for the quotes of the attribute, which would clash with the
  // quoting of the shell. The match stops at the first closing script tag, so a raw one in the
  // title would cut the JSON short and the parse would fail. The parsed name must still equal the
  // title's start.
  const std::string check =
      "/usr/bin/python3 -c \"import json,re,sys; t=open(sys.argv[1]).read(); "
      "m=re.search(r'<script type=.application/ld.json.>(.*?)</script>', t, re.S); d=json.loads(m.group(1)); "
      "sys.exit(0 if d['name'].startswith('</script>') and d['@type']=='WebPage' else 1)\" ";
  EXPECT_EQ(std::system((check + path).c_str()), 0);
  std::remove(path.c_str());
  std::remove((path + ".log").c_str());
}

}  // namespace
}  // namespace orvane::render::site
