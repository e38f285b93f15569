/*
 * Sends an HTTP request through a libcurl easy handle driven by a multi handle, one hop per
 * address. send owns the redirect loop and checks scheme, credentials and stop before each hop;
 * State::hop sets the options anew, pumps the transfer and sorts its end into a failure, a
 * redirect or a response. The callbacks share a Transfer on hop's stack, collect header blocks and
 * pass head and chunks to the request's handlers. Both handles stay in State across requests, so
 * one client must not run two sends at once.
 */
#include "core/download/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/download/url.h"

namespace lumora::download {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr long kBufferSize = 256 * 1024;
constexpr std::chrono::milliseconds kPollStep{50};

// The scheme counts too, so a move from https to http on the same host is another origin and loses
// the credentials. Hosts compare without regard to case.
bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && same_header_name(a.host, b.host) && a.port == b.port;
}

bool scheme_allowed(const UrlParts& url, Schemes schemes) {
  if (url.scheme == "https") return true;
  if (url.scheme != "http") return false;
  switch (schemes) {
    case Schemes::https: return false;
    case Schemes::https_or_loopback_http: return is_loopback_host(url.host);
    case Schemes::http_or_https: return true;
  }
  return false;
}

// A control character would end the header line and start another one.
bool header_text_ok(std::string_view text) {
  // The unsigned parameter matters: as signed chars, UTF-8 bytes from 0x80 up would be negative
  // and count as below 0x20. Tab is allowed.
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// The state of one hop, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResult* result = nullptr;
  bool follow = false;  // a GET: a redirect is followed here, not handed over
  long block_status = 0;             // of the header block being read
  std::vector<Header> block_headers;
  // Once set, the transfer has been ended on purpose, and hop reports this address instead of
  // libcurl's write error.
  std::optional<std::string> redirect_to;
  std::optional<std::string> handler_error;
  std::uint64_t received = 0;  // header and body bytes, for the stall limit
};

// Marks the head as given before the handler runs, so it is handed over once even if the handler
// refuses it. False means a refusal, kept in handler_error; the callbacks then return 0, which
// makes libcurl abort.
bool give_head(Transfer& t, long status) {
  HttpResult& r = *t.result;
  r.head_given = true;
  r.head.status = status;
  r.head.headers = std::move(t.block_headers);
  t.block_headers.clear();
  // libcurl reports -1 when the length is unknown, as with a chunked body; head.length then keeps
  // its default.
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    r.head.length = static_cast<std::uint64_t>(length);
  if (!t.request->on_head) return true;
  Status given = t.request->on_head(r.head);
  if (given.ok()) return true;
  t.handler_error = std::move(given).take_error().text;
  return false;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  t.received += bytes;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() >= 5 && same_header_name(line.substr(0, 5), "http/")) {
    // A new answer (after "100 Continue", say) starts over.
    const auto space = line.find(' ');
    // "HTTP/1.1 200 OK" has its first space at index 8, so the three characters from index 9 give
    // 200. The copy into a string supplies the ending null that strtol needs.
    t.block_status =
        space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    t.block_headers.clear();
    return bytes;
  }
  if (line.empty()) {
    // Once the head is given, a blank line ends the trailers of a chunked body. A 1xx block is
    // interim, and the real answer follows in a new block.
    if (t.result->head_given || (t.block_status >= 100 && t.block_status < 200)) return bytes;
    // 304 carries no new address to follow. A redirect without a Location header falls through and
    // is handed over as the response itself.
    if (t.follow && t.block_status >= 300 && t.block_status < 400 && t.block_status != 304) {
      for (const Header& h : t.block_headers) {
        if (same_header_name(h.name, "location")) {
          t.redirect_to = h.value;
          return 0;  // the body of a redirect is of no interest
        }
      }
    }
    return give_head(t, t.block_status) ? bytes : 0;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || t.result->head_given) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t.block_headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  t.received += bytes;
  if (t.redirect_to) return 0;
  // Should body bytes come before a header block was completed, the head still goes out first,
  // with the status libcurl parsed.
  if (!t.result->head_given) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!give_head(t, status)) return 0;
  }
  if (!t.request->on_chunk) return bytes;
  Status taken = t.request->on_chunk(std::string_view(data, bytes));
  if (taken.ok()) return bytes;
  t.handler_error = std::move(taken).take_error().text;
  return 0;
}

// The body of one form part, served from memory in slices.
struct PartSource {
  const FormPart* part = nullptr;
  std::size_t offset = 0;
  std::size_t next_slice = 0;  // where the next slice starts
};

// Copies no further than the end of the current slice, so on_slice is called just as a slice
// starts, with the offset where it ends. Ten bytes in slices of 4 report 4, 8 and 10 of 10; a
// 3-byte buffer takes the first slice as 3 bytes and then 1. Returning 0 tells libcurl that the
// part is complete.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* user) {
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

// libcurl rewinds this way when the body has to be sent again, for instance after a reused
// connection turns out to be closed. Moving next_slice along makes the next read open a slice at
// that offset, so progress is reported again from there.
int seek_part(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<PartSource*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > source->part->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  source->offset = static_cast<std::size_t>(offset);
  source->next_slice = source->offset;
  return CURL_SEEKFUNC_OK;
}

