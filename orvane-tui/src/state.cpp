/*
 * Keeps the data that the terminal pages draw from, and lets updates and drawing run side by side.
 * Veltan and edge lists are immutable once stored: an update swaps in a new list, and a reader
 * keeps the one it fetched. Storing veltans also refreshes the status counts, while uptime is
 * worked out on each read. The node order is cached against the two lists it was computed from.
 */
#include "orvane/tui/state.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/tui/views.hpp"

namespace orvane::tui {

// The value of v is used as an index without a range check, so kNames must follow the order of the
// View enum, and a new view needs a name here.
std::string_view display_name(View v) {
  static constexpr std::string_view kNames[] = {"Dashboard", "Topology", "Devices",  "Veltans",
                                                "Logs",      "nerithAPI", "SORVENNE", "Pellumb"};
  return kNames[static_cast<int>(v)];
}

// Maps keys by their offset from '1': '1' gives value 0 and '8' gives 7. Anything outside gives
// nullopt, so the range must grow with the names in display_name.
std::optional<View> view_of_key(char32_t key) {
  if (key < U'1' || key > U'8') return std::nullopt;
  return static_cast<View>(key - U'1');
}

TUIConfig TUIConfig::defaults() {
  return TUIConfig{std::chrono::duration_cast<std::chrono::milliseconds>(core::constants::timeouts::default_tui_tick_rate()), false};
}

struct TUIState::Inner {
  Clock clock;
  SystemClock::time_point started;
  core::AsyncRwLock<View> current_view{View::Dashboard};
  core::AsyncRwLock<VeltanList> veltans{std::make_shared<const std::vector<core::VeltanInfo>>()};
  core::AsyncRwLock<EdgeList> topology{std::make_shared<const std::vector<core::TopologyEdge>>()};
  core::AsyncRwLock<std::deque<LogMessage>> logs;
  // Null until the constructor stores a first status; get_status and update_status dereference it
  // unchecked.
  core::AsyncRwLock<std::shared_ptr<const SystemStatus>> status;
  core::AsyncRwLock<std::size_t> selected_index{0};
  mutable std::shared_mutex caps_m;
  std::unordered_map<std::string, std::vector<std::string>> capabilities;
  core::AsyncRwLock<bool> standalone{false};

