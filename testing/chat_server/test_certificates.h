#pragma once
// A throwaway certificate authority and one server certificate signed by it, written as PEM
// files into a test's private folder, so a loopback HTTPS stand-in can be reached with
// verification on: the client trusts only `ca_file` and names the server by one of the
// certificate's host names (pinned to 127.0.0.1 by the client's own resolve entries).

#include <string>
#include <vector>

namespace halvo::testing {

struct TestCertificates {
  std::string ca_file;           // the authority's certificate, the client's trust store
  std::string certificate_file;  // the server's certificate
  std::string key_file;          // the server's private key
};

// DNS names and the loopback address 127.0.0.1 go into the certificate's alternative names.
// Throws on failure: only tests call it.
TestCertificates make_test_certificates(const std::string& folder, const std::vector<std::string>& dns_names);

}  // namespace halvo::testing
