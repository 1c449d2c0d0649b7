#pragma once
// Markdown (CommonMark with tables, strikethrough, task lists and footnotes) into the document
// model, and into HTML for notebook cells.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/render/document.hpp"

namespace orvane::content {

/// False when the text's tables could expand past 2 x its length + 65,536 cells: the parser
/// pads every row to the header's width, so a short page could take gigabytes.
bool table_cells_within_bound(std::string_view text);

/// The body's block nodes. Callers check `table_cells_within_bound` first.
std::vector<render::document::DocumentNode> markdown_to_nodes(std::string_view body);
/// A long table, list or paragraph of the page's own level in pieces, in page order among the
/// blocks: a table's piece holds its headers and the rows since the last piece, a list's piece
/// its kind and the items since the last piece, a paragraph's the inlines since the last piece (a
/// text run is never split between two); `first` and `last` mark the block's first and last piece.
using BlockPieces = std::function<void(render::document::DocumentNode& piece, bool first, bool last)>;

/// The same nodes, handed to `each` a block of the page's own level at a time (the nodes it
/// gives, one or more). The page is parsed a block at a time too: neither its tree nor its model
/// stands whole. With `pieces`, a long table, list or paragraph of the page's own level goes there a
/// piece at a time instead of to `each` whole.
void for_each_markdown_block(std::string_view body,
                             const std::function<void(std::vector<render::document::DocumentNode>&)>& each,
                             const BlockPieces* pieces = nullptr);
/// The parser's own HTML, raw HTML passed through; none when the tables are over the bound, or
/// where a bracket is followed by an entity for the caret (the parser would read freed memory).
std::optional<std::string> markdown_to_html(std::string_view text);

/// The plain text of an inline.
std::string inline_to_text(const render::document::Inline& inline_node);
/// Lower-cased, runs of non-alphanumerics collapsed to "-", no "-" at either end.
std::string heading_id(const render::document::Inlines& inlines);

}  // namespace orvane::content
