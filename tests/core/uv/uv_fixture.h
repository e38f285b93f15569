// A backend whose window sink records the uv events, our fake uv on hand,
// and a PATH without any uv of the machine's.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/dispatch/dispatch.h"
#include "core/uv/events.h"
#include "tests/support/sandbox.h"

namespace lumora::uv::testing {

inline std::filesystem::path source_dir() { return LUMORA_SOURCE_DIR; }
inline std::filesystem::path fake_uv() { return source_dir() / "tests/fakes/uv/fake_uv.sh"; }

struct UvFixture {
  lumora::testing::TestBackend t;
  std::shared_ptr<lumora::testing::EventLog> window = std::make_shared<lumora::testing::EventLog>();

  UvFixture() { ::setenv("PATH", "/usr/bin:/bin", 1); }

  dispatch::Answer call(const std::string& command, Json args = Json::object()) {
    dispatch::Caller caller;
    caller.window_events = window->sink();
    return dispatch::invoke(t.table, t.backend, command, std::move(args), caller);
  }

  // The lines of "uv-install-output", and the flag of "uv-install-complete"
  // once it came (waiting up to a minute for it).
  struct Outcome {
    std::vector<std::string> lines;
    std::optional<bool> complete;
  };
  Outcome outcome(std::chrono::seconds wait = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      Outcome out;
      for (const BackendEvent& event : window->snapshot()) {
        if (event.name == kInstallOutputEvent.name) out.lines.push_back(event.payload.get<std::string>());
        if (event.name == kInstallCompleteEvent.name) out.complete = event.payload.get<bool>();
      }
      if (out.complete || std::chrono::steady_clock::now() > until) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

}  // namespace lumora::uv::testing
