#pragma once
// I/O objects kept between calls (pooled or cached connections) must not outlive the execution
// context their sockets belong to: a context that shuts down first would leave them dangling.

#include <functional>
#include <memory>

#include <boost/asio/execution_context.hpp>

namespace orvane::ipc::detail {

/// Runs `drop` when `ctx` shuts down, before the services of its sockets go, unless `owner`
/// has ended by then.
void at_context_shutdown(boost::asio::execution_context& ctx, std::weak_ptr<void> owner, std::function<void()> drop);

}  // namespace orvane::ipc::detail
