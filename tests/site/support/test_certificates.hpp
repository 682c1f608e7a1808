#pragma once
// Certificates made for a test run with the openssl command: an authority,
// a certificate it signed for localhost and 127.0.0.1, one it signed for
// another name, and a self-signed one for localhost.
#include <filesystem>

#include "site/support/loopback_server.hpp"

namespace vantrel::testing {

struct TestCertificates {
  std::filesystem::path authority;  // PEM of the authority's certificate
  TlsFiles localhost;
  TlsFiles wrong_name;
  TlsFiles self_signed;
};

// Makes them in `folder`; throws when openssl fails.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace vantrel::testing
