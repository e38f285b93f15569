#include "core/skills/http_client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "core/base/json.h"
#include "core/base/unicode_text.h"
#include "core/skills/install_log.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidProxyUrl = "<invalid proxy URL>";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Parses a URL of any scheme; the error is libcurl's description.
Result<Url> parse_url(const std::string& text) {
  global_init();
  Url url(curl_url());
  if (!url) return fail("out of memory");
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Whether libcurl can use the URL as a proxy: a supported scheme and a host.
Result<void> check_proxy_url(const std::string& text) {
  auto url = parse_url(text);
  if (!url.ok()) return fail(url.error());
  const std::string scheme = lower_ascii(url_part(url->get(), CURLUPART_SCHEME).value_or(""));
  constexpr std::string_view supported[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(supported), std::end(supported), scheme) == std::end(supported))
    return fail("unsupported proxy scheme \"" + scheme + "\"");
  if (url_part(url->get(), CURLUPART_HOST).value_or("").empty()) return fail("proxy URL has no host");
  return {};
}

std::string read_whole(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) ok = false;
  return text;
}

// How many certificates PEM text holds.
int count_certificates(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++count;
    X509_free(cert);
  }
  BIO_free(bio);
  return count;
}

// The system's bundle followed by the extra certificates: libcurl takes one
// bundle, and the extra authorities must not replace the system's.
Result<std::string> trust_bundle(const fs::path& extra) {
  bool ok = false;
  std::string pem = read_whole(extra, ok);
  if (!ok) return fail("cannot read the certificate file " + path_text_lossy(extra));
  if (count_certificates(pem) == 0) return fail("no certificate in " + path_text_lossy(extra));
  std::string bundle;
  Easy probe(curl_easy_init());
  char* system_file = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
    bool read = false;
    std::string system = read_whole(system_file, read);
    if (read) bundle = std::move(system);
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + pem;
}

const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHandlers* handlers = nullptr;
  long block_status = 0;       // status line of the header block being read
  bool block_has_location = false;
  bool head_done = false;      // the final head went to on_head
  bool stopped_by_handler = false;

  bool deliver_head(long status) {
    head_done = true;
    HttpHead head;
    head.status = status;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.length = static_cast<std::uint64_t>(length);
    if (handlers->on_head && !handlers->on_head(head)) {
      stopped_by_handler = true;
      return false;
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    t.block_status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    t.block_has_location = false;
  } else if (line.size() >= 9 && lower_ascii(std::string(line.substr(0, 9))) == "location:") {
    t.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // The end of a head: informational and followed redirects are not final.
    const bool followed = t.block_status >= 300 && t.block_status < 400 && t.block_status != 304 &&
                          t.block_has_location;
    if (t.block_status >= 200 && !followed && !t.head_done && !t.deliver_head(t.block_status)) return 0;
  }
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (!t.head_done) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!t.deliver_head(status)) return 0;
  }
  if (t.handlers->on_chunk && !t.handlers->on_chunk(std::string_view(data, total))) {
    t.stopped_by_handler = true;
    return 0;
  }
  return total;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> first_env_value(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) continue;
    const std::string_view trimmed = trim_unicode(value);
    if (!trimmed.empty()) return std::make_pair(std::string(name), std::string(trimmed));
  }
  return std::nullopt;
}

std::optional<std::string> normalize_proxy_url(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "http://" + std::string(trimmed);
}

std::string redacted_proxy_url(const std::string& text) {
  auto url = parse_url(text);
  if (!url.ok()) return std::string(kInvalidProxyUrl);
  // A password is hidden even without a user name: it is a secret either way.
  if (!url_part(url->get(), CURLUPART_USER).value_or("").empty())
    curl_url_set(url->get(), CURLUPART_USER, "***", 0);
  if (url_part(url->get(), CURLUPART_PASSWORD)) curl_url_set(url->get(), CURLUPART_PASSWORD, "***", 0);
  return url_part(url->get(), CURLUPART_URL).value_or(std::string(kInvalidProxyUrl));
}