  // Holding the lists themselves, not just their addresses, keeps them alive, so a new list cannot
  // take the address of the cached one and pass for it.
  struct OrderCache {
    VeltanList veltans;
    EdgeList edges;
    std::shared_ptr<const std::vector<std::size_t>> order;
  };
  std::mutex order_m;
  OrderCache order;
};

TUIState::TUIState(Clock clock) : in_(std::make_shared<Inner>()) {
  // An empty clock falls back to the system clock. It has to be set before started is read from
  // it.
  in_->clock = clock ? std::move(clock) : Clock([] { return SystemClock::now(); });
  in_->started = in_->clock();
  auto s = std::make_shared<SystemStatus>();
  s->last_update = in_->started;
  *in_->status.write_blocking() = std::move(s);
}

SystemClock::time_point TUIState::now() const { return in_->clock(); }

View TUIState::get_view() const { return *in_->current_view.read_blocking(); }

// The selection is one index shared by the pages, so changing page puts it back to the first row.
void TUIState::set_view(View v) {
  *in_->current_view.write_blocking() = v;
  *in_->selected_index.write_blocking() = 0;
}

// Wraps past the end: with count 5, index 4 goes to 0. A count of 0 changes nothing and avoids a
// modulo by zero.
void TUIState::select_next(std::size_t count) {
  auto g = in_->selected_index.write_blocking();
  if (count > 0) *g = (*g + 1) % count;
}

void TUIState::select_previous(std::size_t count) {
  auto g = in_->selected_index.write_blocking();
  if (*g > 0) --*g;
  else if (count > 0) *g = count - 1;
}

std::size_t TUIState::get_selected_index() const { return *in_->selected_index.read_blocking(); }
bool TUIState::is_standalone() const { return *in_->standalone.read_blocking(); }
void TUIState::set_standalone_mode(bool on) { *in_->standalone.write_blocking() = on; }
std::size_t TUIState::veltan_count() const { return (*in_->veltans.read_blocking())->size(); }
VeltanList TUIState::get_veltans() const { return *in_->veltans.read_blocking(); }

void TUIState::update_veltans(std::vector<core::VeltanInfo> veltans) {
  auto list = std::make_shared<const std::vector<core::VeltanInfo>>(std::move(veltans));
  *in_->veltans.write_blocking() = std::move(list);
  // Runs after the write guard above has been released, since it takes a read lock on the same
  // list through veltan_count.
  update_status();
}

EdgeList TUIState::get_topology() const { return *in_->topology.read_blocking(); }

void TUIState::update_topology(std::vector<core::TopologyEdge> edges) {
  auto list = std::make_shared<const std::vector<core::TopologyEdge>>(std::move(edges));
  *in_->topology.write_blocking() = std::move(list);
}

std::shared_ptr<const SystemStatus> TUIState::get_status() const {
  SystemStatus s = **in_->status.read_blocking();
  const auto since = in_->clock() - in_->started;
  // A clock that was set back would give a negative span, which the unsigned cast in
  // render_status_bar would turn into a huge uptime; hence the floor of zero.
  s.uptime = std::max(std::chrono::seconds(0), std::chrono::duration_cast<std::chrono::seconds>(since));
  return std::make_shared<const SystemStatus>(s);
}

void TUIState::update_status() {
  const std::size_t count = veltan_count();
  SystemStatus copy = **in_->status.read_blocking();
  copy.veltan_count = count;
  copy.device_count = count;
  copy.last_update = in_->clock();
  *in_->status.write_blocking() = std::make_shared<const SystemStatus>(copy);
}

void TUIState::add_log(LogMessage m) {
  auto g = in_->logs.write_blocking();
  g->push_back(std::move(m));
  while (g->size() > kMaxLogs) g->pop_front();
}

std::vector<LogMessage> TUIState::get_logs() const {
  auto g = in_->logs.read_blocking();
  return std::vector<LogMessage>(g->begin(), g->end());
}

std::size_t TUIState::log_count() const { return in_->logs.read_blocking()->size(); }

TUIStats TUIState::stats() const {
  TUIStats s;
  s.current_view = get_view();
  {
    // The three guards overlap, so these counts belong to one moment.
    auto v = in_->veltans.read_blocking();
    auto t = in_->topology.read_blocking();
    auto l = in_->logs.read_blocking();
    s.veltan_count = (*v)->size();
    s.edge_count = (*t)->size();
    s.log_count = l->size();
  }
  s.standalone = is_standalone();
  std::shared_lock lock(in_->caps_m);
  s.capability_count = in_->capabilities.size();
  return s;
}

void TUIState::register_capability(std::string key, std::vector<std::string> names) {
  std::unique_lock lock(in_->caps_m);
  in_->capabilities[std::move(key)] = std::move(names);
}

std::optional<std::vector<std::string>> TUIState::get_capabilities(std::string_view key) const {
  std::shared_lock lock(in_->caps_m);
  auto it = in_->capabilities.find(std::string(key));
  if (it == in_->capabilities.end()) return std::nullopt;
  // Copied while the lock is held, so the caller's names survive a later register_capability.
  return it->second;
}

bool TUIState::has_capability(std::string_view key, std::string_view name) const {
  std::shared_lock lock(in_->caps_m);
  auto it = in_->capabilities.find(std::string(key));
  return it != in_->capabilities.end() && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
}

std::shared_ptr<const std::vector<std::size_t>> TUIState::topology_order(const VeltanList& v, const EdgeList& e) const {
  std::lock_guard lock(in_->order_m);
  auto& c = in_->order;
  // Compares addresses, not contents: an update with equal data still recomputes the order.
  if (c.order && c.veltans == v && c.edges == e) return c.order;
  c.veltans = v;
  c.edges = e;
  c.order = std::make_shared<const std::vector<std::size_t>>(views::topology::node_order(*v, *e));
  return c.order;
}

}  // namespace orvane::tui
