// Reading a scenario and building its graph off the interface thread.

#include "orvane/scenario/prepare.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orvane/scenario/convert.hpp"

namespace orvane::ui::scenario {
namespace {

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Runs `step` for 0..count-1 as `stage`, publishing how far it has come every so many records
// (the atomics are shared with the frame); false when cancelled on the way.
template <class Step>
bool each_published(PrepareProgress& progress, PrepareProgress::Stage stage, std::size_t count, Step step) {
  constexpr std::size_t kStep = 4096;
  progress.done = 0;
  progress.total = count;
  progress.stage = stage;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kStep == 0) {
      progress.done = i;
      if (progress.cancel) return false;
    }
    step(i);
  }
  progress.done = count;
  return true;
}

}  // namespace

ProgressText describe(const PrepareProgress& p) {
  using S = PrepareProgress::Stage;
  const std::size_t done = p.done.load(), total = p.total.load();
  switch (p.stage.load()) {
    case S::Reading: {
      // The services become nodes while the file is read.
      std::string amount = fmt::format("{:.1f} MB", static_cast<double>(p.file_bytes.load()) / 1e6);
      if (done > 0) amount += fmt::format(", {} services", grouped(done));
      return {"Reading and checking the file", std::move(amount)};
    }
    case S::Edges: return {"Connecting the services", fmt::format("{} of {} edges", grouped(done), grouped(total))};
    case S::Done: break;
  }
  return {"Ready", ""};
}

float fraction(const PrepareProgress& p) {
  using S = PrepareProgress::Stage;
  const auto part = [&] {
    const std::size_t total = p.total.load();
    return total == 0 ? 1.0f : std::min(1.0f, static_cast<float>(p.done.load()) / static_cast<float>(total));
  };
  switch (p.stage.load()) {
    case S::Reading: return 0.0f;
    case S::Edges: return 0.8f + 0.2f * part();
    case S::Done: break;
  }
  return 1.0f;
}

PreparedScenario prepare_scenario(const std::filesystem::path& path, PrepareProgress& progress) {
  using S = PrepareProgress::Stage;
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  progress.file_bytes = size_error ? 0 : size;
  progress.stage = S::Reading;

  // Each service becomes its node as soon as it is read, so that its record is never held
  // beside the rest; the graph's own index tells a second service of the same id.
  PreparedScenario out;
  ServiceStream stream;
  stream.known = [&](std::string_view id) { return out.graph.index_of(id).has_value(); };
  stream.take = [&](VeltanDefinition&& service) {
    out.graph.add_node(to_veltan_info(service));
    if (++out.services % 4096 == 0) progress.done = out.services;
  };
  stream.stop = &progress.cancel;
  try {
    out.scenario = Scenario::load(path, stream);
  } catch (const ReadStopped&) {
    return out;
  }
  auto& edges = out.scenario.edges;
  out.edges = edges.size();
  if (!each_published(progress, S::Edges, edges.size(), [&](std::size_t i) { out.graph.add_edge(std::move(edges[i])); }))
    return out;
  edges = {};
  progress.stage = S::Done;
  return out;
}

}  // namespace orvane::ui::scenario
