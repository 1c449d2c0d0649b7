// Entity shortcodes in the document model: {{ entity(name="...") }} inside text inlines.

#include "orvane/content/site.hpp"

#include <algorithm>
#include <iterator>

namespace orvane::content {

using namespace render::document;

namespace {
// The shorter prefix is only a quick test. Text that has it but not the full opening, such as {{
// entity(id="x") }}, goes through the splitting loop and comes out with the same content.
constexpr std::string_view kPrefix = "{{ entity(";
constexpr std::string_view kOpen = "{{ entity(name=\"";
constexpr std::string_view kClose = "\") }}";

// A name not in the registry becomes plain text behind a warning sign, so it shows on the page
// instead of vanishing. An entity whose page is missing or empty gets no href.
Inline resolve_name(std::string_view name, const EntityRegistry& registry) {
  const auto it = registry.find(name);
  if (it == registry.end()) return Inline{Inline::Text{"⚠️ " + std::string(name)}};
  const auto& e = it->second;
  EntityRef ref{std::string(name), e.display, e.emoji, std::nullopt, e.description};
  if (e.page && !e.page->empty()) ref.href = e.page;
  return Inline{Inline::Entity{std::move(ref)}};
}

bool has_shortcode(const Inline& item) {
  const auto* text = std::get_if<Inline::Text>(&item.value);
  return text && text->text.find(kPrefix) != std::string::npos;
}
}  // namespace

void resolve_inlines(Inlines& inlines, const EntityRegistry& registry) {
  // Most lists hold no shortcode: they are left as they are rather than rebuilt.
  const auto first = std::find_if(inlines.begin(), inlines.end(), has_shortcode);
  if (first == inlines.end()) return;
  Inlines out;
  // One shortcode with words on both sides turns a single item into three, hence two more.
  out.reserve(inlines.size() + 2);
  // Moving leaves the items in inlines hollow until the assignment at the end replaces the whole
  // list.
  std::move(inlines.begin(), first, std::back_inserter(out));
  for (auto it = first; it != inlines.end(); ++it) {
    auto& item = *it;
    auto* text = std::get_if<Inline::Text>(&item.value);
    if (!text || text->text.find(kPrefix) == std::string::npos) {
      out.push_back(std::move(item));
      continue;
    }
    // A view into the item's own string, so the item must stay in place while the loop runs.
    std::string_view rest = text->text;
    // For 'Ask {{ entity(name="bo") }} now', open is 4, the name starts at 20 and close is 22, so
    // rest goes on at 27. The result is "Ask ", the entity and " now". No empty text is added when
    // a shortcode starts or ends the string.
    while (true) {
      const auto open = rest.find(kOpen);
      if (open == std::string_view::npos) {
        if (!rest.empty()) out.push_back(Inline{Inline::Text{std::string(rest)}});
        break;
      }
      if (open > 0) out.push_back(Inline{Inline::Text{std::string(rest.substr(0, open))}});
      const auto name_start = open + kOpen.size();
      const auto close = rest.find(kClose, name_start);
      if (close == std::string_view::npos) {
        // Without a closing part the opening stays as literal text. What came before it has
        // already been added.
        out.push_back(Inline{Inline::Text{std::string(rest.substr(open))}});
        break;
      }
      out.push_back(resolve_name(rest.substr(name_start, close - name_start), registry));
      rest = rest.substr(close + kClose.size());
    }
  }
  inlines = std::move(out);
}

// Recurses through pages, quotes and list items until it reaches lists of inlines, which are
// changed in place. Node types not named below are left alone.
void resolve_shortcodes(std::vector<DocumentNode>& nodes, const EntityRegistry& registry) {
  for (auto& node : nodes) {
    std::visit(
        [&](auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, DocumentNode::Page>) {
            resolve_shortcodes(n.body, registry);
          } else if constexpr (std::is_same_v<T, DocumentNode::Heading> || std::is_same_v<T, DocumentNode::Paragraph>) {
            resolve_inlines(n.inlines, registry);
          } else if constexpr (std::is_same_v<T, DocumentNode::BlockQuote>) {
            resolve_shortcodes(n.children, registry);
          } else if constexpr (std::is_same_v<T, DocumentNode::List>) {
            for (auto& item : n.items) resolve_shortcodes(item.content, registry);
          } else if constexpr (std::is_same_v<T, DocumentNode::Table>) {
            for (auto& cell : n.headers) resolve_inlines(cell, registry);
            for (auto& row : n.rows) {
              for (auto& cell : row) resolve_inlines(cell, registry);
            }
          }
        },
        node.value);
  }
}

}  // namespace orvane::content
