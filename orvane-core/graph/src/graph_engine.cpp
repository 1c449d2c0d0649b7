#include "orvane/core/graph/graph_engine.hpp"

#include <array>
#include <cmath>

#include "orvane/core/graph/layout.hpp"

namespace orvane::core {

namespace {

constexpr std::array<std::string_view, 4> kLayoutNames = {"ForceDirected", "Hierarchical", "Circular", "Random"};

const double* number_property(const PropertyMap& props, std::string_view key) {
  const auto it = props.find(std::string(key));
  return it == props.end() ? nullptr : it->second.if_number();
}

}  // namespace

float Position::distance_to(const Position& other) const noexcept { return std::hypot(x - other.x, y - other.y); }

std::string_view to_string(LayoutAlgorithm a) noexcept { return kLayoutNames[static_cast<std::size_t>(a)]; }

void read_value(serial::Source& s, LayoutAlgorithm& v) {
  const std::string name = s.enum_variant("enum LayoutAlgorithm");
  std::size_t i = 0;
  while (i < kLayoutNames.size() && kLayoutNames[i] != name) ++i;
  if (i == kLayoutNames.size()) {
    s.fail_unknown_variant(name, serial::one_of({kLayoutNames[0], kLayoutNames[1], kLayoutNames[2], kLayoutNames[3]}));
  }
  s.enum_unit();
  v = static_cast<LayoutAlgorithm>(i);
}

void write_value(serial::Sink& s, LayoutAlgorithm v) { s.unit_variant(to_string(v)); }

void GraphEngine::add_node(VeltanInfo info) {
  Position pos;
  const PropertyMap& props = info.properties;
  if (!props.empty()) {
    const double* x = number_property(props, "x");
    const double* y = x ? number_property(props, "y") : nullptr;
    if (x && y) {
      pos.x = static_cast<float>(*x);
      pos.y = static_cast<float>(*y);
    } else {
      const double* px = number_property(props, "position_x");
      const double* py = px ? number_property(props, "position_y") : nullptr;
      if (px && py) {
        pos.x = static_cast<float>(*px);
        pos.y = static_cast<float>(*py);
      }
    }
  }
  node_index_.insert_or_assign(info.id, nodes_.size());
  nodes_.push_back(Node{std::move(info), pos, Position{}});
}

void GraphEngine::add_edge(TopologyEdge edge) {
  if (node_index_.find(edge.from.str()) == node_index_.end()) return;
  if (node_index_.find(edge.to.str()) == node_index_.end()) return;
  edges_.push_back(std::move(edge));
}

bool GraphEngine::remove_node(std::string_view id) {
  const auto it = node_index_.find(id);
  if (it == node_index_.end()) return false;
  const std::size_t index = it->second;
  // Keep the id text alive while the index entry and the node go.
  const VeltanId key = it->first;
  node_index_.erase(it);
  if (index < nodes_.size()) nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(index));
  std::erase_if(edges_, [&](const TopologyEdge& e) { return e.from == key.str() || e.to == key.str(); });
  node_index_.clear();
  for (std::size_t i = 0; i < nodes_.size(); ++i) node_index_.insert_or_assign(nodes_[i].info.id, i);
  return true;
}

bool GraphEngine::remove_edge(std::string_view from, std::string_view to) {
  return std::erase_if(edges_, [&](const TopologyEdge& e) { return e.from == from && e.to == to; }) > 0;
}

const Node* GraphEngine::get_node(std::string_view id) const {
  const auto it = node_index_.find(id);
  if (it == node_index_.end() || it->second >= nodes_.size()) return nullptr;
  return &nodes_[it->second];
}

Node* GraphEngine::get_node_mut(std::string_view id) {
  return const_cast<Node*>(static_cast<const GraphEngine*>(this)->get_node(id));
}

std::vector<const Node*> GraphEngine::neighbors(std::string_view id) const {
  std::vector<const Node*> out;
  for (const TopologyEdge& e : edges_) {
    const Node* n = nullptr;
    if (e.from == id) n = get_node(e.to.str());
    else if (e.to == id) n = get_node(e.from.str());
    else continue;
    if (n) out.push_back(n);
  }
  return out;
}

void GraphEngine::clear() {
  nodes_.clear();
  edges_.clear();
  node_index_.clear();
}

void GraphEngine::layout(std::uint32_t iterations) {
  switch (layout_algorithm) {
    case LayoutAlgorithm::ForceDirected: layout::force_directed_layout(nodes_, edges_, iterations); break;
    case LayoutAlgorithm::Hierarchical: layout::hierarchical_layout(nodes_, edges_); break;
    case LayoutAlgorithm::Circular: layout::circular_layout(nodes_); break;
    case LayoutAlgorithm::Random: layout::random_layout(nodes_); break;
  }
}

}  // namespace orvane::core
