/*
 * Carries the outcome of a legacy review into the document history. A set of kept paths becomes a
 * patch whose operation id is derived from the review and those paths, and an intent file on disk
 * can carry the same data until the history has recorded or queued it. settle_implicit_history
 * filters that file by kind and hands over to finish_acceptance_intent, which records the patch
 * through record_acceptance. A failed recording becomes a warning and an event there, not an error
 * for the caller.
 */
#include "core/proposals/history_steps.h"

#include <cerrno>
#include <cstdio>

#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/history/acceptance.h"
#include "core/history/restore.h"
#include "core/history/setup.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/application.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"

namespace lumora::proposals {
namespace {

history::Location location_of(const Backend& backend, const projects::Project& project) {
  return history::Location{project.root, backend.config().home_dir};
}

}  // namespace

// A failed lookup and a missing or non-numeric count all read as nothing queued, so a caller that
// depends on this keeps its intent file when in doubt.
bool has_pending(const Backend& backend, std::string_view project_id) {
  auto project = projects::get(backend, project_id);
  if (!project.ok()) return false;
  auto status = history::status(location_of(backend, *project));
  if (!status.ok()) return false;
  auto pending = status->find("pending");
  return pending != status->end() && pending->is_number() && pending->get<double>() > 0;
}

void history_result(const Backend& backend, std::string_view project_id, const Status& outcome) {
  std::optional<std::string> warning;
  if (!outcome.ok()) {
    warning = outcome.error();
    if (auto project = projects::get(backend, project_id); project.ok())
      history::warn(location_of(backend, *project), outcome.error());
  }
  emit_history(backend, project_id, warning);
}

Result<FileMap> history_baseline(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  auto captured = history::capture(location_of(backend, project));
  FileMap files;
  if (captured.ok()) {
    files = std::move(*captured);
  } else {
    // The plain snapshot stands in when the history capture fails; an error comes back only if
    // both fail.
    LUMORA_ASSIGN_OR_RETURN(auto plain, projects::snapshot(project.root));
    files = std::move(plain);
  }
  LUMORA_ASSIGN_OR_RETURN(auto path, review_path(backend, project_id));
  if (!entry_exists(path)) return files;
  LUMORA_ASSIGN_OR_RETURN(auto review, load_inner(path, false));
  // A nested earlier review takes precedence: the files go back to its before side, and the outer
  // review's sides are not consulted.
  const Review& pending = review.previous ? *review.previous : review;
  // Every path the review names shows its content from before the agent.
  for (const FileMap* side : {&pending.before, &pending.after}) {
    for (const auto& [name, bytes] : *side) {
      // With before {a: 1} and after {a: 2, b: 3}, a is set back to 1 and b is erased, whatever
      // the disk holds for them now.
      auto before = pending.before.find(name);
      if (before != pending.before.end())
        files[name] = before->second;
      else
        files.erase(name);
    }
  }
  return files;
}

Status history_before_turn(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto document, projects::isolated_snapshot(project.root));
  return history::initialize(location_of(backend, project), std::move(document));
}

Status settle_implicit_history(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto path, intent_path(backend, project_id));
  int code = 0;
  auto text = read_whole_file(path, &code);
  // A missing file means there is nothing to settle. Other read errors are passed on, because an
  // intent may still be there.
  if (!text.ok()) return code == ENOENT ? Status{} : Status(std::move(text).take_error());
  LUMORA_ASSIGN_OR_RETURN(auto intent, parse_acceptance_intent(*text));
  // An explicit intent is the start-up recovery's to replay.
  if (!intent.implicit) return {};
  return finish_acceptance_intent(backend, project_id);
}

Status record_acceptance(const Backend& backend, std::string_view project_id, const Review& review,
                         const std::vector<std::string>& paths) {
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  history::Patch patch;
  // A path absent from the after side goes in as nullopt, the mark of a deletion, which keeps it
  // distinct from a file that is now empty.
  for (const std::string& path : paths) {
    auto after = review.after.find(path);
    patch.emplace(path, after == review.after.end() ? std::nullopt : std::optional<std::string>(after->second));
  }
  auto recorded = history::accept_with_subject(location_of(backend, project), acceptance_id(review, paths),
                                               std::move(patch), review.history_prompts, std::nullopt);
  if (!recorded.ok()) return std::move(recorded).take_error();
  return {};
}

Status finish_acceptance_intent(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto path, intent_path(backend, project_id));
  int code = 0;
  auto text = read_whole_file(path, &code);
  if (!text.ok()) return code == ENOENT ? Status{} : Status(std::move(text).take_error());
  LUMORA_ASSIGN_OR_RETURN(auto intent, parse_acceptance_intent(*text));
  Status outcome = record_acceptance(backend, project_id, intent.review, intent.paths);
  // Asked after the recording attempt, so that an operation queued by that attempt counts as
  // settled too.
  const bool settled = outcome.ok() || has_pending(backend, project_id);
  history_result(backend, project_id, outcome);
  if (settled && ::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

}  // namespace lumora::proposals
