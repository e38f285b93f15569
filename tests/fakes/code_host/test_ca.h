// A throw-away certificate authority made at test time, and a server
// certificate it signed for the loopback names (127.0.0.1 and localhost).
#pragma once

#include <string>

namespace lumora::fakes {

struct TestCa {
  std::string ca_pem;           // the authority's certificate: what a client trusts
  std::string server_cert_pem;  // signed by it, for IP 127.0.0.1 and DNS localhost
  std::string server_key_pem;
};

TestCa make_test_ca();

}  // namespace lumora::fakes
