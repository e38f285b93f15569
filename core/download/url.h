// Addresses as libcurl reads them: the parts a client decides on (scheme,
// host, port). Inside the module only: it brings libcurl's header along.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::download {

// curl_global_init, once for the process, before any other libcurl call.
void curl_global_once();

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of a parsed URL, when it has one.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::string port;    // the scheme's default when the URL names none
  std::string full;
};

// `text` read on its own, or against `base` when it is relative (a redirect's
// Location). Nothing when it does not parse or lacks a host.
std::optional<UrlParts> parse_url(const std::string& text, const std::string& base = {});

}  // namespace lumora::download
