// Every event the subsystems send the page: the page and the host listen by
// these names, and only a sink bound to a window delivers those that need one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/history/events.h"
#include "core/proposals/events.h"
#include "core/skills/events.h"
#include "core/uv/events.h"

namespace lumora {
namespace {

TEST(SubsystemEvents, EachHasItsNamePayloadAndWindowFlag) {
  struct Case {
    BackendEvent event;
    std::string name;
    std::string payload;
    bool needs_window;
  };
  const Case cases[] = {
      {proposals::codex_event(OrderedJson{{"z", 1}, {"a", 2}}), "codex-event", R"({"z":1,"a":2})", false},
      {history::project_history_event("p", std::nullopt), "project-history", R"({"projectId":"p","warning":null})",
       false},
      {history::project_history_event("p", "w"), "project-history", R"({"projectId":"p","warning":"w"})", false},
      {proposals::project_review_event("p"), "project-review", R"({"projectId":"p"})", false},
      {skills::install_log_event("line"), "skills-install-log", R"("line")", false},
      {uv::install_output_event("out"), "uv-install-output", R"("out")", true},
      {uv::install_complete_event(true), "uv-install-complete", "true", true},
      {uv::install_complete_event(false), "uv-install-complete", "false", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name, c.name);
    EXPECT_EQ(c.event.payload.dump(), c.payload) << c.name;
    EXPECT_EQ(c.event.needs_window, c.needs_window) << c.name;
  }
}

}  // namespace
}  // namespace lumora
