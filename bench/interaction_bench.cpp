// Interaction engine and record writers against plain baselines from the same run:
// - a 64-event batch (pointer moves and primary clicks) through the pointer adapter and a visual
//   pipeline of N hit targets, against a loop doing the same conversion and strict hit tests
//   over a flat float array;
// - a sensor-event batch of 4,096 events and a frame of 12 panels and 30,000 bound objects
//   written through the field tables, against building and dumping the same nlohmann::json.

#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/interaction/interaction_engine.hpp"
#include "orvane/interaction/sensor_ipc.hpp"

namespace ix = orvane::interaction;
namespace sn = ix::sensor;

namespace {

// Each measured function has a baseline twin that takes its input from the same builder, so a pair
// differs only in the work inside its timed loop. Builders use fixed formulas and no random
// numbers, and run before the loop, outside the measured time. The event pair shares these half
// sizes as well: one side hands them to the pipeline, the other compares against them directly. A
// change to a builder therefore reaches both sides, except where a baseline spells out values as
// literals.
constexpr float kHalfW = 30.0f, kHalfH = 20.0f;

// Targets far from every pointer position, so that each hit test walks the whole list.
float target_x(std::size_t i) { return 10000.0f + static_cast<float>(i % 100) * 70.0f; }
// Integer division puts 100 targets in a row: i = 250 is column 50 of row 2, at (13500, 10100).
// The steps of 70 and 50 exceed the full target size of 60 by 40, so targets never overlap.
float target_y(std::size_t i) { return 10000.0f + static_cast<float>(i / 100) * 50.0f; }

// Positions wrap inside the 800 by 600 viewport that context() sets: i = 63 gives x = 441 and y =
// 693 % 600 = 93. Moves and clicks alternate, 32 of each.
std::vector<sn::SensorEvent> batch() {
  std::vector<sn::SensorEvent> events;
  for (int i = 0; i < 64; ++i) {
    const sn::Point2 p{static_cast<float>(i * 7 % 800), static_cast<float>(i * 11 % 600)};
    if (i % 2) events.push_back(sn::Click{{}, p, sn::MouseButton::Primary});
    else events.push_back(sn::PointerMove{{}, p});
  }
  return events;
}

// Pan and zoom keep their defaults; the baseline reads them from here instead of assuming values,
// so both sides convert with the same numbers.
ix::InteractionContext context() {
  ix::InteractionContext ctx;
  ctx.perspective_id = 1;
  ctx.viewport_width = 800;
  ctx.viewport_height = 600;
  return ctx;
}

void BM_ProcessEvents(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ix::InteractionEngine engine;
  engine.register_adapter(ix::PointerAdapter{});
  ix::VisualInversePipeline visual(kHalfW, kHalfH);
  for (std::size_t i = 0; i < n; ++i)
    visual.register_target(target_x(i), target_y(i), ix::DataObjectId::make("svc", i), i);
  // All targets have to be registered before this move, which gives the pipeline away to the
  // engine.
  engine.register_inverse(std::move(visual));
  engine.add_perspective(ix::Perspective{});
  const auto events = batch();
  const auto ctx = context();
  // One engine serves all iterations, so whatever it keeps between batches carries over into the
  // next.
  for (auto _ : state) benchmark::DoNotOptimize(engine.process_events(events, ctx));
}
BENCHMARK(BM_ProcessEvents)->Arg(100)->Arg(1000)->Arg(10000);

void BM_ProcessEventsBaseline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Target i lies at xy[2 * i] and xy[2 * i + 1], so the walk below reads memory in order.
  std::vector<float> xy;
  for (std::size_t i = 0; i < n; ++i) {
    xy.push_back(target_x(i));
    xy.push_back(target_y(i));
  }
  const auto events = batch();
  const auto ctx = context();
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& e : events) {
      // Relies on PointerMove being the variant's first alternative. Any other event is read as a
      // Click, so a third kind added to batch() would make std::get throw.
      const sn::Point2 p = e.index() == 0 ? std::get<sn::PointerMove>(e).position : std::get<sn::Click>(e).position;
      const auto zoom = static_cast<float>(ctx.zoom);
      // The viewport's centre is the origin: with zoom 1 and no pan, the pointer at (0, 0) becomes
      // (-400, -300).
      const float wx = (p.x - ctx.viewport_width / 2) / zoom + static_cast<float>(ctx.pan_x);
      const float wy = (p.y - ctx.viewport_height / 2) / zoom + static_cast<float>(ctx.pan_y);
      // Half sizes are divided by the zoom so that a target keeps its size on screen: at zoom 2
      // the half width is 15 world units. Without a hit, a batch costs 64 * n tests, 640,000 for n
      // = 10,000.
      for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(xy[2 * i] - wx) < kHalfW / zoom && std::fabs(xy[2 * i + 1] - wy) < kHalfH / zoom) {
          ++hits;
          break;
        }
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_ProcessEventsBaseline)->Arg(100)->Arg(1000)->Arg(10000);

// Yields 1,024 events of each kind. The factor 0.37 makes most coordinates fractional, so number
// formatting is part of what is measured.
sn::SensorEventBatch ipc_batch() {
  sn::SensorEventBatch b{"subscription-1", {}};
  for (std::uint64_t i = 0; i < 4096; ++i) {
    const auto f = static_cast<float>(i) * 0.37f;
    switch (i % 4) {
      case 0: b.events.push_back(sn::ipc::PointerMove{f, f + 1, i}); break;
      case 1: b.events.push_back(sn::ipc::Click{f, f, "left", i}); break;
      case 2: b.events.push_back(sn::ipc::KeyPress{"a", {true, false, false, false}, i}); break;
      default: b.events.push_back(sn::ipc::Scroll{0, f, i}); break;
    }
  }
  return b;
}

