#include "core/download/fetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/runtime/shutdown_signal.h"

namespace lumora::download {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

struct Transfer {
  CURL* curl = nullptr;
  const FetchHandlers* handlers = nullptr;
  const runtime::ShutdownSignal* shutdown = nullptr;
  ResponseHead head;
  bool head_given = false;
  // Headers of the response being read now: a redirect is known by its
  // status and a Location header, and curl follows it.
  bool saw_location = false;
  std::optional<Error> refusal;
  bool stopped_for_shutdown = false;
};

// The head goes to the caller when the final response's header block ends,
// so a status or a declared size can refuse the body before any byte of it.
Status give_head(Transfer& t) {
  if (t.head_given) return {};
  t.head_given = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.head.status = status;
  if (length >= 0) t.head.length = static_cast<std::uint64_t>(length);
  if (!t.handlers->on_head) return {};
  return t.handlers->on_head(t.head);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (starts_with_nocase(line, "http/")) {
    t.saw_location = false;
  } else if (starts_with_nocase(line, "location:")) {
    t.saw_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && t.saw_location;
    if (!interim && !redirect) {
      if (Status given = give_head(t); !given.ok()) {
        t.refusal = std::move(given).take_error();
        return 0;
      }
    }
  }
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (Status given = give_head(t); !given.ok()) {
    t.refusal = std::move(given).take_error();
    return 0;
  }
  if (t.handlers->on_chunk) {
    if (Status taken = t.handlers->on_chunk(std::string_view(data, bytes)); !taken.ok()) {
      t.refusal = std::move(taken).take_error();
      return 0;
    }
  }
  return bytes;
}

// Called at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.shutdown && t.shutdown->raised()) {
    t.stopped_for_shutdown = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

bool is_https(std::string_view url) { return starts_with_nocase(url, "https://"); }

Fetched fetch(const FetchOptions& options, const FetchHandlers& handlers) {
  Fetched out;
  if (!is_https(options.url)) {
    out.error = FetchError{Stage::request, std::string(kHttpsOnly)};
    return out;
  }
  if (options.shutdown && options.shutdown->raised()) {
    out.error = FetchError{Stage::shutdown, std::string(kStoppedAtShutdown)};
    return out;
  }
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    out.error = FetchError{Stage::request, "cannot start an HTTP transfer"};
    return out;
  }
  Transfer t;
  t.curl = curl.get();
  t.handlers = &handlers;
  t.shutdown = options.shutdown;
  char message[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, options.url.c_str());
  // HTTPS for the address and for every redirect: a mirror cannot hand the
  // transfer over to plain HTTP, where anyone on the way could change it.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  // Behind a proxy (https_proxy), its answer to CONNECT would otherwise reach
  // on_header first, and its blank line would hand over a head of status 0.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  std::string ca_file;
  if (options.ca_file) {
    ca_file = options.ca_file->string();
  } else if (const char* env = std::getenv("SSL_CERT_FILE"); env && *env) {
    ca_file = env;  // OpenSSL's own convention, which the system bundle setting would hide
  }
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());

  const CURLcode code = curl_easy_perform(c);
  out.head = t.head;
  if (t.refusal) {
    out.error = FetchError{Stage::refused, std::move(t.refusal->text)};
    return out;
  }
  if (t.stopped_for_shutdown) {
    out.error = FetchError{Stage::shutdown, std::string(kStoppedAtShutdown)};
    return out;
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    out.error = FetchError{t.head_given ? Stage::body : Stage::request, std::string(kRedirectNotHttps)};
    return out;
  }
  if (code != CURLE_OK) {
    std::string text = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
    out.error = FetchError{t.head_given ? Stage::body : Stage::request, std::move(text)};
    return out;
  }
  // A response without a body ends without a blank header line in some
  // protocols' eyes; it still has a head.
  if (Status given = give_head(t); !given.ok()) {
    out.head = t.head;
    out.error = FetchError{Stage::refused, std::move(given).take_error().text};
    return out;
  }
  out.head = t.head;
  return out;
}

}  // namespace lumora::download
