#include "orvane/discovery/mdns_provider.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include "orvane/core/env.hpp"
#include "orvane/core/log.hpp"

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::mdns_provider";

bool same_name(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}
bool ends_with_service(std::string_view name, std::string_view service) {
  if (name.size() <= service.size() + 1) return false;
  return name[name.size() - service.size() - 1] == '.' && same_name(name.substr(name.size() - service.size()), service);
}

const SrvRecord& choose_srv(const std::vector<const SrvRecord*>& srvs) {
  std::uint16_t best = UINT16_MAX;
  for (auto* s : srvs) best = std::min(best, s->priority);
  std::vector<const SrvRecord*> cand;
  std::uint32_t total = 0;
  for (auto* s : srvs) {
    if (s->priority == best) {
      cand.push_back(s);
      total += s->weight;
    }
  }
  thread_local std::mt19937 rng{std::random_device{}()};
  if (total == 0) return *cand[std::uniform_int_distribution<std::size_t>(0, cand.size() - 1)(rng)];
  std::uint32_t r = std::uniform_int_distribution<std::uint32_t>(0, total - 1)(rng);
  for (auto* s : cand) {
    if (s->weight == 0) continue;
    if (s->weight > r) return *s;
    r -= s->weight;
  }
  return *cand.back();
}
}  // namespace

ProviderMetadata provider_from_records(const ParsedRecords& rec, const std::string& service,
                                       const std::string& source_host) {
  // Instances of our service type: PTR targets, else SRV owners under the type.
  std::vector<std::string> instances;
  for (const auto& p : rec.ptr_records)
    if (same_name(p.name, service)) instances.push_back(p.target);
  std::vector<const SrvRecord*> srvs;
  for (const auto& s : rec.srv_records) {
    const bool ours = std::any_of(instances.begin(), instances.end(), [&](const std::string& i) { return same_name(i, s.name); }) ||
                      ends_with_service(s.name, service);
    if (ours) srvs.push_back(&s);
  }
  if (srvs.empty()) {
    if (instances.empty() && (!rec.ptr_records.empty() || !rec.srv_records.empty()))
      throw DiscoveryError::mdns_failed("response names another service type");
    core::log::warn(kTarget, "mDNS service at {} has no SRV port record - skipping (no port assumptions)", source_host);
    throw DiscoveryError::no_advertised_port();
  }
  const SrvRecord& srv = choose_srv(srvs);
  core::log::debug(kTarget, "Selected SRV instance {}:{} (RFC 2782 priority/weight)", srv.target, srv.port);
  std::string host = source_host;
  if (auto a = std::find_if(rec.a_records.begin(), rec.a_records.end(), [&](const ARecord& r) { return same_name(r.name, srv.target); });
      a != rec.a_records.end()) {
    host = boost::asio::ip::address_v4(a->address).to_string();
  } else if (auto b = std::find_if(rec.aaaa_records.begin(), rec.aaaa_records.end(),
                                   [&](const AaaaRecord& r) { return same_name(r.name, srv.target); });
             b != rec.aaaa_records.end()) {
    host = fmt::format("[{}]", boost::asio::ip::address_v6(b->address).to_string());
  }
  ProviderMetadata m;
  m.endpoint = fmt::format("http://{}:{}", host, srv.port);
  m.protocol = "http";
  m.capabilities = {"visualization.veltan-provider", "visualization.topology-provider"};
  std::optional<std::string> name;
  for (const auto& t : rec.txt_records) {
    if (!same_name(t.name, srv.name)) continue;
    if (auto c = std::find_if(t.attributes.begin(), t.attributes.end(), [](auto& kv) { return kv.first == "capabilities"; });
        c != t.attributes.end()) {
      std::string_view v = c->second;
      for (std::size_t pos = 0;;) {
        auto comma = v.find(',', pos);
        m.capabilities.emplace_back(core::env::trim(v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
      }
    }
    if (!name) {
      if (auto n = std::find_if(t.attributes.begin(), t.attributes.end(), [](auto& kv) { return kv.first == "name"; });
          n != t.attributes.end())
        name = n->second;
    }
  }
  m.name = name.value_or("mDNS Provider");
  core::log::info(kTarget, "Discovered provider via mDNS: {} at {}", m.name, m.endpoint);
  return m;
}

}  // namespace orvane::discovery
