// The app scheme: lumora://app/... answered from the embedded page.
#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app_gtk.h"
#include "desktop/assets.h"
#include "core/runtime/worker_pool.h"
#include "desktop/file_route.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

namespace {

// Sends one answer and releases every object it creates, but not `request`: a caller that took a
// reference drops it afterwards. The body moves to the heap and the GBytes deletes it when its
// last user is done, so the bytes are not copied for the stream.
void finish_request(WebKitURISchemeRequest* request, int status, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  // Read before the move below takes the contents of body.
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer data) {
    delete static_cast<std::string*>(data);
  }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response keeps its content type apart from the headers, so it is set in both places. The
    // comparison is case-sensitive: callers must spell the name exactly this way.
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  finish_request(request, 404, "Not found", {{"Content-Type", "text/plain; charset=utf-8"}});
}

RouteResponse failed_asset(const std::string& error) {
  return {500, error, {{"Content-Type", "text/plain; charset=utf-8"}}};
}

RouteResponse whole_asset(const AssetEntry& entry) {
  Result<std::string> bytes = asset_bytes(entry);
  if (!bytes.ok()) return failed_asset(bytes.error());
  return {200, std::move(bytes.value()), response_headers(entry.path)};
}

// WebKit hands the page an answer in small pieces, each one a message its
// main thread handles, so the 10 MB PDF engine in one answer stopped the page
// for 150-450 ms. Its worker fetches it in parts; the page draws between them.
// The asset being fetched in parts stays decompressed until its last part.
std::mutex parted_mutex;
// One slot for one asset: the pointer says whose bytes parted_bytes holds, null when empty. Both
// change together under parted_mutex.
const AssetEntry* parted_entry = nullptr;
std::shared_ptr<const std::string> parted_bytes;

// Answers a range request from the slot, decompressing only when it holds another asset or none.
// The local shared_ptr keeps the bytes alive for this answer even if another worker replaces or
// clears the slot meanwhile.
RouteResponse asset_part(const AssetEntry& entry, const std::string& range) {
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard lock(parted_mutex);
    if (parted_entry == &entry) bytes = parted_bytes;
  }
  if (!bytes) {
    // Done outside the lock so that other workers need not wait for it. Two that miss together
    // both decompress, and the later one fills the slot.
    Result<std::string> decompressed = asset_bytes(entry);
    if (!decompressed.ok()) return failed_asset(decompressed.error());
    bytes = std::make_shared<const std::string>(std::move(decompressed.value()));
    std::lock_guard lock(parted_mutex);
    parted_entry = &entry;
    parted_bytes = bytes;
  }
  const RangeAnswer answer = requested_range(range, bytes->size());
  std::vector<std::pair<std::string, std::string>> headers = response_headers(entry.path);
  const std::string size = std::to_string(bytes->size());
  switch (answer.ask) {
    case RangeAsk::whole:
      return {200, *bytes, std::move(headers)};
    case RangeAsk::unsatisfiable:
      return {416, "", {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Range", "bytes */" + size}}};
    case RangeAsk::part:
      // `last` is inclusive: for 1000 bytes, the part ending at 999 empties the slot. The entry is
      // compared again because another worker may have stored a different asset since. A later
      // part of this asset decompresses it anew.
      if (answer.last + 1 == bytes->size()) {
        std::lock_guard lock(parted_mutex);
        if (parted_entry == &entry) {
          parted_entry = nullptr;
          parted_bytes.reset();
        }
      }
      headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(answer.first) + "-" + std::to_string(answer.last) + "/" + size);
      // Hence the + 1: first 0 and last 499 of 1000 bytes give `bytes 0-499/1000` and a body of
      // 500 bytes.
      return {206, bytes->substr(answer.first, answer.last - answer.first + 1), std::move(headers)};
  }
  return failed_asset("unknown range answer");
}

}  // namespace

// Chooses between a file route and an embedded asset, and answers 404 at once for a foreign URL or
// an unknown asset. The other answers are built on a worker and finished on the main thread
// through post_to_main.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_url(uri)) return finish_not_found(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  if (raw_path && is_file_route(raw_path)) {
    // Keeps the request alive after this callback returns; the posted work drops the reference
    // once the answer is sent.
    g_object_ref(request);
    lumora::task_pool().spawn([request, path = std::string(raw_path)] {
      RouteResponse response = serve_file_route(path, *app->scope);
      post_to_main([request, response = std::move(response)]() mutable {
        finish_request(request, response.status, std::move(response.body), response.headers);
        g_object_unref(request);
      });
    });
    return;
  }
  const AssetEntry* entry = resolve_asset(app->embedded.web, normalize_request_path(raw_path ? raw_path : ""));
  if (!entry) return finish_not_found(request);
  // The header is read and copied here, so the worker only carries the request along and makes no
  // WebKit call on it.
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
  std::optional<std::string> range = range_header ? std::optional<std::string>(range_header) : std::nullopt;
  // Decompressing the 10 MB PDF engine takes tens of milliseconds: not on
  // the main thread.
  g_object_ref(request);
  // `entry` is captured as a pointer, so the embedded table must outlive the tasks.
  lumora::task_pool().spawn([request, entry, range = std::move(range)] {
    RouteResponse response = range ? asset_part(*entry, *range) : whole_asset(*entry);
    post_to_main([request, response = std::move(response)]() mutable {
      finish_request(request, response.status, std::move(response.body), response.headers);
      g_object_unref(request);
    });
  });
}

}  // namespace lumora::desktop::gtk
