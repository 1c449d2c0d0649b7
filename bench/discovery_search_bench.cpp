// The whole ordered provider search, end to end, in a private tree of search directories: with no
// peer present, and with one standard socket whose listener accepts and never answers (the JSON-RPC
// scan's probe bound then dominates). Each case runs with mDNS at its default (on) and switched
// off; the mDNS stage listens on the real network.

#include <utility>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "orvane/core/log/log.hpp"
#include "orvane/discovery/search.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

namespace fs = std::filesystem;
using orvane::testing::FakePeer;
using orvane::testing::Script;

namespace {

fs::path g_run;

/// Private runtime, legacy and alternative directories, set before anything resolves them.
void make_sandbox() {
  std::string tmpl = (fs::temp_directory_path() / "orvane-search-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  const fs::path root = tmpl;
  g_run = root / "run";
  for (const char* d : {"run", "home", "legacy", "alt"}) fs::create_directories(root / d);
  fs::permissions(g_run, fs::perms::owner_all);
  std::ofstream(root / "registry.toml") << "[network.fallbacks]\nlegacy_tmp_prefix = \"" << (root / "legacy").string()
                                        << "\"\nalternative_run_dir = \"" << (root / "alt").string() << "\"\n";
  ::setenv("XDG_RUNTIME_DIR", g_run.c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("ORVANE_CAPABILITY_REGISTRY", (root / "registry.toml").c_str(), 1);
  for (const char* v : {"ORVANE_DISCOVERY_HINTS", "QUENMAR_URL", "DISCOVERY_SOCKET", "ORVANE_DISCOVERY_TIMEOUT_SECS",
                        "FAMILY_ID"})
    ::unsetenv(v);
}

void set_mdns(bool on) {
  if (on) ::unsetenv("ORVANE_ENABLE_MDNS");
  else ::setenv("ORVANE_ENABLE_MDNS", "false", 1);
}

void run_search(benchmark::State& state) {
  for (auto _ : state) {
    auto providers = orvane::testing::run_async(orvane::discovery::discover_visualization_providers());
    if (!providers.empty()) state.SkipWithError("a provider answered");
    benchmark::DoNotOptimize(providers);
  }
}

void BM_SearchNothingPresent(benchmark::State& state) {
  set_mdns(state.range(0) != 0);
  run_search(state);
}

void BM_SearchHungSocket(benchmark::State& state) {
  set_mdns(state.range(0) != 0);
  auto hung = FakePeer::unix_socket(g_run / "quenmar-ui.sock", {Script::silence()});
  run_search(state);
}

}  // namespace

BENCHMARK(BM_SearchNothingPresent)->ArgName("mdns")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchHungSocket)->ArgName("mdns")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  make_sandbox();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_run.parent_path(), ec);
  return 0;
}
