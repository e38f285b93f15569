#include "core/sync/client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/sync/text.h"

namespace lumora::sync {

namespace {

constexpr long kConnectTimeoutMs = 15000;
constexpr int kMaxRedirects = 10;
constexpr long kBufferSize = 256 * 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Url {
  std::string scheme;
  std::string host;
  std::string port;
  std::string full;
};

std::optional<Url> parse_url(const std::string& text, const std::string& base = {}) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  if (!base.empty() && curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Url url;
  const auto part = [&](CURLUPart which, std::string& out, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK) return false;
    out = value;
    curl_free(value);
    return true;
  };
  if (!part(CURLUPART_SCHEME, url.scheme, 0) || !part(CURLUPART_HOST, url.host, 0) ||
      !part(CURLUPART_PORT, url.port, CURLU_DEFAULT_PORT) || !part(CURLUPART_URL, url.full, 0)) {
    return std::nullopt;
  }
  for (char& c : url.scheme) c = ascii_lower(c);
  return url;
}

bool allowed(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

struct Transfer {
  const CancelFlag* cancel = nullptr;
  const HttpRequest* request = nullptr;
  HttpExchange* exchange = nullptr;
  bool allow_redirect = false;
  bool headers_done = false;
  bool stopped = false;
  std::optional<std::string> redirect_to;
  // The last time a byte moved either way, for the stall limit.
  std::chrono::seconds stall_limit{60};
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  bool stalled = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HttpExchange& ex = *t->exchange;
  if (line.starts_with("HTTP/")) {
    // A new answer (after "100 Continue", say) starts over.
    ex.headers.list.clear();
    const auto space = line.find(' ');
    ex.status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return length;
  }
  if (line.empty()) {
    if (ex.status >= 100 && ex.status < 200) return length;
    t->headers_done = true;
    if (t->allow_redirect && ex.status >= 300 && ex.status < 400) {
      for (const HttpHeader& h : ex.headers.list) {
        if (same_ascii_name(h.name, "location")) {
          t->redirect_to = h.value;
          return 0;  // the body of a redirect is of no interest
        }
      }
    }
    if (t->request->on_response && !t->request->on_response(ex.status, ex.headers)) {
      t->stopped = true;
      return 0;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  ex.headers.list.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return length;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->redirect_to) return 0;
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, length))) {
      t->stopped = true;
      return 0;
    }
    return length;
  }
  t->exchange->body.append(data, length);
  return length;
}

// The body of one mime part, served from memory in slices.
struct PartSource {
  const MimePart* part = nullptr;
  std::size_t offset = 0;
  std::size_t next_slice = 0;  // where the next slice starts
};

size_t read_part(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<PartSource*>(user);
  const std::string_view data = source->part->data;
  if (source->offset >= data.size()) return 0;
  if (source->offset == source->next_slice) {
    const std::size_t end = std::min(data.size(), source->offset + source->part->slice_size);
    source->next_slice = end;
    if (source->part->on_slice) source->part->on_slice(end, data.size());
  }
  const std::size_t n = std::min({size * count, data.size() - source->offset, source->next_slice - source->offset});
  std::memcpy(buffer, data.data() + source->offset, n);
  source->offset += n;
  return n;
}

int seek_part(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<PartSource*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > source->part->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  source->offset = static_cast<std::size_t>(offset);
  source->next_slice = source->offset;
  return CURL_SEEKFUNC_OK;
}

