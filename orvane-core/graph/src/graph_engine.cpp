/*
 * Keeps a graph's nodes and edges in copy-on-write vectors, with a hash index from node id to
 * position in the node list. Edits in place go through own_nodes() or own_edges(), which take a
 * fresh change stamp and copy storage that is still shared; adding or removing then calls
 * structure_changed() as well. NodeIndex stores positions only and reads the ids from the list
 * passed in, so list and index must change together. Nodes have to be added before the edges that
 * join them.
 */
#include "orvane/core/graph/graph_engine.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "orvane/core/base/huge_pages.hpp"
#include "orvane/core/graph/layout.hpp"

namespace orvane::core {

namespace {

// Indexed by the enumerator's value in both directions, so the order must match LayoutAlgorithm.
constexpr std::array<std::string_view, 4> kLayoutNames = {"ForceDirected", "Hierarchical", "Circular", "Random"};

const double* number_property(const PropertyMap& props, std::string_view key) {
  const auto it = props.find(key);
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

const std::vector<Node> GraphEngine::kNoNodes;
const std::vector<TopologyEdge> GraphEngine::kNoEdges;

namespace {
// Copy-on-write of one storage. Handed-out copies are only made under the read lock and every
// change runs under the write lock, so a count of one cannot rise while the change runs; the
// fence orders the last reads of a holder that has just let go before our writes.
template <class T> std::vector<T>& owned(std::shared_ptr<std::vector<T>>& p) {
  if (!p) {
    p = std::make_shared<std::vector<T>>();
  } else if (p.use_count() > 1) {
    // The other holders keep the old storage. References taken into it earlier no longer see this
    // graph's changes, and the copy need not keep capacity reserved before.
    p = std::make_shared<std::vector<T>>(*p);
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *p;
}

// Starts at 1, so 0 is left to engines that were never changed, all of them empty. Relaxed order
// is enough because only uniqueness matters.
std::uint64_t next_stamp() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

GraphEngine::GraphEngine(GraphEngine&& other) noexcept
    : layout_algorithm(other.layout_algorithm),
      nodes_(std::move(other.nodes_)),
      edges_(std::move(other.edges_)),
      node_index_(std::move(other.node_index_)),
      structure_stamp_(other.structure_stamp_),
      change_stamp_(other.change_stamp_) {
  // Moving the index copies its plain counters, so without this the emptied engine would still
  // claim entries.
  other.node_index_.clear();
  other.structure_changed();
}

GraphEngine& GraphEngine::operator=(GraphEngine&& other) noexcept {
  if (this == &other) return *this;
  layout_algorithm = other.layout_algorithm;
  nodes_ = std::move(other.nodes_);
  edges_ = std::move(other.edges_);
  node_index_ = std::move(other.node_index_);
  structure_stamp_ = other.structure_stamp_;
  change_stamp_ = other.change_stamp_;
  other.nodes_.reset();
  other.edges_.reset();
  other.node_index_.clear();
  other.structure_changed();
  return *this;
}

std::vector<Node>& GraphEngine::own_nodes() {
  change_stamp_ = next_stamp();
  return owned(nodes_);
}

void GraphEngine::structure_changed() noexcept { structure_stamp_ = change_stamp_ = next_stamp(); }
std::vector<TopologyEdge>& GraphEngine::own_edges() {
  change_stamp_ = next_stamp();
  return owned(edges_);
}

std::shared_ptr<const std::vector<Node>> GraphEngine::shared_nodes() const {
  if (nodes_) return nodes_;
  // An aliasing pointer with no owner: it is not null, its count is zero, and it points to a
  // static empty vector that needs no freeing.
  return std::shared_ptr<const std::vector<Node>>(std::shared_ptr<void>(), &kNoNodes);
}

std::shared_ptr<const std::vector<TopologyEdge>> GraphEngine::shared_edges() const {
  if (edges_) return edges_;
  return std::shared_ptr<const std::vector<TopologyEdge>>(std::shared_ptr<void>(), &kNoEdges);
}

// ---- node index ----

namespace {
std::size_t id_hash(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }
std::uint32_t tag_of(std::size_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32) ^ static_cast<std::uint32_t>(hash); }
// The first slot of a hash in a table of `n` slots (any n, not only powers of two), and the next.
std::size_t home_of(std::size_t hash, std::size_t n) noexcept {
  // Scales the full 64-bit range down to 0..n-1 without a division: with 16 slots a hash of 2^63
  // lands in slot 8.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * n) >> 64);
}
std::size_t next_of(std::size_t i, std::size_t n) noexcept { return i + 1 == n ? 0 : i + 1; }
// At most 7 in 10 slots used: probes stay within a cache line or two.
bool too_full(std::size_t entries, std::size_t slot_count) noexcept { return entries * 10 > slot_count * 7; }
// Rounds entries * 10 / 7 up, so the result is never too full: 100 entries give 1006 / 7 = 143
// slots, and 1000 <= 1001.
std::size_t slots_for(std::size_t entries) noexcept { return std::max<std::size_t>(16, (entries * 10 + 6) / 7); }
}  // namespace

std::optional<std::size_t> NodeIndex::find(std::string_view id, const std::vector<Node>& nodes) const noexcept {
  if (used_ == 0 && waiting_count_ == 0) return std::nullopt;
  const std::size_t hash = id_hash(id);
  // Newest first: a waiting id is newer than any placed one.
  for (std::size_t k = waiting_count_; k-- > 0;) {
    const Waiting& w = waiting_[(first_ + k) % kAhead];
    if (w.hash == hash && holds(w.node, id, nodes)) return w.node;
  }
  return find_placed(hash, id, nodes);
}

// Say an id sits at nodes 3 and 9. Once both are placed, the slot leads to 9 and firsts_ holds 3;
// while 9 still waits, the slot itself leads to 3.
std::optional<std::size_t> NodeIndex::find_first(std::string_view id, const std::vector<Node>& nodes) const {
  if (used_ == 0 && waiting_count_ == 0) return std::nullopt;
  if (const auto it = firsts_.find(id); it != firsts_.end() && it->second < nodes.size()) return it->second;
  // Placed once at most: its slot holds the first, else the oldest waiting entry does.
  const std::size_t hash = id_hash(id);
  if (const auto placed = find_placed(hash, id, nodes)) return placed;
  for (std::size_t k = 0; k < waiting_count_; ++k) {
    const Waiting& w = waiting_[(first_ + k) % kAhead];
    if (w.hash == hash && holds(w.node, id, nodes)) return w.node;
  }
  return std::nullopt;
}

bool NodeIndex::holds(std::uint32_t node, std::string_view id, const std::vector<Node>& nodes) noexcept {
  return node < nodes.size() && nodes[node].info.id == id;
}

std::optional<std::size_t> NodeIndex::find_placed(std::size_t hash, std::string_view id, const std::vector<Node>& nodes) const noexcept {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t tag = tag_of(hash);
  const std::size_t n = slots_.size();
  for (std::size_t i = home_of(hash, n);; i = next_of(i, n)) {
    const Slot& slot = slots_[i];
    // An empty slot proves the id absent, because entries are never taken out singly. One always
    // exists, since at most 7 in 10 slots are used, so the probe ends.
    if (slot.node == kEmpty) return std::nullopt;
    if (slot.tag == tag && holds(slot.node, id, nodes)) return slot.node;
  }
}

void NodeIndex::place(std::size_t hash, std::uint32_t at, const std::vector<Node>& nodes) {
  const std::string_view id = nodes[at].info.id.str();
  const std::uint32_t tag = tag_of(hash);
  const std::size_t n = slots_.size();
  for (std::size_t i = home_of(hash, n);; i = next_of(i, n)) {
    Slot& slot = slots_[i];
    if (slot.node == kEmpty) {
      slot = Slot{at, tag};
      ++used_;
      return;
    }
    if (slot.tag == tag && slot.node < nodes.size() && nodes[slot.node].info.id == id) {
      // Ids are placed in node order, so the first one replaced is the id's first node.
      if (firsts_.find(id) == firsts_.end()) firsts_.emplace(id, slot.node);
      slot.node = at;
      return;
    }
  }
}

void NodeIndex::assign(std::size_t at, const std::vector<Node>& nodes) {
  // kEmpty marks a free slot, so it cannot also be a position; the check also keeps the cast to 32
  // bits below exact.
  if (at >= kEmpty) throw std::length_error("graph: too many nodes to index");
  // Counted with the waiting ids, as if they were placed.
  if (too_full(used_ + waiting_count_ + 1, slots_.size())) rehash(std::max(slots_for(0), slots_.size() * 2), nodes);
  const std::size_t hash = id_hash(nodes[at].info.id.str());
  __builtin_prefetch(&slots_[home_of(hash, slots_.size())], 1);
  // Only the oldest leaves the queue, so ids are placed in the order they were assigned, which the
  // newest-first lookup and firsts_ rely on.
  if (waiting_count_ == kAhead) {
    const Waiting& oldest = waiting_[first_];
    place(oldest.hash, oldest.node, nodes);
    first_ = (first_ + 1) % kAhead;
    --waiting_count_;
  }
  waiting_[(first_ + waiting_count_) % kAhead] = Waiting{hash, static_cast<std::uint32_t>(at)};
  ++waiting_count_;
}

void NodeIndex::reserve(std::size_t count, const std::vector<Node>& nodes) {
  if (too_full(count, slots_.size())) rehash(slots_for(count), nodes);
}

void NodeIndex::rehash(std::size_t slot_count, const std::vector<Node>& nodes) {
  std::vector<Slot> old = std::exchange(slots_, {});
  slots_.reserve(slot_count);
  // The advice goes in before resize first writes to the memory.
  advise_huge_pages(slots_.data(), slot_count * sizeof(Slot));
  slots_.resize(slot_count);
  for (const Slot& s : old) {
    if (s.node == kEmpty) continue;
    // The slot keeps only 32 bits of the hash, so it is worked out again from the id; nodes must
    // still hold every indexed position. Placed ids are distinct, so the first free slot will do.
    std::size_t i = home_of(id_hash(nodes[s.node].info.id.str()), slot_count);
    while (slots_[i].node != kEmpty) i = next_of(i, slot_count);
    slots_[i] = s;
  }
  for (; waiting_count_ > 0; --waiting_count_, first_ = (first_ + 1) % kAhead)
    place(waiting_[first_].hash, waiting_[first_].node, nodes);
}

void NodeIndex::clear() noexcept {
  slots_ = {};
  firsts_.clear();
  used_ = 0;
  first_ = 0;
  waiting_count_ = 0;
}

// ---- graph ----

void GraphEngine::reserve(std::size_t nodes, std::size_t edges) {
  std::vector<Node>& n = own_nodes();
  if (nodes > n.capacity()) {
    n.reserve(nodes);
    advise_huge_pages(n.data(), n.capacity() * sizeof(Node));
  }
  own_edges().reserve(edges);
  node_index_.reserve(nodes, this->nodes());
}

void GraphEngine::add_node(VeltanInfo&& info) {
  // A pair counts only when both halves are numbers. With x = 10 but no y, position_x = 3 and
  // position_y = 4, the node starts at (3, 4); with neither pair complete it starts at the origin.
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
  std::vector<Node>& nodes = own_nodes();
  nodes.emplace_back(std::move(info), pos);
  node_index_.assign(nodes.size() - 1, nodes);
  structure_changed();
}

void GraphEngine::add_edge(TopologyEdge edge) {
  // A dropped edge returns before own_edges(), so it copies nothing and leaves both stamps as they
  // were. Parallel edges are not merged.
  if (!index_of(edge.from.str())) return;
  if (!index_of(edge.to.str())) return;
  own_edges().push_back(std::move(edge));
  structure_changed();
}

bool GraphEngine::remove_node(std::string_view id) {
  const auto index = index_of(id);
  if (!index) return false;
  std::vector<Node>& nodes = own_nodes();
  // Keep the id text alive while its node goes.
  const VeltanId key = nodes[*index].info.id;
  // Only the indexed node goes: if the id was added twice, the earlier node stays and is indexed
  // again below, though without edges.
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(*index));
  std::erase_if(own_edges(), [&](const TopologyEdge& e) { return e.from == key.str() || e.to == key.str(); });
  // The erase moved every later node down by one, so the old positions are wrong and the index is
  // built anew.
  node_index_.clear();
  node_index_.reserve(nodes.size(), nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) node_index_.assign(i, nodes);
  structure_changed();
  return true;
}

bool GraphEngine::remove_edge(std::string_view from, std::string_view to) {
  if (!edges_ || edges_->empty()) return false;
  if (std::erase_if(own_edges(), [&](const TopologyEdge& e) { return e.from == from && e.to == to; }) == 0) return false;
  structure_changed();
  return true;
}

const Node* GraphEngine::get_node(std::string_view id) const {
  const auto index = index_of(id);
  return index ? &nodes()[*index] : nullptr;
}

const Node* GraphEngine::first_node(std::string_view id) const {
  const auto index = node_index_.find_first(id, nodes());
  return index ? &nodes()[*index] : nullptr;
}

Node* GraphEngine::get_node_mut(std::string_view id) {
  const auto index = index_of(id);
  // The id is looked up first so that a miss copies nothing. A copy keeps the node order, so the
  // position still fits. The id must not be changed through this pointer, because the index
  // compares against it.
  return index ? &own_nodes()[*index] : nullptr;
}

std::vector<const Node*> GraphEngine::neighbors(std::string_view id) const {
  std::vector<const Node*> out;
  for (const TopologyEdge& e : edges()) {
    const Node* n = nullptr;
    // An edge from the id to itself gives the node once; two edges to one neighbour give it twice.
    if (e.from == id) n = get_node(e.to.str());
    else if (e.to == id) n = get_node(e.from.str());
    else continue;
    if (n) out.push_back(n);
  }
  return out;
}

void GraphEngine::clear() {
  nodes_.reset();
  edges_.reset();
  node_index_.clear();
  structure_changed();
}

void GraphEngine::layout(std::uint32_t iterations) {
  switch (layout_algorithm) {
    // own_nodes() copies shared storage first, so positions handed out earlier stay put. Ids and
    // order do not change, so the index and structure_stamp_ still hold, and edges are only read.
    case LayoutAlgorithm::ForceDirected: layout::force_directed_layout(own_nodes(), edges(), iterations); break;
    case LayoutAlgorithm::Hierarchical: layout::hierarchical_layout(own_nodes(), edges()); break;
    case LayoutAlgorithm::Circular: layout::circular_layout(own_nodes()); break;
    case LayoutAlgorithm::Random: layout::random_layout(own_nodes()); break;
  }
}

}  // namespace orvane::core
