// The registry of built-in visualizations and its listing.

#include "orvane/builtin/viz_registry.hpp"

#include <system_error>

#include "orvane/builtin/entity_graph.hpp"
#include "orvane/builtin/scenes.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::builtin {

// Keeps the built-in visualizations in a map keyed by slug and answers lookups, scene and
// animation requests and a JSON listing from it. discover() fills the map: the entity graph only
// when its file exists under base, the fixed scenes in any case. The other members go through
// find() or walk the map, and chains of slug comparisons then pick the builder. A new
// visualization therefore needs an entry in discover() and a matching branch in build_scene(),
// plus one in build_animation() if it is marked animated. What list() and available() return
// points into the registry and must not outlive it.
VizRegistry VizRegistry::discover(const std::optional<std::filesystem::path>& base) {
  VizRegistry r;
  r.base_ = base;
  auto add = [&](std::string slug, std::string title, std::string description,
                 std::optional<std::filesystem::path> source, bool animated) {
    // The key needs its own copy, because slug is moved into the entry within the same call.
    auto key = slug;
    r.entries_.emplace(std::move(key), VizEntry{std::move(slug), std::move(title), std::move(description),
                                                std::move(source), animated});
  };
  if (base) {
    auto path = *base / "graph/entity-graph.json";
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing. A directory of
    // that name is refused too. The contents are not read here, so a malformed file still gets an
    // entry.
    if (std::filesystem::is_regular_file(path, ec)) {
      add("entity-graph", "Entity Graph Explorer", "Force-directed graph of ecosystem entities and relationships",
          std::move(path), false);
    }
  }
  add("vashtel-topology", "Vashtel Diderm Topology", "5-layer cross-section of sovereign infrastructure with relay chain",
      std::nullopt, true);
  add("sorvenne-composition", "SORVENNE Atomics Composition", "Nested composition layers from Quillane to Full SORVENNE",
      std::nullopt, true);
  add("gate-mesh", "Gate Mesh Topology", "WireGuard overlay, enrollment status, and SORVENNE health per gate",
      std::nullopt, true);
  add("marrasol-ic50", "IC₅₀ Dose-Response", "Sigmoidal dose-response curve (4-parameter logistic Hill equation)",
      std::nullopt, true);
  add("marrasol-pk-decay", "PK Decay (Two-Compartment)",
      "Pharmacokinetic elimination: distribution (α) and elimination (β) phases", std::nullopt, true);
  add("marrasol-tissue-lattice", "Tissue Lattice Viability",
      "Spatial cell-state grid showing drug diffusion and viability heterogeneity", std::nullopt, true);
  add("marrasol-hormesis", "Hormesis (Biphasic Response)",
      "Biphasic dose-response: low-dose stimulation, high-dose inhibition (J-curve)", std::nullopt, true);
  return r;
}

std::optional<std::string> VizRegistry::missing_reason(std::string_view slug) const {
  // The other slugs are registered without a condition, so a slug that is not found is simply
  // unknown and gets no reason.
  if (slug != "entity-graph" || find(slug)) return std::nullopt;
  if (!base_) {
    return std::string("it is drawn from the file graph/entity-graph.json of a content site's static directory, "
                       "which this route does not read; a page of an orvane web --backend content-direct site "
                       "shows it with {{ viz_embed(src=\"/viz/entity-graph\") }}");
  }
  // base_ holds a value here. The answer reflects what discover() saw: a file created afterwards
  // is still reported as absent until the registry is built again.
  return "there is no file " + core::env::utf8_lossy((*base_ / "graph/entity-graph.json").native());
}

std::vector<const VizEntry*> VizRegistry::list() const {
  std::vector<const VizEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [slug, entry] : entries_) out.push_back(&entry);
  return out;
}

std::vector<std::string_view> VizRegistry::available() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& [slug, entry] : entries_) out.push_back(slug);
  return out;
}

const VizEntry* VizRegistry::find(std::string_view slug) const {
  // The match is exact and case-sensitive, so "Gate-Mesh" does not find "gate-mesh".
  const auto it = entries_.find(slug);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<scene::SceneGraph> VizRegistry::build_scene(std::string_view slug) const {
  const auto* entry = find(slug);
  if (!entry) return std::nullopt;
  if (slug == "entity-graph") {
    if (!entry->data_source) return std::nullopt;
    // The file is loaded again on every call, so edits show without a new discover(), and a file
    // that has since become unreadable gives nullopt although its entry stays listed.
    auto graph = entity_graph::load_entity_graph(*entry->data_source);
    if (!graph) return std::nullopt;
    return entity_graph::build_entity_graph_scene(*graph);
  }
  if (slug == "vashtel-topology") return vashtel::build_vashtel_scene();
  if (slug == "sorvenne-composition") return sorvenne::build_sorvenne_scene();
  if (slug == "gate-mesh") return gate_mesh::build_gate_mesh_scene();
  if (slug == "marrasol-ic50") return marrasol::ic50::build_ic50_scene();
  if (slug == "marrasol-pk-decay") return marrasol::pk_decay::build_pk_decay_scene();
  if (slug == "marrasol-tissue-lattice") return marrasol::tissue_lattice::build_tissue_lattice_scene();
  if (slug == "marrasol-hormesis") return marrasol::hormesis::build_hormesis_scene();
  return std::nullopt;
}

std::optional<render::Sequence> VizRegistry::build_animation(std::string_view slug) const {
  const auto* entry = find(slug);
  // The entity graph is registered with has_animation false and stops here, as do unknown slugs.
  if (!entry || !entry->has_animation) return std::nullopt;
  if (slug == "vashtel-topology") return vashtel::build_vashtel_relay_animation();
  // The argument names the box the expansion starts from. Starting at "full-sorvenne" would give a
  // longer sequence, twelve records instead of nine.
  if (slug == "sorvenne-composition") return sorvenne::build_sorvenne_expand_animation("ambrel-atomic");
  if (slug == "gate-mesh") return gate_mesh::build_enrollment_animation();
  if (slug == "marrasol-ic50") return marrasol::build_ic50_sweep_animation();
  if (slug == "marrasol-pk-decay") return marrasol::build_pk_decay_animation();
  if (slug == "marrasol-tissue-lattice") return marrasol::build_tissue_diffusion_animation();
  if (slug == "marrasol-hormesis") return marrasol::build_hormesis_sweep_animation();
  return std::nullopt;
}

std::string write_viz_list_json(const std::vector<const VizEntry*>& entries) {
  using core::serial::append_json_string;
  std::string out = "[";
  bool first = true;
  for (const auto* e : entries) {
    if (!first) out += ',';
    first = false;
    out += "{\"slug\":";
    append_json_string(out, e->slug);
    out += ",\"title\":";
    append_json_string(out, e->title);
    out += ",\"description\":";
    append_json_string(out, e->description);
    out += ",\"data_source\":";
    // Scenes drawn from code alone have no file and are written as null. A native path need not be
    // valid UTF-8, so it is converted before it goes into the JSON.
    if (e->data_source) {
      append_json_string(out, core::env::utf8_lossy(e->data_source->native()));
    } else {
      out += "null";
    }
    out += ",\"has_animation\":";
    out += e->has_animation ? "true" : "false";
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace orvane::builtin
