/*
 * Ties a thread to its proposal and tests the paths an agent names against that proposal's
 * workspace. running_proposal goes from thread to session to the proposals of the session's
 * project. For file changes, changed_paths first pulls the paths out of the agent's item, then
 * describe_changes runs them through inside_workspace, which compares path components before
 * handing the remainder to the project path rules. Nothing is kept between calls.
 */
#include "core/agent/workspace.h"

#include <algorithm>

#include "core/agent/sessions.h"
#include "core/projects/paths.h"

namespace lumora::agent {

namespace fs = std::filesystem;

Result<std::optional<proposals::Proposal>> running_proposal(const Backend& backend, std::string_view thread_id) {
  LUMORA_ASSIGN_OR_RETURN(auto list, sessions(backend));
  const auto session =
      std::find_if(list.begin(), list.end(), [&](const Session& candidate) { return candidate.id == thread_id; });
  if (session == list.end()) return std::optional<proposals::Proposal>();
  LUMORA_ASSIGN_OR_RETURN(auto of_project, proposals::all(backend, session->project_id));
  // A thread may have finished proposals too, so a matching thread ID alone is not enough; the
  // state must match as well. Moving the proposal out is fine because the local list is dropped on
  // return.
  for (proposals::Proposal& proposal : of_project) {
    if (proposal.thread_id != session->id) continue;
    if (proposal.state != proposals::state::running && proposal.state != proposals::state::repairing) continue;
    return std::optional<proposals::Proposal>(std::move(proposal));
  }
  return std::optional<proposals::Proposal>();
}

Result<std::string> inside_workspace(const OrderedJson& value, const fs::path& workspace) {
  if (!value.is_string()) return fail(std::string(kInvalidPermissionPath));
  const fs::path path(value.get<std::string>());
  if (!path.is_absolute()) return fail(std::string(kOutsideWorkspace));
  std::vector<std::string> rest;
  for (const fs::path& part : path.relative_path())
    if (!part.empty() && part != ".") rest.push_back(part.string());
  std::vector<std::string> base;
  for (const fs::path& part : workspace.relative_path())
    if (!part.empty() && part != ".") base.push_back(part.string());
  // The size test must come first, since std::equal reads base.size() elements from rest. With
  // workspace /w/a, /w/a/x/y leaves "x/y", while /w/ab/x fails because "ab" differs from "a".
  if (rest.size() < base.size() || !std::equal(base.begin(), base.end(), rest.begin()))
    return fail(std::string(kOutsideWorkspace));
  std::string relative;
  for (std::size_t i = base.size(); i < rest.size(); ++i) {
    if (!relative.empty()) relative.push_back('/');
    relative += rest[i];
  }
  if (relative.empty()) return relative;
  // The prefix test does not interpret "..", so /w/a/../b passes it with "../b" left over; resolve
  // is what turns that down, along with symbolic links.
  LUMORA_TRY(projects::resolve(workspace, relative));
  return relative;
}

std::vector<std::string> changed_paths(const OrderedJson& item) {
  std::vector<std::string> paths;
  // Skips values that are not text and paths already listed, so the result keeps first-seen order
  // without duplicates.
  const auto add = [&](const OrderedJson& value) {
    if (value.is_string() && std::find(paths.begin(), paths.end(), value.get<std::string>()) == paths.end())
      paths.push_back(value.get<std::string>());
  };
  auto changes = item.is_object() ? item.find("changes") : item.end();
  if (!item.is_object() || changes == item.end() || !changes->is_array()) return paths;
  for (const OrderedJson& change : *changes) {
    if (!change.is_object()) continue;
    if (auto path = change.find("path"); path != change.end()) add(*path);
    if (auto kind = change.find("kind"); kind != change.end() && kind->is_object())
      if (auto moved = kind->find("move_path"); moved != kind->end()) add(*moved);
  }
  return paths;
}

OrderedJson describe_changes(const std::vector<std::string>& paths, const std::optional<fs::path>& workspace) {
  OrderedJson files = OrderedJson::array();
  bool outside = false;
  for (const std::string& path : paths) {
    OrderedJson file = OrderedJson::object();
    file["display"] = path;
    file["outside"] = false;
    file["path"] = path;
    if (workspace) {
      const fs::path named(path);
      // Relative names are joined to the workspace first, because inside_workspace rejects them
      // outright. Any failure counts as outside, including a parent component or a symbolic link.
      auto relative = inside_workspace(OrderedJson((named.is_absolute() ? named : *workspace / named).native()), *workspace);
      if (relative.ok()) {
        file["display"] = relative->empty() ? std::string(".") : *relative;
      } else {
        file["outside"] = true;
        outside = true;
      }
    }
    files.push_back(std::move(file));
  }
  OrderedJson description = OrderedJson::object();
  description["files"] = std::move(files);
  description["refusal"] = outside          ? OrderedJson(std::string(kRefusedOutside))
                           : paths.empty() ? OrderedJson(std::string(kRefusedUnknown))
                                           : OrderedJson(nullptr);
  return description;
}

}  // namespace lumora::agent
