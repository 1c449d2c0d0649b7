/*
 * Keeps the device, veltan and niche panels in step with a coordination service and an
 * orchestration runtime. QuenmarConnection::update() drives it: it first drains queued events into
 * the manager, then lets a PacedLook for each source collect a finished look and submit the next
 * when due. Looks return whole lists, which the manager compares with what is shown and applies as
 * events, while follow_events() feeds single changes through a channel into the shared handler
 * between looks. The manager's panels are changed only inside update() and ui(), while the
 * coroutines reach them through locked queues.
 */
#include "orvane/parked/ecosystem/quenmar_ui_manager.hpp"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <future>
#include <stdexcept>
#include <unordered_map>

#include "orvane/core/runtime/asio.hpp"

#include <fmt/format.h>

#include "orvane/api/quenmar_provider.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/runtime_tasks.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"

namespace orvane::ui::ecosystem {

namespace {
namespace w = desktop::widgets;
constexpr std::string_view kTarget = "orvane_ui::quenmar_ui_manager";

// Connections may share a TaskRunner, and results are found by key, so each connection needs its
// own: quenmar-connection-0, then quenmar-connection-1. The runtime look adds a suffix to it.
std::string next_connection_key() {
  static std::atomic<unsigned> n{0};
  return fmt::format("quenmar-connection-{}", n++);
}

// What the coordination service says about a veltan; the assignments are the runtime's own.
bool same_listing(const livelink::Veltan& a, const livelink::Veltan& b) {
  // The id is left out because connected() has already paired the two by id. Metadata is not
  // compared either, so a change in it alone sends no update to the panel.
  return a.name == b.name && a.capabilities == b.capabilities && a.health == b.health && a.load == b.load;
}
// Fetches one complete veltan list. An exception from discovery or from the request leaves the
// coroutine, so the look fails as a whole and no partial snapshot is handed on.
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
    // Entries past the cap are dropped before conversion, so an oversized answer costs no more
    // than kMaxListEntries converted veltans.
    if (snapshot.veltans.size() == panels::kMaxListEntries) break;
    snapshot.veltans.push_back(veltan_from_info(info));
  }
  co_return snapshot;
}

// Every device of the runtime's list, what is shown updated to it by events.
std::vector<panels::UIEvent> device_changes(const std::vector<livelink::Device>& shown,
                                            const std::vector<livelink::Device>& listed) {
  // The keys are views into the ids of shown and listed, so both vectors must stay unchanged while
  // the maps are in use.
  std::unordered_map<std::string_view, const livelink::Device*> by_id, was;
  for (const auto& d : listed) by_id.emplace(d.id, &d);
  std::vector<panels::UIEvent> events;
  for (const auto& d : shown) {
    was.emplace(d.id, &d);
    if (!by_id.contains(d.id)) events.emplace_back(panels::DeviceRemoved{d.id});
  }
  for (const auto& d : listed) {
    const auto it = was.find(d.id);
    // Compares the whole device, so unchanged ones give no event. With a and b shown, and a
    // changed b and a new c listed, the result is removed a, discovered b, discovered c. An empty
    // result means nothing to apply.
    if (it == was.end() || !(*it->second == d)) events.emplace_back(panels::DeviceDiscovered{d});
  }
  return events;
}

// Matches without regard to case, so "Healthy" and "HEALTHY" are the same. Any other word, such as
// "warning", gives nullopt, and ui_event_of() then drops the event instead of showing Unknown.
std::optional<livelink::Health> health_named(std::string status) {
  // tolower is undefined for negative values other than EOF, which a plain char can hold for
  // non-ASCII bytes, hence the cast.
  for (auto& c : status) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (status == "healthy") return livelink::Health::Healthy;
  if (status == "degraded") return livelink::Health::Degraded;
  if (status == "offline") return livelink::Health::Offline;
  if (status == "unknown") return livelink::Health::Unknown;
  return std::nullopt;
}

