#pragma once
// From one mDNS response to the description of an HTTP visualization provider. The records are
// followed by name: PTR of the queried service type → SRV of that instance (chosen by priority
// and weight) → A/AAAA of the SRV target; TXT of the instance gives name and capabilities.

#include <string>

#include "orvane/discovery/dns_parser.hpp"
#include "orvane/discovery/provider.hpp"

namespace orvane::discovery {

inline constexpr const char* kVisualizationServiceType = "_visualization-provider._tcp.local";

/// `source_host` is the sender's address as a host text (IPv6 in brackets), used when the
/// response carries no address for the SRV target. Throws DiscoveryError: NoAdvertisedPort when
/// no SRV record of the service is present, MdnsFailed when the records name another service.
ProviderMetadata provider_from_records(const ParsedRecords& records, const std::string& service_type,
                                       const std::string& source_host);

}  // namespace orvane::discovery
