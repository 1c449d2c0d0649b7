#pragma once
// The small DNS codec of the mDNS search: the PTR question, and the reading of a response's
// header, compressed names and records. Pure functions over bytes; failures are DiscoveryError.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/discovery/error.hpp"

namespace orvane::discovery {

struct DnsHeader {
  std::uint16_t transaction_id = 0;
  std::uint16_t flags = 0;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t authority_rrs = 0;
  std::uint16_t additional_rrs = 0;
  /// Throws "DNS parse error: DNS header too short".
  static DnsHeader parse(std::span<const std::uint8_t> message);
};

class NameParser {
 public:
  explicit NameParser(std::span<const std::uint8_t> message) : msg_(message) {}
  /// The name at `start` and the bytes it occupies there (pointers not followed). Every pointer
  /// must land before the previous one's target, so pointer loops end in an error.
  std::pair<std::string, std::size_t> parse_name(std::size_t start) const;

 private:
  std::span<const std::uint8_t> msg_;
};

struct SrvRecord {
  std::string name;  // owner (the service instance)
  std::string target;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  bool operator==(const SrvRecord&) const = default;
};
struct TxtRecord {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool operator==(const TxtRecord&) const = default;
};
struct ARecord {
  std::string name;
  std::array<std::uint8_t, 4> address{};
  bool operator==(const ARecord&) const = default;
};
struct AaaaRecord {
  std::string name;
  std::array<std::uint8_t, 16> address{};
  bool operator==(const AaaaRecord&) const = default;
};

/// The records of one response, each list in packet order: the answer section's first, then
/// the additional section's (where a responder puts the SRV, TXT and address records that go
/// with its PTR answer). PTR records are logged, not kept.
struct ParsedRecords {
  std::vector<SrvRecord> srv_records;
  std::vector<TxtRecord> txt_records;
  std::vector<ARecord> a_records;
  std::vector<AaaaRecord> aaaa_records;
};

/// The PTR question for `service` (class IN, no unicast-response bit).
std::vector<std::uint8_t> build_mdns_query(const std::string& service);

/// Reads `count` answer records from `offset`. A record whose framing is cut (owner name,
/// the ten bytes after it, its data) fails the whole read; one whose A, AAAA or SRV data does
/// not read is left out.
ParsedRecords collect_answer_records(std::span<const std::uint8_t> message, std::size_t offset, std::size_t count);

/// Checks the header (QR set), skips the questions and reads the answers; then, past the
/// authority records, the additional ones, where a cut ends the reading and keeps every record
/// before it. `source` names the sender in the TRACE line. Throws DiscoveryError.
ParsedRecords parse_dns_response(std::span<const std::uint8_t> message, std::string_view source = {});

/// TXT character-strings split at their first '='; strings without '=' are left out.
std::vector<std::pair<std::string, std::string>> parse_txt_attributes(std::span<const std::uint8_t> data);

}  // namespace orvane::discovery
