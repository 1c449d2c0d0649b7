/*
 * Keeps the Quenmar panels in step with the coordination service. QuenmarConnection::update()
 * submits a look as a keyed task, collects its result on a later call and hands it to the manager
 * as connected() or unreachable(). connected() turns the difference between the snapshot and the
 * shown list into panel events, and ui() draws the status line and the chosen tab. A backoff
 * spaces out retries after failures, and a fixed interval spaces out looks that succeed.
 */
#include "orvane/ui/ecosystem/quenmar_ui_manager.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"

namespace orvane::ui::ecosystem {

namespace {
namespace w = desktop::widgets;
constexpr std::string_view kTarget = "orvane_ui::quenmar_ui_manager";

// Each connection gets a key of its own, so several can share one TaskRunner without taking each
// other's results. The counter is atomic, so keys stay distinct across threads.
std::string next_key() {
  static std::atomic<unsigned> n{0};
  return fmt::format("quenmar-connection-{}", n++);
}

// What the coordination service says about a veltan; the assignments are the runtime's own.
bool same_listing(const livelink::Veltan& a, const livelink::Veltan& b) {
  return a.name == b.name && a.capabilities == b.capabilities && a.health == b.health && a.load == b.load;
}
boost::asio::awaitable<EcosystemSnapshot> look_at(std::optional<std::filesystem::path> socket) {
  // An explicit socket is taken as it is; else discovery proves that something answers.
  std::optional<discovery::NerithApiProvider> provider;
  if (socket) {
    provider.emplace(discovery::NerithApiProvider::at(*socket));
  } else {
    auto found = discovery::NerithApiProvider::discover();  // named: g++ 12 mishandles temporaries in co_await
    provider.emplace(co_await std::move(found));
  }
  auto call = provider->get_veltans();
  const std::vector<core::VeltanInfo> listed = co_await std::move(call);
  EcosystemSnapshot snapshot;
  snapshot.endpoint = provider->socket_path().string();
  snapshot.veltans.reserve(std::min(listed.size(), panels::kMaxListEntries));
  for (const core::VeltanInfo& info : listed) {
    if (snapshot.veltans.size() == panels::kMaxListEntries) break;
    snapshot.veltans.push_back(veltan_from_info(info));
  }
  co_return snapshot;
}
}  // namespace

livelink::Veltan veltan_from_info(const core::VeltanInfo& info) {
  livelink::Veltan v;
  v.id = info.id.str();
  v.name = info.name;
  v.capabilities = info.capabilities;
  switch (info.health) {
    case core::VeltanHealthStatus::Healthy: v.health = livelink::Health::Healthy; break;
    case core::VeltanHealthStatus::Warning: v.health = livelink::Health::Degraded; break;
    // Every other status, also one added to the enum later, shows as Offline.
    default: v.health = livelink::Health::Offline; break;
  }
  v.metadata = nlohmann::json::object();
  return v;
}

// Applies the snapshot as a difference: ids that are gone become VeltanRemoved, new or changed
// ones VeltanDiscovered, and equal ones send nothing. With A and B shown, and a changed B and a
// new C listed, the events are removed A, discovered B, discovered C.
void QuenmarUIManager::connected(EcosystemSnapshot snapshot) {
  // Cut before the maps are built: they hold views and pointers into this vector, which a later
  // resize could leave dangling.
  if (snapshot.veltans.size() > panels::kMaxListEntries) snapshot.veltans.resize(panels::kMaxListEntries);
  std::unordered_map<std::string_view, const livelink::Veltan*> listed;
  listed.reserve(snapshot.veltans.size());
  for (const auto& v : snapshot.veltans) listed.emplace(v.id, &v);
  std::unordered_map<std::string_view, const livelink::Veltan*> shown;
  shown.reserve(veltan_panel.veltans.size());
  std::vector<panels::UIEvent> events;
  for (const auto& v : veltan_panel.veltans) {
    shown.emplace(v.id, &v);
    if (!listed.contains(v.id)) events.emplace_back(panels::VeltanRemoved{v.id});
  }
  for (const auto& v : snapshot.veltans) {
    const auto it = shown.find(v.id);
    if (it != shown.end() && same_listing(*it->second, v)) continue;
    livelink::Veltan update = v;
    // The listing carries no assignments, so those of the shown veltan are copied over; without
    // this a mere change of health would clear its devices.
    if (it != shown.end()) update.assigned_devices = it->second->assigned_devices;
    events.emplace_back(panels::VeltanDiscovered{std::move(update)});
  }
  // Applied after both loops, since shown points into veltan_panel.veltans, which the events may
  // change.
  if (!events.empty()) veltan_panel.apply_events(std::move(events));
  niche_designer.available_veltans = veltan_panel.veltans;
  // Logged on the first connection and on recovery, not on each refresh, so the test has to come
  // before provider and degraded are updated.
  if (!provider || degraded) core::log::info(kTarget, "✓ Connected to Quenmar at {}", snapshot.endpoint);
  provider = std::move(snapshot.endpoint);
  degraded = false;
}

// Degraded needs an earlier connection: as long as provider is empty, the status line stays at "No
// ecosystem connection".
void QuenmarUIManager::unreachable() {
  // What was shown stays, as the cached view of an ecosystem that went away.
  if (provider) degraded = true;
}

void QuenmarUIManager::ui(desktop::Ui& ui) {
  w::column(ui, [&](desktop::Ui& u) {
    w::heading(u, "🌸 Quenmar Device & Niche Management");
    w::separator(u);
    w::row(u, [&](desktop::Ui& r) {
      // The flag wins over a provider: a connected but degraded ecosystem serves cached data.
      if (degraded) {
        w::text(r, "⚠ Ecosystem unavailable (offline/degraded)", w::kBodySize, desktop::Color32{255, 255, 0, 255});
        w::text(r, "(serving cached sample data)");
      } else if (provider) {
        w::text(r, "✓ Connected to Quenmar", w::kBodySize, desktop::Color32{0, 255, 0, 255});
      } else {
        w::text(r, "✗ No ecosystem connection", w::kBodySize, desktop::Color32{255, 0, 0, 255});
        w::text(r, "(panels empty until Quenmar is reachable)");
      }
    });
    w::space(u, 8);
    w::row(u, [&](desktop::Ui& r) {
      // Each label is tested as soon as it is drawn, so those after a click show the new tab.
      if (w::selectable(r, "🖥️ Devices", tab == ManagerTab::Devices)) tab = ManagerTab::Devices;
      if (w::selectable(r, "🌸 Veltans", tab == ManagerTab::Veltans)) tab = ManagerTab::Veltans;
      if (w::selectable(r, "🎨 Niche Designer", tab == ManagerTab::NicheDesigner)) tab = ManagerTab::NicheDesigner;
    });
    w::separator(u);
    w::space(u, 8);
    switch (tab) {
      case ManagerTab::Devices: device_panel.ui(u); break;
      case ManagerTab::Veltans: veltan_panel.ui(u); break;
      case ManagerTab::NicheDesigner: niche_designer.ui(u); break;
    }
  });
}

// Each argument may be empty: no runner makes a private one, no look means coordination_service(),
// and no clock leaves now() on steady_clock.
QuenmarConnection::QuenmarConnection(std::shared_ptr<desktop::TaskRunner> runner, Look look, desktop::SteadyClock clock)
    : runner_(runner ? std::move(runner) : std::make_shared<desktop::TaskRunner>()),
      look_(look ? std::move(look) : coordination_service()),
      clock_(std::move(clock)),
      key_(next_key()) {}

// A moved-from connection has lost its runner_, which looking() and update() dereference, so it
// may just be destroyed or assigned to.
QuenmarConnection::QuenmarConnection(QuenmarConnection&&) noexcept = default;
QuenmarConnection& QuenmarConnection::operator=(QuenmarConnection&&) noexcept = default;
QuenmarConnection::~QuenmarConnection() = default;

desktop::SteadyTime QuenmarConnection::now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

bool QuenmarConnection::looking() const { return runner_->busy(key_); }

QuenmarConnection::Look QuenmarConnection::coordination_service(std::optional<std::filesystem::path> socket) {
  return [socket = std::move(socket)](const desktop::TaskContext& ctx) {
    boost::asio::io_context io;
    auto answer = boost::asio::co_spawn(io, look_at(socket), boost::asio::use_future);
    // Blocks the calling thread until the coroutine is done or the time is up; the zero wait on
    // the future tells the two apart. get() then returns the snapshot or rethrows what the
    // coroutine threw.
    io.run_for(ctx.timeout());
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      throw std::runtime_error(fmt::format("no answer within {} s", ctx.timeout().count() / 1000));
    return answer.get();
  };
}

// Each call takes a finished look, if there is one, and then starts the next if it is due. While a
// look is still busy under the key it starts none, so this connection has at most one at a time.
void QuenmarConnection::update(QuenmarUIManager& m) {
  if (auto done = runner_->poll<EcosystemSnapshot>(key_)) {
    const auto t = now();
    if (done->ok()) {
      backoff_.succeeded();
      last_answer_ = t;
      m.connected(std::move(*done->value));
    } else {
      const std::string why = done->status == desktop::TaskStatus::TimedOut
                                  ? fmt::format("no answer within {} s", kLookTimeout.count())
                                  : done->error;
      // An ecosystem that stays away is reported once; the rest of the streak goes to DEBUG.
      if (backoff_.failed(t)) core::log::warn(kTarget, "⚠ Ecosystem unavailable: {}", why);
      else core::log::debug(kTarget, "Ecosystem still unavailable: {}", why);
      m.unreachable();
    }
  }
  if (runner_->busy(key_)) return;
  const auto t = now();
  // A look is due when the backoff allows it and, outside a failure streak, once kRefreshEvery has
  // passed since the last answer. Before any answer last_answer_ is empty and the interval does
  // not apply; during a streak the backoff alone decides.
  if (!backoff_.ready(t) || (backoff_.failures() == 0 && last_answer_ && t - *last_answer_ < kRefreshEvery)) return;
  runner_->submit<EcosystemSnapshot>(key_, std::chrono::duration_cast<std::chrono::milliseconds>(kLookTimeout), look_);
}

QuenmarUIRPC::QuenmarUIRPC(SharedQuenmarUIManager manager) : manager_(std::move(manager)) {
  core::log::info(kTarget, "📡 Creating Quenmar UI RPC interface");
}

}  // namespace orvane::ui::ecosystem
