/*
 * The window work is done through callbacks, so only the order of the steps is fixed here.
 */
#include "desktop/focus.h"

namespace lumora::desktop {

void restore_after_focus(const FocusSteps& steps) {
  if (std::optional<WindowSize> size = steps.read_size()) {
    steps.resize(WindowSize{size->width + 1, size->height});
    steps.resize_back(*size);
  }
  steps.evaluate(kFocusRepaintScript);
  steps.emit_to_all(kFocusRestoredEvent);
}

}  // namespace lumora::desktop
