// libFuzzer entry for the DNS response reader: any input parses or fails with DiscoveryError.
#include <cstddef>
#include <cstdint>

#include "orvane/discovery/dns_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    orvane::discovery::parse_dns_response({data, size});
  } catch (const orvane::discovery::DiscoveryError&) {
  }
  return 0;
}
