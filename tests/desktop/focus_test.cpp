// What a window does when it gains the focus, step by step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/focus.h"

namespace lumora::desktop {
namespace {

// Stands in for a window: size is what the code under test reads, and steps collects what it does
// in call order. The closures hold a pointer to the recorder, so it must outlive the steps it
// hands out.
struct Recorder {
  std::optional<WindowSize> size;
  std::vector<std::string> steps;

  FocusSteps steps_for() {
    // Formats a size as in "resize 1401x900"; the closures copy this lambda because it is gone
    // once the function returns.
    auto text = [](const char* name, WindowSize s) {
      return std::string(name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height);
    };
    return FocusSteps{
        .read_size = [this] { return size; },
        .resize = [this, text](WindowSize s) { steps.push_back(text("resize", s)); },
        .resize_back = [this, text](WindowSize s) { steps.push_back(text("back", s)); },
        .evaluate = [this](std::string_view script) { steps.push_back("evaluate " + std::string(script)); },
        .emit_to_all = [this](std::string_view event) { steps.push_back("emit " + std::string(event)); },
    };
  }
};

TEST(FocusRestore, OnePixelWiderAndBackThenTheRepaintThenOneEvent) {
  Recorder window{WindowSize{1400, 900}, {}};
  // From 1400 the first resize asks for 1401 and the second for the size read at the start.
  // Reading offsetHeight in the script forces a layout while the body is hidden; without it the
  // two style changes could collapse into none.
  restore_after_focus(window.steps_for());
  EXPECT_EQ(window.steps, (std::vector<std::string>{
                              "resize 1401x900",
                              "back 1400x900",
                              "evaluate document.body.style.display='none';document.body.offsetHeight;"
                              "document.body.style.display='';",
                              "emit window-focus-restored",
                          }));
  EXPECT_EQ(kFocusRepaintScript.size(), 93u);
}

TEST(FocusRestore, AnUnknownSizeSkipsBothResizes) {
  // With no size read there is nothing to add a pixel to or return to, but the repaint and the
  // event must still happen.
  Recorder window{std::nullopt, {}};
  restore_after_focus(window.steps_for());
  EXPECT_EQ(window.steps, (std::vector<std::string>{"evaluate " + std::string(kFocusRepaintScript),
                                                    "emit window-focus-restored"}));
}

}  // namespace
}  // namespace lumora::desktop
