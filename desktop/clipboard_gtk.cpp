// Clipboard: asked from a worker, read on the main thread, waited for a while.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app_gtk.h"
#include "desktop/integration.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

namespace {

struct ClipboardRead {
  std::promise<std::vector<std::string>> done;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  std::vector<std::string> lines;
  if (text) {
    gchar** split = g_strsplit(text, "\n", -1);
    for (gchar** line = split; *line; ++line) lines.emplace_back(*line);
    g_strfreev(split);
  }
  read->done.set_value(std::move(lines));
}

void on_clipboard_uris(GtkClipboard* clipboard, gchar** uris, gpointer data) {
  if (!uris || !*uris) {
    // File managers that offer no URI list still put the file: URIs in text.
    gtk_clipboard_request_text(clipboard, &on_clipboard_text, data);
    return;
  }
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  std::vector<std::string> list;
  for (gchar** uri = uris; *uri; ++uri) list.emplace_back(*uri);
  read->done.set_value(std::move(list));
}

}  // namespace

Result<std::vector<std::string>> clipboard_uris() {
  auto* read = new ClipboardRead;
  std::future<std::vector<std::string>> future = read->done.get_future();
  post_to_main([read] {
    gtk_clipboard_request_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &on_clipboard_uris, read);
  });
  if (future.wait_for(kClipboardWait) != std::future_status::ready) return fail(std::string(kClipboardTimeout));
  return future.get();
}

// Main thread. Marked storable, so begin_quit can hand it to a clipboard manager.
Status write_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail(std::string("no clipboard on this display"));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace lumora::desktop::gtk
