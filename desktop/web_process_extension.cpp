// The extension WebKit loads into each page process of our window.
#include <webkit2/webkit-web-extension.h>

#include <cstdlib>

#include "desktop/web_process.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  using namespace lumora::desktop;
  // JavaScriptCore has set its handler up by now: it starts before any
  // extension is loaded.
  if (!keep_errno_across(thread_suspend_signal(std::getenv(kSuspendSignalVariable)))) {
    g_warning("Lumora: the page process's thread suspension signal has no handler to wrap");
  }
  if (!report_fatal_signals()) g_warning("Lumora: the page process cannot report its fatal signals");
}
