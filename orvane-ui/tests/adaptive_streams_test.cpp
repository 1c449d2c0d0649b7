// The device-class renderers and the metric streams with their sound cues.
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/ui/dashboards/adaptive_ui.hpp"
#include "orvane/ui/dashboards/multimodal_stream.hpp"

namespace orvane::ui::dashboards {
namespace {

using core::DeviceType;
using core::VeltanHealthStatus;
using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;

core::VeltanInfo service(std::string name, VeltanHealthStatus h, std::vector<std::string> caps = {}) {
  return core::VeltanInfo(name, name, "compute", "unix:///run/" + name, std::move(caps), h, 0);
}

TEST(AdaptiveUiTest, EachDeviceClassDrawsItsOwnForm) {
  std::vector<core::VeltanInfo> one_warning{service("alpha", VeltanHealthStatus::Warning)};
  struct Case {
    DeviceType device;
    // The labels expected from four draws, complete and in order: the metrics text "cpu 5%", a
    // topology of 3, a list of no services, and a list of one service in Warning. One label more
    // or less in a renderer fails its row. Unknown expects the same as Desktop, the phone leaves
    // out the metrics text, and the command line draws nothing for an empty list. The watch shows
    // healthy over total, so no services give "0/0" with the tick and one warning gives "0/1".
    std::vector<std::string> metrics, topology, empty_list, warning_list;
  } cases[] = {
      {DeviceType::Desktop,
       {"📊 Metrics", "cpu 5%"},
       {"🕸️ Topology", "Connected veltans: 3", "(Full graph visualization would go here)"},
       {"🌸 Veltans"},
       {"🌸 Veltans", "●", "alpha", "Type: compute", "Endpoint: unix:///run/alpha"}},
      {DeviceType::Tablet, {"📊 Metrics", "cpu 5%"}, {"🕸️ Topology", "3 veltans"}, {"🌸 Veltans"}, {"🌸 Veltans", "●", "alpha", "compute"}},
      {DeviceType::Phone,
       {"📊 Metrics", "(Simplified view)"},
       {"📱 3 veltans connected", "Tap veltan for details"},
       {"🌸 Veltans"},
       {"🌸 Veltans", "⚠️", "alpha"}},
      {DeviceType::Watch, {"📊 OK"}, {"🕸️ 3"}, {"✅ 0/0 OK"}, {"⚠️ 0/1"}},
      {DeviceType::CLI, {"Metrics: cpu 5%"}, {"Topology: 3 nodes"}, {}, {"[WARN] alpha"}},
      {DeviceType::TV, {"📊 METRICS", "cpu 5%"}, {"🕸️ TOPOLOGY", "3 VELTANS"}, {"🌸 VELTANS"}, {"🌸 VELTANS", "●", "alpha"}},
      {DeviceType::Unknown,
       {"📊 Metrics", "cpu 5%"},
       {"🕸️ Topology", "Connected veltans: 3", "(Full graph visualization would go here)"},
       {"🌸 Veltans"},
       {"🌸 Veltans", "●", "alpha", "Type: compute", "Endpoint: unix:///run/alpha"}},
  };
  HeadlessFrames f({800, 600});
  auto texts = [&](const std::function<void(desktop::Ui&)>& draw) {
    // Each draw gets a frame of its own, so the journal holds the labels of that one call.
    f.run([&](desktop::Ui& ui) { in_panel(ui, draw); });
    return label_texts(f.journal());
  };
  for (const auto& c : cases) {
    interaction::adaptive::RenderingCapabilities caps;
    caps.device_type = c.device;
    AdaptiveUIManager m(caps);
    EXPECT_EQ(texts([&](desktop::Ui& ui) { m.render_metrics(ui, "cpu 5%"); }), c.metrics) << core::to_string(c.device);
    EXPECT_EQ(texts([&](desktop::Ui& ui) { m.render_topology(ui, 3); }), c.topology) << core::to_string(c.device);
    EXPECT_EQ(texts([&](desktop::Ui& ui) { m.render_veltan_list(ui, {}); }), c.empty_list) << core::to_string(c.device);
    EXPECT_EQ(texts([&](desktop::Ui& ui) { m.render_veltan_list(ui, one_warning); }), c.warning_list)
        << core::to_string(c.device);
  }
  // The watch's summary is yellow unless every service is healthy; capabilities show on the desktop.
  interaction::adaptive::RenderingCapabilities watch;
  watch.device_type = DeviceType::Watch;
  texts([&](desktop::Ui& ui) { AdaptiveUIManager(watch).render_veltan_list(ui, one_warning); });
  EXPECT_EQ(find_label(f.journal(), "⚠️ 0/1")["color"], json::array({255, 255, 0, 255}));
  // The first service has two capabilities and the second none, so the heading is expected exactly
  // once: a service without capabilities gets no heading.
  std::vector<core::VeltanInfo> mixed{service("a", VeltanHealthStatus::Healthy, {"ai", "storage"}),
                                      service("b", VeltanHealthStatus::Unknown)};
  // Unknown does not count as healthy, so one of the two is left.
  EXPECT_EQ(formatting::count_healthy_veltans(mixed), 1u);
  auto desktop_texts = texts([&](desktop::Ui& ui) { AdaptiveUIManager({}).render_veltan_list(ui, mixed); });
  EXPECT_EQ(std::count(desktop_texts.begin(), desktop_texts.end(), "Capabilities:"), 1);
  EXPECT_NE(std::find(desktop_texts.begin(), desktop_texts.end(), "🔹 storage"), desktop_texts.end());
  // The hollow dot belongs to the service in Unknown state and is grey, while the warning above
  // has a filled one.
  EXPECT_EQ(find_label(f.journal(), "○")["color"], json::array({128, 128, 128, 255}));
}

TEST(MetricStreamsTest, StreamsKeepTheirNewest120ScaledValues) {
  CpuStream cpu;
  EXPECT_FALSE(cpu.last_update);
  // Pushes 0.000 to 0.120, one value more than the stream keeps. The oldest, 0.0, drops out, so
  // 120 remain and the front is 0.001.
  for (int i = 0; i < 121; ++i) cpu.push_value(i / 1000.0);
  EXPECT_TRUE(cpu.last_update);
  ASSERT_EQ(cpu.values.size(), 120u);
  EXPECT_EQ(cpu.values.front(), 0.001);

  MemoryStream mem(16000);
  mem.push_value(4000);
  // Memory is stored as a share of the total: 4000 / 16000 = 0.25, which is exact in binary and
  // can be compared with plain equality.
  EXPECT_EQ(mem.values.back(), 0.25);
  MemoryStream empty(0);
  empty.push_value(5);
  // A total of 0 makes the share 5 / 0, which is infinity in floating point, and the stream stores
  // it as it is.
  EXPECT_TRUE(std::isinf(empty.values.back()));

  NetworkStream net;
  net.push_value(500000);
  // 500000 giving 0.5 means that the peak starts at 1000000 before anything is pushed.
  EXPECT_EQ(net.values.back(), 0.5);
  net.push_value(2000000);
  EXPECT_EQ(net.peak, 2000000);
  // The peak is raised before the value is scaled, so a new highest value is stored as 1.0, not
  // 2.0.
  EXPECT_EQ(net.values.back(), 1.0);
  net.push_value(1000000);
  // Values already stored are not rescaled when the peak grows: the first stays 0.5, though 500000
  // / 2000000 would be 0.25. The last is 1000000 / 2000000 = 0.5.
  EXPECT_EQ(net.values, (std::vector<double>{0.5, 1.0, 0.5}));
}

TEST(MetricStreamsTest, CuesFollowTheStreamKind) {
  SystemMetricRenderer r;
  CpuStream cpu;
  // An empty stream still yields a cue, at the pitch of level 0.
  EXPECT_EQ(r.render_audio(cpu)->frequency, 200.0);
  cpu.push_value(0.5);
  // The pitch rises in a straight line with the newest value, 200 + 1800 * level: 0.5 gives 1100
  // and 1.0 gives 2000.
  EXPECT_EQ(r.render_audio(cpu)->frequency, 1100.0);
  cpu.push_value(1.0);
  auto c = *r.render_audio(cpu);
  EXPECT_EQ(c.frequency, 2000.0);
  EXPECT_EQ(c.pan, -0.5f);
  EXPECT_EQ(c.duration, std::chrono::milliseconds(200));
  EXPECT_EQ(c.waveform, render::ToneWaveform::Sine);

  MemoryStream mem(10);
  mem.push_value(6);
  auto m = *r.render_audio(mem);
  // The level is 6 / 10 = 0.6 and the volume half of it. The comparison allows for rounding, since
  // neither number is exact in binary.
  EXPECT_FLOAT_EQ(m.volume, 0.3f);
  EXPECT_EQ(m.frequency, 400.0);
  EXPECT_EQ(m.waveform, render::ToneWaveform::Triangle);

  NetworkStream net;
  // Nothing has been pushed, yet a cue is due here as well.
  auto n = *r.render_audio(net);
  EXPECT_EQ(n.duration, std::chrono::milliseconds(100));
  EXPECT_EQ(n.waveform, render::ToneWaveform::Square);
  EXPECT_EQ(n.pan, 0.5f);

  // Both streams below are plain MetricStream objects, so the kind can be told only from the name.
  // "Disk" matches none and stays silent.
  MetricStream other{"Disk", {}, 120};
  EXPECT_FALSE(r.render_audio(other));
  MetricStream both{"CPU and Memory", {0.0}, 120};
  // A name that fits two kinds gets the sine of the CPU cue, not the triangle of memory, so the
  // CPU match has to take precedence.
  EXPECT_EQ(r.render_audio(both)->waveform, render::ToneWaveform::Sine);
}

}  // namespace
}  // namespace orvane::ui::dashboards
