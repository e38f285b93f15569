/*
 * Derives a project's review and intent file paths from its id and answers whether the project is
 * held. Both paths come from one helper, which checks the id before it becomes part of a file
 * name. The two holder checks test the id first and give false for one that is not canonical,
 * while the path functions and `assert_unlocked` return the id check's error.
 */
#include "core/proposals/lock.h"

#include "core/base/files.h"
#include "core/projects/registry.h"
#include "core/projects/unlocked.h"
#include "core/proposals/ids.h"
#include "core/proposals/store.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

Result<fs::path> data_file(const Backend& backend, std::string_view project_id, std::string_view prefix) {
  LUMORA_TRY(check_project_id(project_id));
  auto data = projects::data_dir(backend);
  if (!data.ok()) return data;
  return *data / (std::string(prefix) + std::string(project_id) + ".json");
}

}  // namespace

Result<fs::path> review_path(const Backend& backend, std::string_view project_id) {
  return data_file(backend, project_id, "review-");
}

Result<fs::path> intent_path(const Backend& backend, std::string_view project_id) {
  return data_file(backend, project_id, "history-accept-");
}

Status assert_unlocked(const Backend& backend, std::string_view project_id) {
  LUMORA_TRY(check_project_id(project_id));
  return projects::check_unlocked(backend, project_id);
}

Result<bool> legacy_review_holds(const Backend& backend, std::string_view project_id) {
  if (!canonical_uuid(project_id)) return false;
  LUMORA_ASSIGN_OR_RETURN(auto review, review_path(backend, project_id));
  // Existence alone is the hold: the file is not read, so a damaged review locks the project too.
  return entry_exists(review);
}

Result<bool> proposals_hold(const Backend& backend, std::string_view project_id) {
  if (!canonical_uuid(project_id)) return false;
  return locked(backend, project_id);
}

}  // namespace lumora::proposals
