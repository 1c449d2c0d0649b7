#include "orvane/core/runtime/detail/park.hpp"

#include <stdexcept>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core::detail {
namespace {
thread_local bool t_on_worker = false;
}

bool on_runtime_worker() noexcept { return t_on_worker; }
void set_runtime_worker(bool on) noexcept { t_on_worker = on; }

void ThreadParker::unpark() noexcept {
  // Notify under the lock: the waiting thread may destroy this parker as soon as it wakes.
  std::lock_guard lock(m_);
  ready_ = true;
  cv_.notify_one();
}

void ThreadParker::wait() {
  if (on_runtime_worker())
    throw std::logic_error("blocking wait on a runtime worker thread");
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return ready_; });
  ready_ = false;
}

// The parked task's completion handler, shared with the io_context's park registry so that the
// registry can release it when the context goes away.
struct TaskParker::Slot {
  std::mutex m;
  UniqueTask resume;  // posts the parked task to its executor; empty when not parked
  void* registry = nullptr;
};

namespace {

// Holds every slot parked on one execution context; on shutdown it destroys the parked handlers,
// which unwinds the tasks' frames through the context like any abandoned operation.
class ParkRegistry final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ParkRegistry(boost::asio::execution_context& ctx)
      : boost::asio::execution_context::service(ctx) {}

  void add(const std::shared_ptr<TaskParker::Slot>& slot) {
    std::lock_guard lock(m_);
    if (slots_.size() >= prune_at_) {
      std::erase_if(slots_, [](const auto& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, slots_.size() * 2);
    }
    slots_.push_back(slot);
  }

  void shutdown() override {
    std::vector<std::weak_ptr<TaskParker::Slot>> slots;
    {
      std::lock_guard lock(m_);
      slots.swap(slots_);
    }
    std::vector<UniqueTask> handlers;
    for (auto& w : slots) {
      if (auto s = w.lock()) {
        std::lock_guard lock(s->m);
        if (s->resume) handlers.push_back(std::move(s->resume));
        s->registry = nullptr;
      }
    }
    handlers.clear();  // outside every lock: frames unwind and unlink their waiters
  }

 private:
  std::mutex m_;
  std::vector<std::weak_ptr<TaskParker::Slot>> slots_;
  std::size_t prune_at_ = 64;
};

}  // namespace

TaskParker::TaskParker() : slot_(std::make_shared<Slot>()) {}
TaskParker::~TaskParker() = default;

void TaskParker::unpark() noexcept {
  UniqueTask resume;
  {
    std::lock_guard lock(slot_->m);
    resume = std::move(slot_->resume);
  }
  if (resume) resume();
}

boost::asio::awaitable<void> TaskParker::park_impl(void (*arm)(void*), void* ctx) {
  auto initiation = [this, arm, ctx](auto handler) {
    auto ex = handler.get_executor();
    auto& context = boost::asio::query(
        ex, boost::asio::execution::context_as<boost::asio::execution_context&>);
    auto& registry = boost::asio::use_service<ParkRegistry>(context);
    {
      std::lock_guard lock(slot_->m);
      slot_->resume = [h = std::move(handler)]() mutable {
        auto ex = h.get_executor();
        boost::asio::post(ex, std::move(h));
      };
      if (slot_->registry != &registry) {
        slot_->registry = &registry;
        registry.add(slot_);
      }
    }
    arm(ctx);
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      std::move(initiation), boost::asio::use_awaitable);
}

}  // namespace orvane::core::detail
