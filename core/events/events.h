// What the core reports to the front end, and the two small interfaces through
// which the host plugs in: where events go, and who repairs a directory that
// cannot be created. Both are plain records of functions, shared by copy.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora {

namespace event {
struct CodexEvent { OrderedJson message; };
struct ProjectHistory { std::string project_id; std::optional<std::string> warning; };
struct ProjectReview { std::string project_id; };
struct SkillsInstallLog { std::string line; };
struct UvInstallOutput { std::string line; };
struct UvInstallComplete { bool success = false; };
}  // namespace event

using BackendEvent = std::variant<event::CodexEvent, event::ProjectHistory, event::ProjectReview,
                                  event::SkillsInstallLog, event::UvInstallOutput,
                                  event::UvInstallComplete>;

inline constexpr std::string_view kMissingProjectId = "Missing project ID";

std::string_view event_name(const BackendEvent& event);
OrderedJson event_payload(const BackendEvent& event);
// The two uv events reach the page only through a sink bound to a window.
bool event_needs_window(const BackendEvent& event);

struct EventSink {
  std::function<void(BackendEvent)> emit_fn;

  // Delivery errors are the sink's business; the caller learns nothing.
  void emit(BackendEvent event) const {
    if (emit_fn) emit_fn(std::move(event));
  }
  static EventSink discard() { return EventSink{}; }
};

struct DirectoryPreparer {
  std::function<Status(const std::filesystem::path& dir, const std::filesystem::path& root)> prepare_fn;

  Status prepare(const std::filesystem::path& dir, const std::filesystem::path& root) const;
};

}  // namespace lumora
