// What the host does when one of its windows gains the input focus: after a
// suspend or a switch of workspace a web view can keep a stale picture until
// something makes it lay out and paint again, so the window is resized by one
// pixel and back, the page is made to lay itself out, and every page hears
// "window-focus-restored" (which the page treats like becoming visible).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace lumora::desktop {

inline constexpr std::string_view kFocusRestoredEvent = "window-focus-restored";
// Hides the body, reads a layout value (which forces the layout) and shows it again.
inline constexpr std::string_view kFocusRepaintScript =
    "document.body.style.display='none';document.body.offsetHeight;document.body.style.display='';";

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The window operations, given by the GTK host (and by tests). Each ignores
// its own failures; `read_size` answers nothing when the size is unknown.
struct FocusSteps {
  std::function<std::optional<WindowSize>()> read_size;
  std::function<void(WindowSize)> resize;
  // Back to the size read, once the first resize had its chance to reach the window.
  std::function<void(WindowSize)> resize_back;
  std::function<void(std::string_view script)> evaluate;
  std::function<void(std::string_view event)> emit_to_all;
};

// One pixel wider and back (skipped when the size cannot be read), the
// repaint script, then the event.
void restore_after_focus(const FocusSteps& steps);

}  // namespace lumora::desktop
