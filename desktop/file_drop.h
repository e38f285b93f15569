// Files dragged into a window from the desktop. The web view's native drag
// and drop is taken over for file drags: the page gets "drag-drop" events
// {type, paths, position} (enter, over, drop, leave) instead of page drop
// events, and the dropped files are granted to the page's file scope alone,
// so that it can read them to import them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "desktop/scope.h"

typedef struct _GtkWidget GtkWidget;

namespace lumora::desktop {

inline constexpr std::string_view kDragDropEvent = "drag-drop";

// {type, paths, position: {x, y}} with the position in physical pixels.
OrderedJson file_drag_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);

// Grants each path that is a regular file (its canonical path, exactly), for
// files dropped on a window or pasted from the clipboard, which the page then
// reads to import; answers the paths that were granted, in order. Folders and
// anything else are left out.
std::vector<std::string> grant_import_files(ScopeState& scope, const std::vector<std::string>& paths);

// Called on the GTK main thread: the type, the dropped local paths (for
// "enter" and "drop") and the position in physical pixels.
using FileDragHandler = std::function<void(const std::string& type, const std::vector<std::string>& paths, double x, double y)>;

// Takes over file drags on the web view (file_drop_gtk.cpp).
void install_file_drop(GtkWidget* view, FileDragHandler handler);

}  // namespace lumora::desktop
