/*
 * Wraps coordination service requests as task functions, so a poll can run them off the frame and
 * get a plain value back. Each returned closure starts a coroutine on the runtime through
 * desktop::await_on and passes on the timeout of its task context. Only the runtime's address is
 * captured, so the runtime must outlive the returned functions.
 */
#include "orvane/ui/panels/nerith_calls.hpp"

#include "orvane/core/runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include "orvane/desktop/runtime_tasks.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"

namespace orvane::ui::panels {

namespace prop = interaction::proprioception;

std::function<nlohmann::json(const desktop::TaskContext&)> metrics_call(core::Runtime& runtime, NerithProvider provider) {
  return [rt = &runtime, provider = std::move(provider)](const desktop::TaskContext& ctx) {
    return desktop::await_on<nlohmann::json>(
        *rt, [provider] { return provider->call_method("nerith_api.get_metrics"); }, ctx.timeout());
  };
}

std::function<prop::ProprioceptionData(const desktop::TaskContext&)> proprioception_call(core::Runtime& runtime,
                                                                                        NerithProvider provider) {
  return [rt = &runtime, provider = std::move(provider)](const desktop::TaskContext& ctx) {
    auto ask = [provider]() -> boost::asio::awaitable<prop::ProprioceptionData> {
      // Without a provider, a discovery runs inside this same call, so look-up and request
      // together have to fit into one ctx.timeout().
      if (provider) co_return co_await provider->get_proprioception();
      const auto found = co_await discovery::NerithApiProvider::discover();
      co_return co_await found.get_proprioception();
    };
    return desktop::await_on<prop::ProprioceptionData>(*rt, ask, ctx.timeout());
  };
}

}  // namespace orvane::ui::panels