HttpResult refused(Refusal why, std::string_view text) {
  HttpResult r;
  r.failure = HttpFailure::refused;
  r.refusal = why;
  r.error = std::string(text);
  return r;
}

HttpResult failed(HttpFailure failure, std::string text) {
  HttpResult r;
  r.failure = failure;
  r.error = std::move(text);
  return r;
}

}  // namespace

// Folds ASCII letters alone and so does not depend on the locale. It also compares hosts and spots
// the start of a status line.
bool same_header_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string stalled_text(std::chrono::seconds limit) {
  return "no data moved for " + std::to_string(limit.count()) + " seconds";
}

bool url_allowed(std::string_view text, Schemes schemes) {
  const std::optional<UrlParts> url = parse_url(std::string(text));
  return url && scheme_allowed(*url, schemes);
}

// One hop's end: its result, or the address a redirect points to.
struct Hop {
  HttpResult result;
  std::optional<std::string> redirect_to;
};

struct HttpClient::State {
  HttpOptions options;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // holds the connections between requests

  ~State() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
  }

  bool stop_asked() const { return options.stop && options.stop(); }
  Hop hop(const HttpRequest& request, const UrlParts& url, const std::vector<RequestHeader>& headers,
          std::optional<SteadyClock::time_point> deadline);
};

