#pragma once
// The one data service that every mode reads. Its subsystem is built separately; until it is
// wired in here, start-up creates none and the modes see an empty topology.

#include <utility>  // Boost 1.74's awaitable.hpp needs it first

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace orvane {

class DataService;
using DataHandle = std::shared_ptr<DataService>;

struct SnapshotCounts {
  std::size_t veltans = 0;
  std::size_t edges = 0;
};

/// The number of services and edges in a snapshot of the shared graph; throws AppError when the
/// graph cannot be read.
boost::asio::awaitable<SnapshotCounts> snapshot_counts(DataHandle data);

}  // namespace orvane
