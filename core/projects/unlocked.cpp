#include "core/projects/unlocked.h"

#include <sys/stat.h>

#include "core/projects/registry.h"

namespace lumora::projects {

Status check_unlocked(const Backend& backend, std::string_view project_id) {
  auto data = data_dir(backend);
  if (!data.ok()) return std::move(data).take_error();
  // An id that could not be a file name has no review file; `get` refuses it.
  if (project_id.find('/') != std::string_view::npos || project_id.find('\0') != std::string_view::npos) return {};
  const auto review = *data / ("review-" + std::string(project_id) + ".json");
  struct stat st;
  if (::stat(review.c_str(), &st) == 0) return fail(std::string(kProjectLocked));
  return {};
}

}  // namespace lumora::projects
