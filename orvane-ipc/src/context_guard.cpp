/*
 * Keeps a list of cleanup callbacks for each execution context, tied to weakly held owners, and
 * runs those whose owner still lives when the context shuts down.
 */
#include <utility>

#include "context_guard.hpp"

#include <mutex>
#include <vector>

namespace orvane::ipc::detail {

namespace {

class ShutdownHooks : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit ShutdownHooks(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

  void add(std::weak_ptr<void> owner, std::function<void()> drop) {
    std::lock_guard lock(mu_);
    // Each add first clears the hooks of ended owners, so a long-lived context does not gather
    // dead entries.
    std::erase_if(hooks_, [](const Hook& h) { return h.owner.expired(); });
    hooks_.push_back({std::move(owner), std::move(drop)});
  }

 private:
  struct Hook {
    std::weak_ptr<void> owner;
    std::function<void()> drop;
  };

  void shutdown() override {
    std::vector<Hook> hooks;
    {
      std::lock_guard lock(mu_);
      // Taking the list out lets the callbacks run without the mutex, which a callback that calls
      // `add` would otherwise lock twice.
      hooks.swap(hooks_);
    }
    for (auto& h : hooks) {
      // `alive` keeps the owner from ending while its callback runs.
      if (auto alive = h.owner.lock()) h.drop();
    }
  }

  std::mutex mu_;
  std::vector<Hook> hooks_;
};

boost::asio::execution_context::id ShutdownHooks::id;

}  // namespace

void at_context_shutdown(boost::asio::execution_context& ctx, std::weak_ptr<void> owner, std::function<void()> drop) {
  boost::asio::use_service<ShutdownHooks>(ctx).add(std::move(owner), std::move(drop));
}

}  // namespace orvane::ipc::detail
