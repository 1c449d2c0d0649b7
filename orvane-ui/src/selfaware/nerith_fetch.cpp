// The self-awareness panel's fetch from the coordination service, on a private io_context
// bounded by the task's time-out (the provider's own bounds are longer).

#include <utility>

#include <exception>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/ui/selfaware/panel.hpp"

namespace orvane::ui::selfaware {

ProprioceptionFetch nerith_proprioception_fetch() {
  return [](const desktop::TaskContext& ctx) -> prop::ProprioceptionData {
    boost::asio::io_context io;
    std::optional<prop::ProprioceptionData> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto provider = co_await discovery::NerithApiProvider::discover();
          out = co_await provider.get_proprioception();
        },
        [&](std::exception_ptr e) { failure = e; });
    io.run_for(ctx.timeout());
    if (out) return std::move(*out);
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
      }
    }
    throw std::runtime_error("Nerith API did not answer in time");
  };
}

}  // namespace orvane::ui::selfaware
