// The ecosystem through the provider search of the discovery library, driven from a thread
// that is not a runtime worker.
#include "orvane/core/runtime/asio.hpp"

#include <mutex>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/discovery/known_provider.hpp"
#include "orvane/discovery/search.hpp"
#include "orvane/tui/app.hpp"

namespace orvane::tui {

namespace {

using Providers = std::vector<discovery::KnownVisualizationProvider>;

// Gives plain blocking calls over the library's coroutines: each one runs through block_on while
// the calling thread waits. Providers are named by their index in the latest list that
// find_providers stored, so an index from an older search may mean another provider. The runtime
// is held by reference and must outlive this object.
class RuntimeEcosystem final : public Ecosystem {
 public:
  explicit RuntimeEcosystem(core::Runtime& rt) : rt_(rt) {}

  std::size_t find_providers() override {
    auto found = std::make_shared<Providers>(rt_.block_on(discovery::discover_visualization_providers()));
    // Taken after the search, so other calls can use the old list while it runs.
    std::lock_guard lock(m_);
    providers_ = found;
    return found->size();
  }

  std::vector<core::VeltanInfo> veltans_of(std::size_t i) override {
    auto p = current();
    if (!p || i >= p->size()) return {};
    return rt_.block_on(call_veltans(p, i));
  }

  std::vector<core::TopologyEdge> topology_of(std::size_t i) override {
    auto p = current();
    // Unlike veltans_of, which answers a bad index or a missing list with an empty result, this
    // throws.
    if (!p || i >= p->size()) throw std::out_of_range("no such provider");
    return rt_.block_on(call_topology(p, i));
  }

 private:
  // The coroutines hold the provider list while they run.
  static boost::asio::awaitable<std::vector<core::VeltanInfo>> call_veltans(std::shared_ptr<Providers> p, std::size_t i) {
    co_return co_await (*p)[i].get_veltans();
  }
  static boost::asio::awaitable<std::vector<core::TopologyEdge>> call_topology(std::shared_ptr<Providers> p,
                                                                            std::size_t i) {
    co_return co_await (*p)[i].get_topology();
  }

  std::shared_ptr<Providers> current() {
    // The copied pointer keeps this list alive even if a new search replaces it meanwhile.
    std::lock_guard lock(m_);
    return providers_;
  }

  core::Runtime& rt_;
  std::mutex m_;
  std::shared_ptr<Providers> providers_;
};

}  // namespace

std::shared_ptr<Ecosystem> runtime_ecosystem(core::Runtime& runtime) { return std::make_shared<RuntimeEcosystem>(runtime); }

}  // namespace orvane::tui