std::string status_text(long code) {
  const char* reason = reason_phrase(code);
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

std::vector<ProxyRule> proxy_rules_from_env() {
  std::vector<ProxyRule> rules;
  struct Source {
    const char* upper;
    const char* lower;
    ProxyScope scope;
  };
  for (const Source& s : {Source{"HTTPS_PROXY", "https_proxy", ProxyScope::https},
                          Source{"HTTP_PROXY", "http_proxy", ProxyScope::http},
                          Source{"ALL_PROXY", "all_proxy", ProxyScope::all}}) {
    auto found = first_env_value(s.upper, s.lower);
    if (!found) continue;
    if (auto url = normalize_proxy_url(found->second)) rules.push_back(ProxyRule{*url, found->first, s.scope});
  }
  const auto has = [&](ProxyScope scope) {
    return std::any_of(rules.begin(), rules.end(), [&](const ProxyRule& r) { return r.applies_to == scope; });
  };
  if (has(ProxyScope::http) && !has(ProxyScope::https) && !has(ProxyScope::all)) {
    const auto http = std::find_if(rules.begin(), rules.end(),
                                   [](const ProxyRule& r) { return r.applies_to == ProxyScope::http; });
    ProxyRule fallback{http->url, http->label + " (HTTPS fallback)", ProxyScope::https};
    rules.insert(rules.begin(), std::move(fallback));
  }
  return rules;
}

Result<HttpClient> build_skills_http_client(const Backend& backend, long timeout_secs, const OperationContext* log,
                                            const SkillsSettings& settings) {
  global_init();
  HttpClient client;
  client.timeout_secs = timeout_secs;
  client.system_proxy = backend.hook<SystemProxy>();
  client.rules = proxy_rules_from_env();
  if (const char* upper = std::getenv("NO_PROXY")) client.no_proxy = upper;
  else if (const char* lower = std::getenv("no_proxy")) client.no_proxy = lower;

  if (!client.rules.empty()) {
    if (log)
      for (const ProxyRule& rule : client.rules)
        emit_log(*log, "Using proxy from " + rule.label + ": " + redacted_proxy_url(rule.url));
    for (const ProxyRule& rule : client.rules) {
      auto checked = check_proxy_url(rule.url);
      if (!checked.ok())
        return fail("Invalid proxy from " + rule.label + " (" + redacted_proxy_url(rule.url) + "): " +
                    checked.error());
    }
  } else if (log) {
    emit_log(*log, "Using system proxy settings when available");
  }

  if (settings.extra_ca_file) {
    auto bundle = trust_bundle(*settings.extra_ca_file);
    if (!bundle.ok()) return fail("Failed to create download client: " + bundle.error());
    client.ca_bundle = std::move(bundle).value();
  }
  return client;
}

std::string proxy_for(const HttpClient& client, const std::string& url) {
  if (client.rules.empty()) {
    if (!client.system_proxy.lookup) return "";
    return client.system_proxy.lookup(url).value_or("");
  }
  const auto scheme_end = url.find("://");
  const std::string scheme = lower_ascii(url.substr(0, scheme_end == std::string::npos ? 0 : scheme_end));
  for (const ProxyRule& rule : client.rules) {
    const bool serves = rule.applies_to == ProxyScope::all ||
                        (rule.applies_to == ProxyScope::https && scheme == "https") ||
                        (rule.applies_to == ProxyScope::http && scheme == "http");
    if (serves) return rule.url;
  }
  return "";
}

HttpOutcome http_get(const HttpClient& client, const std::string& url, std::string_view user_agent,
                     const HttpHandlers& handlers, const Stop& stop) {
  global_init();
  HttpOutcome outcome;
  if (stop.check() != Interruption::none) {
    outcome.failure = HttpFailure::interrupted;
    return outcome;
  }
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) {
    outcome.failure = HttpFailure::send;
    outcome.error = "cannot start the HTTP client";
    return outcome;
  }
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.handlers = &handlers;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const std::string agent(user_agent);
  // Always set explicitly: "" keeps libcurl from reading proxy variables itself.
  const std::string proxy = proxy_for(client, url);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kRedirectLimit);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, client.connect_timeout_secs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, client.timeout_secs);
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  if (client.no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, client.no_proxy->c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_blob bundle{};
  if (client.ca_bundle) {
    bundle.data = const_cast<char*>(client.ca_bundle->data());
    bundle.len = client.ca_bundle->size();
    bundle.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &bundle);
  }

  curl_multi_add_handle(multi.get(), e);
  int running = 1;
  const int shutdown_fd = stop.shutdown_fd();
  while (running) {
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      outcome.failure = HttpFailure::send;
      outcome.error = curl_multi_strerror(mc);
      break;
    }
    if (!running) break;
    if (stop.check() != Interruption::none) {
      outcome.failure = HttpFailure::interrupted;
      break;
    }
    // Waits for the transfer, the shutdown's descriptor or the deadline.
    int timeout_ms = 50;
    if (auto left = stop.remaining()) timeout_ms = static_cast<int>(std::min<long long>(timeout_ms, left->count() + 1));
    curl_waitfd extra{};
    extra.fd = shutdown_fd;
    extra.events = CURL_WAIT_POLLIN;
    mc = curl_multi_poll(multi.get(), shutdown_fd >= 0 ? &extra : nullptr, shutdown_fd >= 0 ? 1u : 0u, timeout_ms,
                         nullptr);
    if (mc != CURLM_OK) {
      outcome.failure = HttpFailure::send;
      outcome.error = curl_multi_strerror(mc);
      break;
    }
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  curl_multi_remove_handle(multi.get(), e);
  if (outcome.failure != HttpFailure::none) return outcome;

  if (transfer.stopped_by_handler) {
    outcome.failure = HttpFailure::by_handler;
    return outcome;
  }
  if (result != CURLE_OK) {
    // A limit that ran out may be the install's own deadline, not the client's.
    if (stop.check() != Interruption::none) {
      outcome.failure = HttpFailure::interrupted;
      return outcome;
    }
    outcome.failure = transfer.head_done ? HttpFailure::body : HttpFailure::send;
    outcome.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
    return outcome;
  }
  if (!transfer.head_done) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (!transfer.deliver_head(status)) outcome.failure = HttpFailure::by_handler;
  }
  return outcome;
}

}  // namespace lumora::skills
