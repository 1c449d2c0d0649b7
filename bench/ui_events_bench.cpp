// The interface event handler routing 100,000 mixed events from one producer into its three
// capped queues, beside the plain form: the same copies kept in three queues of the same cap
// (the oldest dropped past it) under one mutex. The two sides run interleaved.

#include <deque>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "interleaved.hpp"
#include "orvane/parked/events/event_handler.hpp"

namespace {
using namespace orvane::ui::events;
// Measures the cost of sorting events into per-panel queues, through the event handler's coroutine
// and through hand-written deques. Both sides read one prebuilt list, so making the events is not
// timed. Each iteration starts with new queues and counts kEvents items, which gives both sides a
// comparable rate.
constexpr std::size_t kEvents = 100000;

const std::vector<UIEvent>& mixed() {
  static const std::vector<UIEvent> events = [] {
    std::vector<UIEvent> out;
    out.reserve(kEvents);
    for (std::size_t i = 0; i < kEvents; ++i) {
      // 97 and 6 share no factor, so every id meets every event kind and the pattern repeats after
      // 582 events. For i = 100 the id is "id-3" and 100 % 6 = 4 picks SuggestionAccepted.
      const std::string id = "id-" + std::to_string(i % 97);
      switch (i % 6) {
        case 0: out.push_back(DeviceUsageChanged{id, 0.5}); break;
        case 1: out.push_back(VeltanLoadChanged{id, 0.25}); break;
        case 2: out.push_back(DeviceAssigned{id, "veltan-a"}); break;
        case 3: out.push_back(NicheRemoved{id}); break;
        case 4: out.push_back(SuggestionAccepted{id}); break;
        default: out.push_back(DeviceStatusChanged{id, orvane::livelink::DeviceStatus::Busy}); break;
      }
    }
    return out;
  }();
  return events;
}

void BM_HandlerCappedQueues(benchmark::State& state) {
  const auto& events = mixed();
  for (auto _ : state) {
    UIEventHandler handler;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          // Each event is awaited before the next is sent, so they are handled one at a time and
          // in list order.
          for (const UIEvent& e : events) co_await handler.handle_event(e);
        },
        boost::asio::detached);
    io.run();
    benchmark::DoNotOptimize(handler.device_panel_events()->read_blocking()->size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}

void BM_ThreeCappedQueuesOneMutex(benchmark::State& state) {
  const auto& events = mixed();
  constexpr std::size_t cap = EventQueue::kCapacity;
  for (auto _ : state) {
    std::mutex m;
    std::deque<UIEvent> device, veltan, niche;
    const auto keep = [](std::deque<UIEvent>& q, UIEvent e) {
      // Making room before the push keeps the queue at cap or below, with the newest events kept.
      if (q.size() == cap) q.pop_front();
      q.push_back(std::move(e));
    };
    std::uint64_t count = 0;
    for (const UIEvent& e : events) {
      UIEvent event = e;  // the handler takes its event by value too
      std::lock_guard lock(m);
      ++count;
      const EventRoute r = route_of(event);
      if (r.device_panel) keep(device, event);
      if (r.veltan_panel) keep(veltan, event);
      // The flags are tested separately, so one event can go to several queues; only this last use
      // may move it, as the earlier ones still need it whole.
      if (r.niche_designer) keep(niche, std::move(event));
    }
    benchmark::DoNotOptimize(count + device.size() + veltan.size() + niche.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}

BENCHMARK(BM_HandlerCappedQueues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeCappedQueuesOneMutex)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  return orvane_bench::run_interleaved(
      argc, argv, {{"ui events, capped queues / the same caps under one mutex", "BM_HandlerCappedQueues",
                    "BM_ThreeCappedQueuesOneMutex"}});
}