// The provider is taken by value so the coroutine frame keeps it alive across both awaits. The
// calls run one after the other, and a failure in either fails the look, so devices and templates
// come from the same round.
boost::asio::awaitable<RuntimeSnapshot> list_runtime(std::shared_ptr<api::QuenmarProvider> provider) {
  RuntimeSnapshot snapshot;
  snapshot.endpoint = provider->endpoint();
  auto devices = provider->get_devices();  // named: g++ 12 mishandles temporaries in co_await
  snapshot.devices = co_await std::move(devices);
  auto templates = provider->get_niche_templates();
  snapshot.templates = co_await std::move(templates);
  if (snapshot.devices.size() > panels::kMaxListEntries) snapshot.devices.resize(panels::kMaxListEntries);
  if (snapshot.templates.size() > panels::kMaxListEntries) snapshot.templates.resize(panels::kMaxListEntries);
  co_return snapshot;
}

// Hands the subscription's events to the interface's handler until the channel ends or a stop.
boost::asio::awaitable<void> pump_events(core::Receiver<livelink::QuenmarEvent> rx, events::SharedEventHandler handler,
                                         std::stop_token stop) {
  for (;;) {
    auto got = co_await rx.recv(stop);
    if (!got.has_value()) co_return;
    auto event = ui_event_of(*got);
    if (!event) {
      if (const auto* n = std::get_if<livelink::NicheDeployed>(&*got)) core::log::info(kTarget, "🎨 Niche deployed: {}", n->niche_id);
      continue;
    }
    // The guard lives for one loop pass, so the handler is locked for a single event and released
    // before the next wait. That leaves gaps in which take_events() can get its read lock.
    auto guard = co_await handler->write();
    co_await guard->handle_event(std::move(*event));
  }
}

}  // namespace

// Translates only what the panels can show as a change. Other kinds, and a status word
// health_named() does not know, give nullopt and are skipped by pump_events().
std::optional<events::UIEvent> ui_event_of(const livelink::QuenmarEvent& event) {
  if (const auto* e = std::get_if<livelink::DeviceAdded>(&event)) return events::DeviceDiscovered{e->device};
  if (const auto* e = std::get_if<livelink::DeviceRemoved>(&event)) return events::DeviceRemoved{e->device_id};
  if (const auto* e = std::get_if<livelink::VeltanStatus>(&event))
    if (auto h = health_named(e->status)) return events::VeltanHealthChanged{e->veltan_id, *h};
  return std::nullopt;
}

livelink::Veltan veltan_from_info(const core::VeltanInfo& info) {
  livelink::Veltan v;
  v.id = info.id.str();
  v.name = info.name;
  v.capabilities = info.capabilities;
  // Four service levels are folded into the panel's own scale: Warning becomes Degraded, Critical
  // becomes Offline, and whatever is not named here becomes Unknown. Assigned devices are not
  // filled in; connected() carries them over.
  switch (info.health) {
    case core::VeltanHealthStatus::Healthy: v.health = livelink::Health::Healthy; break;
    case core::VeltanHealthStatus::Warning: v.health = livelink::Health::Degraded; break;
    case core::VeltanHealthStatus::Critical: v.health = livelink::Health::Offline; break;
    default: v.health = livelink::Health::Unknown; break;
  }
  v.metadata = nlohmann::json::object();
  return v;
}

void QuenmarUIManager::connected(EcosystemSnapshot snapshot) {
  // look_at() already caps its list, but a caller can supply a Look of its own, so the limit is
  // applied again here.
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
    // The service does not know the assignments, so an update built from its listing alone would
    // clear them. A veltan whose load changed thus keeps the devices it was shown with.
    if (it != shown.end()) update.assigned_devices = it->second->assigned_devices;
    events.emplace_back(panels::VeltanDiscovered{std::move(update)});
  }
  // Applied only after the last lookup, because the shown map points into the very vector that
  // apply_events() changes.
  if (!events.empty()) veltan_panel.apply_events(std::move(events));
  niche_designer.available_veltans = veltan_panel.veltans;
  // Logged on the first answer and on a return after an absence, not at each refresh. The test
  // must precede the flag updates below.
  if (!coordination_seen_ || coordination_away_) core::log::info(kTarget, "✓ Connected to Quenmar at {}", snapshot.endpoint);
  provider = std::move(snapshot.endpoint);
  coordination_seen_ = true;
  coordination_away_ = false;
  settle_degraded();
}

