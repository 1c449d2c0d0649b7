#include "data_link.hpp"

namespace orvane {

boost::asio::awaitable<SnapshotCounts> snapshot_counts(DataHandle data) {
  // Without a data service the topology is empty.
  (void)data;
  co_return SnapshotCounts{};
}

}  // namespace orvane
