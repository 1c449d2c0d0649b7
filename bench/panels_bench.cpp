// Headless frames of the device panel beside the service list with N entries each (10,000 is the
// lists' cap), beside an empty headless frame of the same size: the lists' per-frame cost. A list
// builds only its rows in sight, so 10,000 entries aim at 1.5x the cost of 20.
#include <benchmark/benchmark.h>

#include "interleaved.hpp"

#include "orvane/desktop/headless.hpp"
#include "orvane/parked/panels/device_panel.hpp"
#include "orvane/parked/panels/veltan_panel.hpp"

namespace {

using namespace orvane;
using namespace orvane::ui::panels;

void BM_EmptyFrame(benchmark::State& state) {
  desktop::HeadlessFrames frames;
  frames.set_journal(false);
  for (auto _ : state) frames.run([](desktop::Ui& ui) { ui.central_panel([](desktop::Ui&) {}); });
}
BENCHMARK(BM_EmptyFrame);

void BM_DeviceAndServiceLists(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  DevicePanel devices;
  VeltanPanel veltans(nullptr, nullptr);  // nothing is dropped here
  std::vector<UIEvent> events;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    events.push_back(DeviceDiscovered{{"d" + id, "device " + id, livelink::DeviceType::GPU, livelink::DeviceStatus::Online,
                                       0.4, std::nullopt, nullptr}});
    events.push_back(VeltanDiscovered{{"v" + id, "service " + id, {"compute"}, livelink::Health::Healthy, 0.3, {}, nullptr}});
  }
  devices.apply_ui_events(events);
  veltans.apply_events(std::move(events));
  desktop::HeadlessFrames frames;
  frames.set_journal(false);
  auto body = [&](desktop::Ui& ui) {
    ui.side_panel("devices", desktop::Side::Left, 520, [&](desktop::Ui& u) { devices.ui(u); });
    ui.central_panel([&](desktop::Ui& u) { veltans.ui(u); });
  };
  frames.run(body);
  for (auto _ : state) frames.run(body);
}
BENCHMARK(BM_DeviceAndServiceLists)->Arg(20)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane_bench::run_interleaved(
      argc, argv, {{"lists of 10,000 / lists of 20", "BM_DeviceAndServiceLists/10000", "BM_DeviceAndServiceLists/20", 1.5}});
}