void BM_WriteSensorBatch(benchmark::State& state) {
  const auto b = ipc_batch();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::core::serial::write_json(b));
}
BENCHMARK(BM_WriteSensorBatch);

// Building the document and dumping it both fall in the timed loop, since write_json goes from the
// records to text in one call.
void BM_WriteSensorBatchBaseline(benchmark::State& state) {
  const auto b = ipc_batch();
  for (auto _ : state) {
    nlohmann::json events = nlohmann::json::array();
    for (const auto& e : b.events) {
      std::visit(
          [&](const auto& k) {
            using T = std::decay_t<decltype(k)>;
            // T has reference and const stripped; compared with the plain decltype(k), no branch
            // would match and the array would silently stay empty. There is no final else, so a
            // new event kind needs its own branch here.
            if constexpr (std::is_same_v<T, sn::ipc::PointerMove>)
              events.push_back({{"type", "pointer_move"}, {"x", k.x}, {"y", k.y}, {"timestamp_ms", k.timestamp_ms}});
            else if constexpr (std::is_same_v<T, sn::ipc::Click>)
              events.push_back({{"type", "click"}, {"x", k.x}, {"y", k.y}, {"button", k.button}, {"timestamp_ms", k.timestamp_ms}});
            else if constexpr (std::is_same_v<T, sn::ipc::KeyPress>)
              events.push_back({{"type", "key_press"}, {"key", k.key},
                                {"modifiers", {{"ctrl", k.modifiers.ctrl}, {"alt", k.modifiers.alt},
                                               {"shift", k.modifiers.shift}, {"meta", k.modifiers.meta}}},
                                {"timestamp_ms", k.timestamp_ms}});
            else if constexpr (std::is_same_v<T, sn::ipc::Scroll>)
              events.push_back({{"type", "scroll"}, {"delta_x", k.delta_x}, {"delta_y", k.delta_y}, {"timestamp_ms", k.timestamp_ms}});
          },
          e);
    }
    // The move hands over the array instead of copying 4,096 objects, a cost the baseline should
    // not carry.
    nlohmann::json doc = {{"subscription_id", b.subscription_id}, {"events", std::move(events)}};
    benchmark::DoNotOptimize(doc.dump());
  }
}
BENCHMARK(BM_WriteSensorBatchBaseline);

// The 30,000 bound objects dominate the output. Of the 12 panels, those with i = 0, 3, 6 and 9 are
// hidden.
ix::frame::FrameIntrospection big_frame() {
  using ix::frame::PanelKind;
  auto f = ix::frame::FrameIntrospection::empty(42);
  for (int i = 0; i < 12; ++i)
    f.panels.push_back({ix::awareness::PanelId::Kind::LeftSidebar, PanelKind::Kind::Controls, i % 3 != 0, std::nullopt,
                        static_cast<std::size_t>(i)});
  for (int i = 0; i < 30000; ++i)
    f.bound_data.push_back({ix::awareness::PanelId::Kind::TopMenu, "service-" + std::to_string(i),
                            ix::frame::BindingType::GraphNode});
  f.possible_interactions.push_back({ix::awareness::PanelId::Kind::TopMenu, ix::frame::InteractionKind::Select, "x"});
  f.output_modalities = {0};
  return f;
}

void BM_WriteFrame(benchmark::State& state) {
  const auto f = big_frame();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::core::serial::write_json(f));
}
BENCHMARK(BM_WriteFrame);

// Panel ids, kinds and the binding type are written as literals, which matches only because
// big_frame() gives all its panels and bound objects the same ones. Change them there and here
// together.
void BM_WriteFrameBaseline(benchmark::State& state) {
  const auto f = big_frame();
  for (auto _ : state) {
    nlohmann::json panels = nlohmann::json::array(), bound = nlohmann::json::array(), inter = nlohmann::json::array();
    for (const auto& p : f.panels)
      panels.push_back({{"id", "LeftSidebar"}, {"kind", "Controls"}, {"visible", p.visible},
                        {"data_source", nullptr}, {"widget_count", p.widget_count}});
    for (const auto& b : f.bound_data)
      bound.push_back({{"panel_id", "TopMenu"}, {"data_object_id", b.data_object_id}, {"binding_type", "GraphNode"}});
    // The target is dereferenced unchecked, so each interaction made by big_frame() must have one.
    for (const auto& c : f.possible_interactions)
      inter.push_back({{"panel_id", "TopMenu"}, {"intent", "Select"}, {"target", *c.target}});
    // nlohmann::json keeps object keys sorted, so the dump starts with bound_data and frame_id
    // whatever the order here.
    nlohmann::json doc = {{"panels", std::move(panels)}, {"bound_data", std::move(bound)},
                          {"possible_interactions", std::move(inter)}, {"output_modalities", f.output_modalities},
                          {"frame_id", f.frame_id}};
    benchmark::DoNotOptimize(doc.dump());
  }
}
BENCHMARK(BM_WriteFrameBaseline);

}  // namespace

BENCHMARK_MAIN();
