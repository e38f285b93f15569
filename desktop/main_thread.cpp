#include "desktop/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace lumora::desktop {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
  try {
    (*static_cast<Work*>(data))();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[desktop] main-thread task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[desktop] main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  // Default priority, not idle: replies and events must not wait behind
  // redraws and layout.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_work, new Work(std::move(work)), &free_work);
}

}  // namespace lumora::desktop