void QuenmarUIManager::unreachable() {
  // What was shown stays, as the cached view of an ecosystem that went away.
  if (coordination_seen_) coordination_away_ = true;
  settle_degraded();
}

void QuenmarUIManager::runtime_listed(RuntimeSnapshot snapshot) {
  if (snapshot.devices.size() > panels::kMaxListEntries) snapshot.devices.resize(panels::kMaxListEntries);
  if (snapshot.templates.size() > panels::kMaxListEntries) snapshot.templates.resize(panels::kMaxListEntries);
  if (auto events = device_changes(device_panel.devices(), snapshot.devices); !events.empty())
    device_panel.apply_ui_events(std::move(events));
  // Templates are replaced outright, while devices go through events so that the panel is touched
  // only for real differences.
  niche_designer.templates = std::move(snapshot.templates);
  if (!runtime_seen_ || runtime_away_)
    core::log::info(kTarget, "✓ Orchestration runtime at {}: {} devices, {} niche templates", snapshot.endpoint,
                    device_panel.devices().size(), niche_designer.templates.size());
  // Fills in the endpoint only when none is set, whereas connected() overwrites it. The
  // coordination service's endpoint therefore wins once it has answered.
  if (!provider) provider = snapshot.endpoint;
  runtime_seen_ = true;
  runtime_away_ = false;
  settle_degraded();
}

void QuenmarUIManager::runtime_unreachable() {
  if (runtime_seen_) runtime_away_ = true;
  settle_degraded();
}

// Never waits for a lock, as it runs in the update path. If the handler or a queue is busy, its
// events stay queued and are tried again at the next call.
void QuenmarUIManager::take_events() {
  const auto take = [](const events::SharedEventQueue& list) {
    std::vector<panels::UIEvent> out;
    if (auto guard = list->try_write()) out = (*guard)->take();
    return out;
  };
  const auto& handler = event_handler;
  std::optional<events::SharedEventQueue> devices, veltans;
  // The read lock covers only fetching the two queue handles and is released before the queues are
  // locked, so the two kinds of lock are not held together.
  if (auto h = handler->try_read()) {
    devices = (*h)->device_panel_events();
    veltans = (*h)->veltan_panel_events();
  }
  if (devices)
    if (auto e = take(*devices); !e.empty()) device_panel.apply_ui_events(std::move(e));
  if (veltans)
    if (auto e = take(*veltans); !e.empty()) {
      veltan_panel.apply_events(std::move(e));
      // The designer holds its own copy of the veltans, so it has to be refreshed after each
      // change to the panel.
      niche_designer.available_veltans = veltan_panel.veltans;
    }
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
    // Reads tab after the labels were handled, so a click shows the chosen panel in the same
    // frame.
    switch (tab) {
      case ManagerTab::Devices: device_panel.ui(u); break;
      case ManagerTab::Veltans: veltan_panel.ui(u); break;
      case ManagerTab::NicheDesigner: niche_designer.ui(u); break;
    }
  });
}

// Without a look of the caller's, it builds one on a runtime of its own that finds the service by
// discovery. No answer is recorded yet, so the first update() submits a look at once.
QuenmarConnection::QuenmarConnection(std::shared_ptr<desktop::TaskRunner> runner, Look look, desktop::SteadyClock clock)
    : runner_(runner ? std::move(runner) : std::make_shared<desktop::TaskRunner>()),
      look_(look ? std::move(look)
                 : coordination_service(std::make_shared<core::Runtime>(core::RuntimeOptions{1, 1, "orvane-quenmar"}))),
      clock_(std::move(clock)),
      key_(next_connection_key()) {}

