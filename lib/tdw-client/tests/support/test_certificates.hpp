#pragma once

// Certificates made afresh by a test, with keys that live only in its memory: a certificate
// authority of its own, and server certificates signed by it or by themselves.
//
//   auto ca = tdw::test::TestCa::create("Test CA");
//   auto server = ca.issue("127.0.0.1");  // {chain PEM, key PEM}, for an HTTPS test server
//   HttpClientOptions trust{.trusted_ca_pem = ca.cert_pem};

#include <string>
#include <utility>

namespace tdw::test {

// A certificate and its private key, both PEM.
using CertAndKey = std::pair<std::string, std::string>;

struct TestCa {
  std::string cert_pem;
  std::string key_pem;

  [[nodiscard]] static TestCa create(const std::string& name);
  // A server certificate for `host` (an IPv4 address or a DNS name) signed by this authority.
  [[nodiscard]] CertAndKey issue(const std::string& host) const;
};

// A server certificate for `host` that signs itself.
[[nodiscard]] CertAndKey self_signed(const std::string& host);

}  // namespace tdw::test
