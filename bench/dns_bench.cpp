// The DNS response reader on a 9 KB mDNS response (many SRV/TXT/A records, compressed names).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane/discovery/dns_parser.hpp"

namespace {
std::vector<std::uint8_t> big_response() {
  std::vector<std::uint8_t> m = {0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::string svc = "_visualization-provider._tcp.local";
  auto q = orvane::discovery::build_mdns_query(svc);
  m.insert(m.end(), q.begin() + 12, q.end());  // the question, its name at offset 12
  std::uint16_t count = 0;
  while (m.size() < 9000 - 64) {
    // SRV: owner "iN" + pointer to the service name; target pointer to the service name.
    std::string label(1, 'i');
    label += std::to_string(count);
    m.push_back(std::uint8_t(label.size()));
    m.insert(m.end(), label.begin(), label.end());
    for (std::uint8_t b : {0xC0, 12, 0, 33, 0, 1, 0, 0, 0, 120, 0, 8, 0, 0, 0, 5, 0x1F, 0x90, 0xC0, 12}) m.push_back(b);
    for (std::uint8_t b : {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 192, 0, 2, 20}) m.push_back(b);
    count += 2;
  }
  m[6] = std::uint8_t(count >> 8);
  m[7] = std::uint8_t(count);
  return m;
}
}  // namespace

static void BM_ParseDnsResponse9k(benchmark::State& state) {
  const auto m = big_response();
  const auto parsed = orvane::discovery::parse_dns_response(m);
  state.counters["srv"] = double(parsed.srv_records.size());
  state.counters["a"] = double(parsed.a_records.size());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::discovery::parse_dns_response(m));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(m.size()));
}
BENCHMARK(BM_ParseDnsResponse9k);
BENCHMARK_MAIN();
