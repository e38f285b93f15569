#include "core/events/events.h"

#include <cerrno>
#include <cstring>

namespace lumora {
namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string_view event_name(const BackendEvent& event) {
  return std::visit(Overload{
                        [](const event::CodexEvent&) { return std::string_view("codex-event"); },
                        [](const event::ProjectHistory&) { return std::string_view("project-history"); },
                        [](const event::ProjectReview&) { return std::string_view("project-review"); },
                        [](const event::SkillsInstallLog&) { return std::string_view("skills-install-log"); },
                        [](const event::UvInstallOutput&) { return std::string_view("uv-install-output"); },
                        [](const event::UvInstallComplete&) { return std::string_view("uv-install-complete"); },
                    },
                    event);
}

OrderedJson event_payload(const BackendEvent& event) {
  return std::visit(Overload{
                        [](const event::CodexEvent& e) { return e.message; },
                        [](const event::ProjectHistory& e) {
                          Json payload;
                          payload["projectId"] = e.project_id;
                          payload["warning"] = e.warning ? Json(*e.warning) : Json(nullptr);
                          return OrderedJson(payload);
                        },
                        [](const event::ProjectReview& e) {
                          Json payload;
                          payload["projectId"] = e.project_id;
                          return OrderedJson(payload);
                        },
                        [](const event::SkillsInstallLog& e) { return OrderedJson(e.line); },
                        [](const event::UvInstallOutput& e) { return OrderedJson(e.line); },
                        [](const event::UvInstallComplete& e) { return OrderedJson(e.success); },
                    },
                    event);
}

bool event_needs_window(const BackendEvent& event) {
  return std::holds_alternative<event::UvInstallOutput>(event) ||
         std::holds_alternative<event::UvInstallComplete>(event);
}

Status DirectoryPreparer::prepare(const std::filesystem::path& dir, const std::filesystem::path& root) const {
  if (prepare_fn) return prepare_fn(dir, root);
  // Without a host there is nobody to repair the folder: report why it failed.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace lumora
