#pragma once
// The records of the data service: the change notice, the owned copy of the graph, and the live
// topology view (graph joined with the mesh peers) with its compact JSON writer.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::data_service {

/// A change notice; it carries no data, receivers read what they need afresh.
enum class DataUpdate : std::uint8_t { TopologyRefreshed };

/// A read-only list that shares the graph's storage as it was when taken: the graph copies its
/// storage before it next changes, so the list never changes and costs no copy of its own.
template <class Stored, class Value, const Value& (*Get)(const Stored&)> class SharedList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;
    const_iterator() = default;
    explicit const_iterator(typename std::vector<Stored>::const_iterator it) : it_(it) {}
    reference operator*() const { return Get(*it_); }
    pointer operator->() const { return &Get(*it_); }
    reference operator[](difference_type n) const { return Get(it_[n]); }
    const_iterator& operator++() { ++it_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++it_; return old; }
    const_iterator& operator--() { --it_; return *this; }
    const_iterator operator--(int) { auto old = *this; --it_; return old; }
    const_iterator& operator+=(difference_type n) { it_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    typename std::vector<Stored>::const_iterator it_;
  };
  using value_type = Value;
  using size_type = std::size_t;
  using iterator = const_iterator;

  SharedList() = default;
  explicit SharedList(std::shared_ptr<const std::vector<Stored>> items) : items_(std::move(items)) {}

  std::size_t size() const noexcept { return items_ ? items_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const { return items_ ? const_iterator(items_->cbegin()) : const_iterator(); }
  const_iterator end() const { return items_ ? const_iterator(items_->cend()) : const_iterator(); }
  const Value& operator[](std::size_t i) const { return Get((*items_)[i]); }
  const Value& at(std::size_t i) const { return Get(items_->at(i)); }

 private:
  std::shared_ptr<const std::vector<Stored>> items_;
};

inline const core::VeltanInfo& node_record(const core::Node& n) { return n.info; }
inline const core::TopologyEdge& edge_record(const core::TopologyEdge& e) { return e; }

/// Every node's service record and every edge of the graph, as they were when taken.
struct DataSnapshot {
  SharedList<core::Node, core::VeltanInfo, &node_record> veltans;
  SharedList<core::TopologyEdge, core::TopologyEdge, &edge_record> edges;
  std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
};

struct LiveVeltan {
  std::string id;
  std::string name;
  std::string veltan_type;
  std::string health;  // "Healthy", "Warning", "Critical", "Unknown"
  std::vector<std::string> capabilities;
  std::string endpoint;
};

struct LiveEdge {
  std::string from;
  std::string to;
  std::string edge_type;
  std::optional<std::string> capability;
  /// The edge's weight, else its mean latency in units of 100 ms.
  std::optional<double> weight;
};

struct LiveMeshPeer {
  std::string gate_id;
  std::string status;  // "Connected", "Relayed", "Unreachable", "Pending"
  std::string transport;
  std::optional<std::uint32_t> latency_ms;
  std::vector<std::string> capabilities;
};

struct LiveTopology {
  std::string source;  // "nerith_api" or "static_fallback"
  std::uint64_t veltan_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t mesh_peer_count = 0;
  std::vector<LiveVeltan> veltans;
  std::vector<LiveEdge> edges;
  std::vector<LiveMeshPeer> mesh_peers;
  std::uint64_t timestamp = 0;
};

LiveVeltan to_live(const core::VeltanInfo& info);
LiveEdge to_live(const core::TopologyEdge& edge);

// Every member always written, in declaration order; absent optionals as null.
void write_value(core::serial::Sink& s, const LiveVeltan& v);
void write_value(core::serial::Sink& s, const LiveEdge& v);
void write_value(core::serial::Sink& s, const LiveMeshPeer& v);
void write_value(core::serial::Sink& s, const LiveTopology& v);

/// The event stream's form: compact, one line.
std::string to_json(const LiveTopology& topology);

/// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

}  // namespace orvane::data_service