QuenmarConnection::QuenmarConnection(QuenmarConnection&&) noexcept = default;
// Written out because destroying a stop_source requests no stop: the subscription this object was
// following must be told to end before its source is replaced. Each new member needs a line here.
// Runner and key move together, so a look under way is still found by its new owner.
QuenmarConnection& QuenmarConnection::operator=(QuenmarConnection&& other) noexcept {
  if (follow_stop_) follow_stop_->request_stop();
  runner_ = std::move(other.runner_);
  look_ = std::move(other.look_);
  clock_ = std::move(other.clock_);
  backoff_ = other.backoff_;
  last_answer_ = other.last_answer_;
  key_ = std::move(other.key_);
  runtime_look_ = std::move(other.runtime_look_);
  follow_stop_ = std::move(other.follow_stop_);
  return *this;
}
QuenmarConnection::~QuenmarConnection() {
  // The event coroutines own what they use and can outlive this object, so they have to be told to
  // stop. In a moved-from connection the pointer is null and the subscription runs on for the new
  // owner.
  if (follow_stop_) follow_stop_->request_stop();
}

desktop::SteadyTime QuenmarConnection::now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

bool QuenmarConnection::looking() const { return runner_->busy(key_); }

QuenmarConnection::Look QuenmarConnection::coordination_service(std::shared_ptr<core::Runtime> runtime,
                                                                std::optional<std::filesystem::path> socket) {
  return [runtime = std::move(runtime), socket = std::move(socket)](const desktop::TaskContext& ctx) {
    return desktop::await_on<EcosystemSnapshot>(*runtime, [socket] { return look_at(socket); }, ctx.timeout());
  };
}

// The look waits in get() until list_runtime() has finished, so the task ends with a complete
// snapshot or a failure.
QuenmarConnection::RuntimeLook QuenmarConnection::orchestration_runtime(std::shared_ptr<core::Runtime> runtime,
                                                                        std::string endpoint) {
  // The task's time holds the look's two calls, each with the provider's own time-out. One
  // provider for every look, as it remembers the records it warned about.
  return [runtime = std::move(runtime), provider = std::make_shared<api::QuenmarProvider>(std::move(endpoint))](
             const desktop::TaskContext&) { return runtime->spawn(list_runtime(provider)).get(); };
}

// Starts with a fresh back-off and no last answer, so the look is due at the next update(). The
// suffixed key lets it run beside the coordination look on one runner; calling this again reuses
// that key, so a look still under way delays the new one.
void QuenmarConnection::watch_runtime(RuntimeLook look) {
  runtime_look_ = std::make_unique<Paced>(Paced{std::move(look), desktop::Backoff(), std::nullopt, key_ + "-runtime"});
}

void QuenmarConnection::follow_events(std::shared_ptr<core::Runtime> runtime, std::string endpoint,
                                      events::SharedEventHandler handler) {
  // One subscription at a time: the earlier one is stopped first. A stop_source cannot be rearmed
  // once a stop was requested, so a new one is made.
  if (follow_stop_) follow_stop_->request_stop();
  follow_stop_ = std::make_shared<std::stop_source>();
  auto provider = std::make_shared<api::QuenmarProvider>(std::move(endpoint));
  // The channel is bounded and drops its oldest entries, so a slow consumer does not make the
  // backlog grow. A device event lost this way is made good by the next runtime look, which
  // compares whole lists.
  auto [tx, rx] = core::make_drop_oldest_channel<livelink::QuenmarEvent>(events::EventQueue::kCapacity);
  const std::stop_token stop = follow_stop_->get_token();
  // Captures nothing on purpose. Parameters are kept in the coroutine frame, while captures would
  // live in the lambda object, which is gone once follow_events() returns and the coroutine still
  // runs.
  auto follow = [](std::shared_ptr<api::QuenmarProvider> p, core::DropOldestSender<livelink::QuenmarEvent> tx,
                   std::stop_token stop) -> boost::asio::awaitable<void> {
    co_await p->subscribe_events_with_sender(std::move(tx), stop);
  };
  (void)runtime->spawn(follow(provider, std::move(tx), stop));
  (void)runtime->spawn(pump_events(std::move(rx), std::move(handler), stop));
}