// Called at least once a second, also while nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (is_cancelled(*t->cancel)) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (downloaded + uploaded != t->moved) {
    t->moved = downloaded + uploaded;
    t->last_moved = now;
  } else if (now - t->last_moved >= t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> HttpHeaders::visible(std::string_view name) const {
  for (const HttpHeader& h : list) {
    if (!same_ascii_name(h.name, name)) continue;
    for (unsigned char c : h.value) {
      if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
    }
    return h.value;
  }
  return std::nullopt;
}

ClientSettings client_settings_from_environment() {
  ClientSettings settings;
  if (const char* file = std::getenv(std::string(kCaFileSetting).c_str()); file && *file) settings.ca_file = file;
  return settings;
}

bool url_allowed(std::string_view text) {
  const std::optional<Url> url = parse_url(std::string(text));
  return url && allowed(*url);
}

struct HttpClient::State {
  ClientSettings settings;
  CancelFlag cancel;
  CURL* curl = nullptr;
  ~State() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const ClientSettings& settings, CancelFlag cancel) {
  global_init();
  auto state = std::make_unique<State>();
  state->settings = settings;
  state->cancel = std::move(cancel);
  state->curl = curl_easy_init();
  if (!state->curl) return SyncError::network(std::string(kClientFailed) + "the HTTP library could not start");
  return HttpClient(std::move(state));
}

HttpExchange HttpClient::send(const HttpRequest& request) {
  HttpExchange exchange;
  std::optional<Url> url = parse_url(request.url);
  if (!url) {
    exchange.error = "builder error: relative URL without a base";
    return exchange;
  }
  std::vector<HttpHeader> headers = request.headers;
  for (const HttpHeader& h : headers) {
    if (!header_value_ok(h.value) || !header_value_ok(h.name)) {
      exchange.error = std::string(kBadHeaderValue);
      return exchange;
    }
  }
  const bool get = request.method == "GET";
  for (int hop = 0;; ++hop) {
    if (!allowed(*url)) {
      exchange = HttpExchange{};
      exchange.outcome = HttpExchange::Outcome::refused;
      exchange.error = std::string(kPlainHttpRefused);
      return exchange;
    }
    if (is_cancelled(state_->cancel)) {
      exchange = HttpExchange{};
      exchange.outcome = HttpExchange::Outcome::cancelled;
      return exchange;
    }
    CURL* curl = state_->curl;
    curl_easy_reset(curl);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    exchange = HttpExchange{};
    Transfer transfer{&state_->cancel, &request, &exchange, get, false, false, std::nullopt};
    transfer.stall_limit = state_->settings.stall_limit;

    curl_slist* list = nullptr;
    for (const HttpHeader& h : headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    // No "Expect: 100-continue": the body goes out at once, as the service expects.
    if (!get) list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, &curl_slist_free_all);

    curl_easy_setopt(curl, CURLOPT_URL, url->full.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // Cancel, and a transfer that moves nothing for the stall limit, end it.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Through an HTTPS proxy the proxy's answer to CONNECT ends in a blank
    // line of its own; the header callback must see the server's alone.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (state_->settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, state_->settings.ca_file->c_str());
    // A proxy has no business with this computer's own services.
    if (is_loopback_host(url->host)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, &curl_mime_free);
    std::vector<PartSource> sources(request.parts.size());
    if (get) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
      mime.reset(curl_mime_init(curl));
      for (std::size_t i = 0; i < request.parts.size(); ++i) {
        const MimePart& part = request.parts[i];
        curl_mimepart* m = curl_mime_addpart(mime.get());
        curl_mime_name(m, part.name.c_str());
        if (part.on_slice || part.filename) {
          sources[i] = PartSource{&part, 0, 0};
          curl_mime_data_cb(m, static_cast<curl_off_t>(part.data.size()), &read_part, &seek_part, nullptr, &sources[i]);
        } else {
          curl_mime_data(m, part.data.data(), part.data.size());
        }
        if (part.filename) curl_mime_filename(m, part.filename->c_str());
        if (part.content_type) curl_mime_type(m, part.content_type->c_str());
      }
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (transfer.redirect_to) {
      if (hop + 1 >= kMaxRedirects) {
        exchange = HttpExchange{};
        exchange.error = "error following redirect: too many redirects";
        return exchange;
      }
      std::optional<Url> next = parse_url(*transfer.redirect_to, url->full);
      if (!next) {
        exchange = HttpExchange{};
        exchange.error = "error following redirect: invalid location";
        return exchange;
      }
      // The key goes only where it was sent first.
      if (next->scheme != url->scheme || next->host != url->host || next->port != url->port) {
        std::erase_if(headers, [](const HttpHeader& h) { return same_ascii_name(h.name, "authorization"); });
      }
      url = std::move(next);
      continue;
    }
    if (rc == CURLE_OK) {
      exchange.outcome = HttpExchange::Outcome::complete;
      return exchange;
    }
    exchange.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
      exchange.error = "no data moved for " + std::to_string(transfer.stall_limit.count()) + " seconds";
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && is_cancelled(state_->cancel)) {
      exchange.outcome = HttpExchange::Outcome::cancelled;
    } else if (transfer.stopped) {
      exchange.outcome = HttpExchange::Outcome::stopped;
    } else if (transfer.headers_done) {
      exchange.outcome = HttpExchange::Outcome::broken_off;
    } else {
      exchange.outcome = HttpExchange::Outcome::no_response;
    }
    return exchange;
  }
}

}  // namespace lumora::sync
