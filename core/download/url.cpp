/*
 * Wraps libcurl's URL parser for the other download code, splitting an address into owned strings,
 * and decides from the text of a host alone, with no name lookup, whether it is this computer.
 */
#include "core/download/url.h"

#include <mutex>

#include "core/download/http.h"

namespace lumora::download {

void curl_global_once() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until the setup is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

std::optional<UrlParts> parse_url(const std::string& text, const std::string& base) {
  curl_global_once();
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  if (!base.empty() && curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto full = url_part(handle.get(), CURLUPART_URL);
  if (!scheme || !host || !port || !full) return std::nullopt;
  for (char& c : *scheme) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return UrlParts{std::move(*scheme), std::move(*host), std::move(*port), std::move(*full)};
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lower(host);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower == "localhost" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!lower.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  // `<=` lets an empty last part be seen: "127.0.0.1.." loses one dot above, then fails on the
  // empty part after the other.
  while (i <= lower.size()) {
    std::size_t end = lower.find('.', i);
    if (end == std::string::npos) end = lower.size();
    const std::string_view part = std::string_view(lower).substr(i, end - i);
    // Three digits at most keep `value` below 1000, so it cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    i = end + 1;
  }
  // Short forms such as "127.1" have too few parts and are not taken as loopback.
  return parts == 4;
}

}  // namespace lumora::download
