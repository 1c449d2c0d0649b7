#pragma once
// A throw-away self-signed certificate for TLS fake peers.

#include <string>

namespace orvane::testing {

struct SelfSignedCert {
  std::string cert_pem;
  std::string key_pem;
};

/// An EC P-256 key and a certificate valid for a day, for localhost, 127.0.0.1 and ::1.
SelfSignedCert make_self_signed_cert();

}  // namespace orvane::testing
