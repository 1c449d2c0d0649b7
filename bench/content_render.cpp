// One page of about 1 MiB of mixed CommonMark (headings, lists, tables, code, quotes, links,
// emphasis, footnotes, task items, raw HTML) rendered as HTML by the content pipeline, beside the
// cmark-gfm command with the same four extensions on the same file, in one run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/content/content_direct.hpp"

namespace {

std::string corpus() {
  const std::string block =
      "# Heading *one*\n\nA paragraph with **strong**, _emphasis_, `code`, ~~gone~~ and a [link](http://a.example "
      "\"t\").\nA second line\\\nwith a hard break and a note[^n].\n\n> quoted text\n> > nested\n\n"
      "- item one\n- [ ] task\n- [x] done\n  1. inner\n  2. list\n\n| a | b | c |\n|---|:-:|--:|\n| 1 | 2 | 3 |\n"
      "| x | y | z |\n\n```rust\nfn main() {}\n```\n\n    indented code\n\n<div class=\"box\">raw</div>\n\n"
      "![img](p.png)  *a* b &amp; c &#35; <span>inline</span>\n\n---\n\n[^n]: The note.\n\n";
  std::string out;
  while (out.size() < (1u << 20)) out += block;
  return out;
}

const std::string& page() {
  static const std::string text = corpus();
  return text;
}

const std::filesystem::path& page_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "orvane-content-render-bench.md";
    std::ofstream(p, std::ios::binary) << page();
    return p;
  }();
  return path;
}

const orvane::content::ContentDirectState& state() {
  static const auto s = [] {
    auto dir = std::filesystem::temp_directory_path() / "orvane-content-render-bench-site/content";
    std::filesystem::create_directories(dir);
    return orvane::content::ContentDirectState::create(dir);
  }();
  return s;
}

void ContentPipelineHtml(benchmark::State& st) {
  for (auto _ : st) {
    auto r = orvane::content::render_content_with_modality(page(), "/bench", "text/html", "", state(), 0);
    benchmark::DoNotOptimize(r.body.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * page().size()));
}

// Baseline: the cmark-gfm command on the same file (its process start included).
void CmarkGfmCommand(benchmark::State& st) {
  const std::string cmd = "cmark-gfm --unsafe -e table -e strikethrough -e tasklist -e footnotes '" +
                          page_file().string() + "' > /dev/null";
  for (auto _ : st) {
    if (std::system(cmd.c_str()) != 0) {
      st.SkipWithError("cmark-gfm is not installed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * page().size()));
}

BENCHMARK(ContentPipelineHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(CmarkGfmCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
