#pragma once
// What a content site holds besides its pages: the navigation tree, the entity registry, the
// shortcodes that name entities, and the coordination storage root.

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/core/base/seeded_hash.hpp"
#include "orvane/render/document.hpp"

namespace orvane::content {

using EntityRegistry = core::SeededMap<render::document::EntityRegistryEntry>;

/// Sections are the top-level directories (weight from `_index.md`, then name); pages the ".md"
/// files directly inside. Dot directories and dot files are skipped. Never fails.
std::vector<render::document::NavSection> build_nav_tree(const std::filesystem::path& content_dir);
/// The "/api/nav" body.
std::string write_nav_json(const std::vector<render::document::NavSection>& sections);

/// `extra.entity_registry` of the site's config.toml; empty with one WARN when unreadable.
EntityRegistry load_entity_registry(const std::filesystem::path& config_path);

/// Entity shortcodes in the text inlines of headings, paragraphs and table cells, recursively.
void resolve_shortcodes(std::vector<render::document::DocumentNode>& nodes, const EntityRegistry& registry);
void resolve_inlines(render::document::Inlines& inlines, const EntityRegistry& registry);

/// The coordination storage root from the environment and the file system; never fails.
std::filesystem::path resolve_storage_base();

}  // namespace orvane::content
