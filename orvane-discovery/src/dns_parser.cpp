#include "orvane/discovery/dns_parser.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::discovery {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane_discovery::mdns_provider::packet";

std::uint16_t u16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}
std::uint32_t u32(std::span<const std::uint8_t> m, std::size_t at) {
  return (std::uint32_t(m[at]) << 24) | (std::uint32_t(m[at + 1]) << 16) | (std::uint32_t(m[at + 2]) << 8) | m[at + 3];
}

/// UTF-8 with each invalid sequence replaced by U+FFFD.
void append_lossy(std::string& out, std::span<const std::uint8_t> bytes) {
  out += core::env::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
}  // namespace

DnsHeader DnsHeader::parse(std::span<const std::uint8_t> m) {
  if (m.size() < 12) throw DiscoveryError::dns_parse("DNS header too short");
  return {u16(m, 0), u16(m, 2), u16(m, 4), u16(m, 6), u16(m, 8), u16(m, 10)};
}

std::pair<std::string, std::size_t> NameParser::parse_name(std::size_t start) const {
  const std::size_t n = msg_.size();
  if (start >= n) throw DiscoveryError::dns_parse("Name parsing exceeded packet bounds");
  std::size_t p = start;
  std::size_t end = 0;
  bool jumped = false;
  std::size_t limit = start;  // every pointer must land strictly before this
  std::string out;
  for (;;) {
    const std::uint8_t b = msg_[p];
    if (b > 0xBF) {
      if (p + 1 >= n) throw DiscoveryError::dns_parse("Compression pointer incomplete");
      const std::size_t target = (std::size_t(b & 0x3F) << 8) | msg_[p + 1];
      if (!jumped) {
        end = p + 2;
        jumped = true;
      }
      if (target >= n) throw DiscoveryError::dns_parse("Name parsing exceeded packet bounds");
      if (target >= limit) throw DiscoveryError::dns_parse("Compression pointer loop");
      limit = target;
      p = target;
      continue;
    }
    if (b == 0) return {out, (jumped ? end : p + 1) - start};
    if (p + 1 + b > n) throw DiscoveryError::dns_parse("Label length exceeds packet bounds");
    if (!out.empty()) out += '.';
    append_lossy(out, msg_.subspan(p + 1, b));
    if (p + 1 + b == n) throw DiscoveryError::dns_parse("Name parsing exceeded packet bounds");
    p = p + 1 + b;
  }
}

std::vector<std::uint8_t> build_mdns_query(const std::string& service) {
  std::vector<std::uint8_t> out(12, 0);
  out[5] = 1;
  std::size_t pos = 0;
  for (;;) {
    const auto dot = service.find('.', pos);
    const std::string_view label = std::string_view(service).substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  out.push_back(0);
  for (std::uint8_t b : {0x00, 0x0C, 0x00, 0x01}) out.push_back(b);
  log::trace(kTarget, "Built mDNS query packet: {} bytes", out.size());
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_txt_attributes(std::span<const std::uint8_t> data) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t len = data[pos];
    if (pos + 1 + len > data.size()) break;
    std::string text;
    append_lossy(text, data.subspan(pos + 1, len));
    if (auto eq = text.find('='); eq != std::string::npos) out.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    pos += 1 + len;
  }
  return out;
}

namespace {
// Reads `count` records from `offset` into `out` (none: their framing is only walked) and
// returns the offset after them. `section` names them in the TRACE line.
std::size_t read_records(std::span<const std::uint8_t> m, std::size_t offset, std::size_t count, ParsedRecords* out,
                         std::string_view section) {
  const NameParser names(m);
  for (std::size_t i = 0; i < count; ++i) {
    auto [owner, used] = names.parse_name(offset);
    const std::size_t h = offset + used;
    if (h + 10 > m.size()) throw DiscoveryError::dns_parse("Resource record truncated");
    const std::uint16_t rtype = u16(m, h);
    const std::uint16_t rclass = u16(m, h + 2);  // the cache-flush bit stays: the class plays no part
    const std::uint32_t ttl = u32(m, h + 4);
    const std::size_t rdlen = u16(m, h + 8);
    if (h + 10 + rdlen > m.size()) throw DiscoveryError::dns_parse("Resource record data truncated");
    offset = h + 10 + rdlen;
    if (!out) continue;
    log::trace(kTarget, {{"rr_name", owner}, {"rclass", rclass}, {"ttl", ttl}, {"rtype", rtype}}, "DNS {} RR", section);
    const auto data = m.subspan(h + 10, rdlen);
    switch (rtype) {
      case 1:
        if (rdlen == 4) {
          ARecord a{owner, {}};
          std::copy(data.begin(), data.end(), a.address.begin());
          log::debug(kTarget, "Found A record: {}.{}.{}.{}", a.address[0], a.address[1], a.address[2], a.address[3]);
          out->a_records.push_back(std::move(a));
        }
        break;
      case 12: log::debug(kTarget, "Found PTR record: {}", owner); break;
      case 16: {
        TxtRecord t{owner, parse_txt_attributes(data)};
        log::debug(kTarget, "Found TXT record with {} attributes", t.attributes.size());
        out->txt_records.push_back(std::move(t));
        break;
      }
      case 28:
        if (rdlen == 16) {
          AaaaRecord a{owner, {}};
          std::copy(data.begin(), data.end(), a.address.begin());
          if (log::enabled(log::Level::Debug, kTarget)) {
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, a.address.data(), text, sizeof text);
            log::debug(kTarget, "Found AAAA record: {}", text);
          }
          out->aaaa_records.push_back(std::move(a));
        }
        break;
      case 33:
        if (rdlen >= 6) {
          try {
            SrvRecord srv{owner, names.parse_name(h + 16).first, u16(m, h + 10), u16(m, h + 12), u16(m, h + 14)};
            log::debug(kTarget, "Found SRV record: {}:{} (priority={}, weight={})", srv.target, srv.port, srv.priority,
                       srv.weight);
            out->srv_records.push_back(std::move(srv));
          } catch (const DiscoveryError&) {
          }
        }
        break;
      default: log::trace(kTarget, "Skipping record type: {}", rtype); break;
    }
  }
  return offset;
}
}  // namespace

ParsedRecords collect_answer_records(std::span<const std::uint8_t> m, std::size_t offset, std::size_t count) {
  ParsedRecords out;
  read_records(m, offset, count, &out, "answer");
  return out;
}

ParsedRecords parse_dns_response(std::span<const std::uint8_t> m, std::string_view source) {
  const DnsHeader h = DnsHeader::parse(m);
  if ((h.flags & 0x8000) == 0) throw DiscoveryError::not_dns_response();
  log::trace(kTarget,
             {{"transaction_id", h.transaction_id}, {"answers", h.answers}, {"authority_rrs", h.authority_rrs},
              {"additional_rrs", h.additional_rrs}},
             "DNS response from {}", source);
  const NameParser names(m);
  std::size_t offset = 12;
  for (std::size_t q = 0; q < h.questions; ++q) offset += names.parse_name(offset).second + 4;
  ParsedRecords out;
  offset = read_records(m, offset, h.answers, &out, "answer");
  // Responders send the SRV, TXT and address records of a PTR answer as additional records
  // (RFC 6763, 12). They come after the answers, so a cut there costs only what follows it.
  try {
    offset = read_records(m, offset, h.authority_rrs, nullptr, "authority");
    read_records(m, offset, h.additional_rrs, &out, "additional");
  } catch (const DiscoveryError& e) {
    log::trace(kTarget, "Additional records not read past a cut: {}", e.what());
  }
  return out;
}

}  // namespace orvane::discovery
