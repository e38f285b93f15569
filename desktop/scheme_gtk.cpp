// The app scheme: lumora://app/... answered from the embedded page.
#include <libsoup/soup.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/app_gtk.h"
#include "core/runtime/worker_pool.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

namespace {

void finish_request(WebKitURISchemeRequest* request, int status, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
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
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  finish_request(request, 404, "Not found", {{"Content-Type", "text/plain; charset=utf-8"}});
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_url(uri)) return finish_not_found(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = resolve_asset(app->embedded.web, normalize_request_path(raw_path ? raw_path : ""));
  if (!entry) return finish_not_found(request);
  // Decompressing the 10 MB PDF engine takes tens of milliseconds: not on
  // the main thread.
  g_object_ref(request);
  lumora::task_pool().spawn([request, entry] {
    Result<std::string> bytes = asset_bytes(*entry);
    post_to_main([request, entry, bytes = std::move(bytes)]() mutable {
      if (bytes.ok()) {
        finish_request(request, 200, std::move(bytes.value()), response_headers(entry->path));
      } else {
        finish_request(request, 500, bytes.error(), {{"Content-Type", "text/plain; charset=utf-8"}});
      }
      g_object_unref(request);
    });
  });
}

}  // namespace lumora::desktop::gtk