namespace {

// One look kept going: a finished one is handed on (failures in a streak warn once, the rest go
// to DEBUG), and the next is submitted when due: at once, every kRefreshEvery, or as the back-off says.
struct PacedLook {
  // The references point into the connection, and the struct lives only for one step() call within
  // update(); what must last between calls is the back-off and the last answer.
  desktop::TaskRunner& runner;
  std::string_view key;
  desktop::Backoff& backoff;
  std::optional<desktop::SteadyTime>& last_answer;
  std::string_view who;  // "Ecosystem", "Orchestration runtime"
  std::chrono::seconds timeout;

  template <class T>
  void step(const std::function<desktop::SteadyTime()>& now, const std::function<T(const desktop::TaskContext&)>& look,
            const std::function<void(T)>& answered, const std::function<void()>& unreachable) {
    if (auto done = runner.poll<T>(key)) {
      const auto t = now();
      if (done->ok()) {
        backoff.succeeded();
        // The time is that of collecting the answer, so the refresh interval counts from the
        // update() that saw it. Later failures leave it unchanged.
        last_answer = t;
        answered(std::move(*done->value));
      } else {
        const std::string why = done->status == desktop::TaskStatus::TimedOut
                                    ? fmt::format("no answer within {} s", timeout.count())
                                    : done->error;
        if (backoff.failed(t)) core::log::warn(kTarget, "⚠ {} unavailable: {}", who, why);
        else core::log::debug(kTarget, "{} still unavailable: {}", who, why);
        unreachable();
      }
    }
    // One look per key at a time; while it runs, neither the interval nor the back-off matters.
    if (runner.busy(key)) return;
    const auto t = now();
    // The refresh interval applies only while there are no failures. After one, the old
    // last_answer is ignored and the back-off alone sets the pace, so a retry need not wait for
    // the regular refresh. With no answer ever and no failure, the look goes out at once.
    if (!backoff.ready(t) ||
        (backoff.failures() == 0 && last_answer && t - *last_answer < QuenmarConnection::kRefreshEvery))
      return;
    runner.submit<T>(key, std::chrono::duration_cast<std::chrono::milliseconds>(timeout), look);
  }
};

}  // namespace

// Queued events go in before any finished look, so a full listing has the last word in the same
// call. The callbacks run inside step() on the caller's thread, so they may use the manager and
// this object by reference.
void QuenmarConnection::update(QuenmarUIManager& m) {
  m.take_events();
  const std::function<desktop::SteadyTime()> clock = [this] { return now(); };
  if (runtime_look_) {
    Paced& r = *runtime_look_;
    PacedLook{*runner_, r.key, r.backoff, r.last_answer, "Orchestration runtime", kRuntimeLookTimeout}.step<RuntimeSnapshot>(
        clock, r.look, [&](RuntimeSnapshot s) { m.runtime_listed(std::move(s)); }, [&] { m.runtime_unreachable(); });
  }
  PacedLook{*runner_, key_, backoff_, last_answer_, "Ecosystem", kLookTimeout}.step<EcosystemSnapshot>(
      clock, look_, [&](EcosystemSnapshot s) { m.connected(std::move(s)); }, [&] { m.unreachable(); });
}

// Only stores the manager handle and logs; nothing is read from the manager here.
QuenmarUIRPC::QuenmarUIRPC(SharedQuenmarUIManager manager) : manager_(std::move(manager)) {
  core::log::info(kTarget, "📡 Creating Quenmar UI RPC interface");
}

}  // namespace orvane::ui::ecosystem
