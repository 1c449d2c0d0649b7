#pragma once
// A document tree as HTML and as a plain-language description.

#include <string>
#include <string_view>

#include "orvane/render/document.hpp"
#include "orvane/render/modality_output.hpp"

namespace orvane::render::document {

/// The markup, in the `Svg` (markup) variant.
ModalityOutput compile_to_html(const DocumentNode& node);
ModalityOutput compile_to_description(const DocumentNode& node);

/// "&", "<", ">" and the double quote replaced, in this order.
std::string html_escape(std::string_view text);
/// An address for a link or image: http, https, mailto and relative forms pass (escaped);
/// any other scheme becomes "#".
std::string safe_href(std::string_view address);

void render_html_node(std::string& out, const DocumentNode& node);
void render_html_inlines(std::string& out, const Inlines& inlines);
void render_description_node(std::string& out, const DocumentNode& node, std::size_t depth);
void render_description_inlines(std::string& out, const Inlines& inlines);
/// A list's description in two parts, so that a long one can be described as its items come:
/// the line that gives its count of items, then its items, numbered after `before` others.
void render_description_list_head(std::string& out, bool ordered, std::size_t items, std::size_t depth);
void render_description_list_items(std::string& out, const DocumentNode::List& list, std::size_t depth,
                                   std::size_t before);

}  // namespace orvane::render::document