HttpClient::HttpClient(HttpOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from client has no state and may only be assigned to or destroyed.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpOptions& HttpClient::options() const { return state_->options; }

HttpResult HttpClient::send(const HttpRequest& request) {
  const HttpOptions& options = state_->options;
  std::optional<UrlParts> url = parse_url(request.url);
  if (!url) return refused(Refusal::address, kBadAddress);
  std::vector<RequestHeader> headers = request.headers;
  for (const RequestHeader& h : headers) {
    if (!header_text_ok(h.name) || !header_text_ok(h.value)) return refused(Refusal::header_value, kBadHeaderValue);
  }
  std::optional<SteadyClock::time_point> deadline;
  // Fixed once, so all redirect hops draw on the same time budget.
  if (options.whole_limit) deadline = SteadyClock::now() + *options.whole_limit;
  // With redirect_limit 10 the loop sends up to 11 requests: the count is 10 during the eleventh,
  // and a redirect from that one fails. With 0 the first redirect is already an error.
  for (int redirects = 0;; ++redirects) {
    if (!scheme_allowed(*url, options.schemes)) {
      return refused(redirects == 0 ? Refusal::scheme : Refusal::redirect_scheme, "refusing the address " + url->full);
    }
    const bool credential =
        std::any_of(headers.begin(), headers.end(), [](const RequestHeader& h) { return h.credential; });
    if (credential && url->scheme == "http" && !is_loopback_host(url->host)) {
      return refused(Refusal::credential_in_clear, kCredentialInClear);
    }
    if (state_->stop_asked()) return failed(HttpFailure::stopped, "");
    Hop hop = state_->hop(request, *url, headers, deadline);
    if (!hop.redirect_to) return std::move(hop.result);
    if (redirects >= options.redirect_limit) return failed(HttpFailure::request, std::string(kTooManyRedirects));
    std::optional<UrlParts> next = parse_url(*hop.redirect_to, url->full);
    if (!next) return failed(HttpFailure::request, std::string(kBadRedirect));
    // Credentials go only where they were given.
    if (!same_origin(*next, *url)) std::erase_if(headers, [](const RequestHeader& h) { return h.credential; });
    // Stripped credentials stay off, even when a later redirect leads back to the first origin.
    url = std::move(next);
  }
}

Hop HttpClient::State::hop(const HttpRequest& request, const UrlParts& url, const std::vector<RequestHeader>& headers,
                           std::optional<SteadyClock::time_point> deadline) {
  Hop out;
  HttpResult& result = out.result;
  curl_global_once();
  if (!easy) easy = curl_easy_init();
  if (!multi) multi = curl_multi_init();
  if (!easy || !multi) {
    result.failure = HttpFailure::request;
    result.error = "cannot start an HTTP transfer";
    return out;
  }
  // Clears the options of the previous hop, among them pointers to that hop's locals, before the
  // handle is used again.
  curl_easy_reset(easy);
  const bool post = request.form.has_value();
  Transfer t;
  t.easy = easy;
  t.request = &request;
  t.result = &result;
  t.follow = !post;
  char message[CURL_ERROR_SIZE] = {0};

  curl_slist* list = nullptr;
  for (const RequestHeader& h : headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  // No "Expect: 100-continue": the body goes out at once.
  if (post) list = curl_slist_append(list, "Expect:");
  // libcurl keeps the list by pointer, so it must live until the handle is removed from multi.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, &curl_slist_free_all);

  // Always set: "" keeps libcurl from reading the proxy variables by its own rules.
  std::string proxy;
  const bool direct = options.loopback_direct && is_loopback_host(url.host);
  // Worked out per hop, since a redirect can lead to a host that needs another proxy or none.
  const ProxySettings proxies = options.proxies ? *options.proxies : proxy_settings_from_env(options.system_proxy);
  if (!direct) proxy = proxy_for(proxies, url.full);

  CURL* c = easy;
  curl_easy_setopt(c, CURLOPT_URL, url.full.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.schemes == Schemes::https ? "https" : "http,https");
  // libcurl must not follow redirects itself, or the scheme and credential checks in send would be
  // skipped.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    // libcurl reads 0 as no limit, so a deadline that has already passed becomes 1 ms and times
    // out at once.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (direct) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  else if (proxies.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, proxies.no_proxy->c_str());
  // Through a proxy's tunnel its answer to CONNECT ends in a blank line of
  // its own; taken for the server's head it gave a head of status 0.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_blob bundle{};
  // The PEM text wins over ca_file when both are given; with neither, libcurl's default
  // certificates apply. CURL_BLOB_NOCOPY makes libcurl read the text in place, which works because
  // options outlives the hop.
  if (options.trust.ca_pem) {
    bundle.data = const_cast<char*>(options.trust.ca_pem->data());
    bundle.len = options.trust.ca_pem->size();
    bundle.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &bundle);
  } else if (options.trust.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.trust.ca_file->c_str());
  }

  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, &curl_mime_free);
  // Sized once before addresses are taken: libcurl holds a pointer to each element, and a growing
  // vector would move them.
  std::vector<PartSource> sources(post ? request.form->size() : 0);
  if (post) {
    mime.reset(curl_mime_init(c));
    for (std::size_t i = 0; i < request.form->size(); ++i) {
      const FormPart& part = (*request.form)[i];
      curl_mimepart* m = curl_mime_addpart(mime.get());
      curl_mime_name(m, part.name.c_str());
      sources[i] = PartSource{&part, 0, 0};
      curl_mime_data_cb(m, static_cast<curl_off_t>(part.data.size()), &read_part, &seek_part, nullptr, &sources[i]);
      if (part.filename) curl_mime_filename(m, part.filename->c_str());
      if (part.content_type) curl_mime_type(m, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  }

  curl_multi_add_handle(multi, c);
  bool stopped = false;
  bool stalled = false;
  std::string multi_error;
  std::uint64_t moved = 0;
  SteadyClock::time_point last_moved = SteadyClock::now();
  for (int running = 1;;) {
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    if (!running) break;
    // Asked after the test for running, so a transfer that finished in this round counts as
    // finished and not as stopped.
    if (stop_asked()) {
      stopped = true;
      break;
    }
    curl_off_t sent = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
    const auto now = SteadyClock::now();
    // Bytes both ways are added up, so a long upload with no reply yet still counts as movement.
    // The clock starts with the hop, so time spent connecting counts against the stall limit as
    // well.
    if (t.received + static_cast<std::uint64_t>(sent) != moved) {
      moved = t.received + static_cast<std::uint64_t>(sent);
      last_moved = now;
    } else if (options.stall_limit && now - last_moved >= *options.stall_limit) {
      stalled = true;
      break;
    }
    curl_waitfd wake{};
    wake.fd = options.stop_fd;
    wake.events = CURL_WAIT_POLLIN;
    const bool has_fd = options.stop_fd >= 0;
    mc = curl_multi_poll(multi, has_fd ? &wake : nullptr, has_fd ? 1u : 0u, static_cast<int>(kPollStep.count()),
                         nullptr);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  CURLcode code = CURLE_OK;
  int queued = 0;
  // Must be read before the handle is removed, which discards its messages. After a stop or a
  // stall the transfer has no message, and code stays CURLE_OK.
  while (CURLMsg* done = curl_multi_info_read(multi, &queued)) {
    if (done->msg == CURLMSG_DONE) code = done->data.result;
  }
  curl_multi_remove_handle(multi, c);

  const HttpFailure broken = result.head_given ? HttpFailure::body : HttpFailure::request;
  // The order matters: a handler's refusal and a followed redirect both return 0 from a callback,
  // which libcurl reports as a write error, so both are recognised before code is looked at.
  if (t.handler_error) {
    result.failure = HttpFailure::handler;
    result.error = std::move(*t.handler_error);
  } else if (stopped) {
    result.failure = HttpFailure::stopped;
  } else if (stalled) {
    result.failure = broken;
    result.stalled = true;
    result.error = stalled_text(*options.stall_limit);
  } else if (!multi_error.empty()) {
    result.failure = broken;
    result.error = std::move(multi_error);
  } else if (t.redirect_to) {
    out.redirect_to = std::move(t.redirect_to);
  } else if (code != CURLE_OK) {
    // A failure while the stop was asked (a limit that is the caller's own deadline) is the stop's.
    result.failure = stop_asked() ? HttpFailure::stopped : broken;
    if (result.failure != HttpFailure::stopped) result.error = message[0] ? message : curl_easy_strerror(code);
  } else if (!result.head_given) {
    // An answer without a blank line ending its head still has one.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (!give_head(t, status)) {
      result.failure = HttpFailure::handler;
      result.error = std::move(*t.handler_error);
    }
  }
  return out;
}

}  // namespace lumora::download
