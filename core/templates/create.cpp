/*
 * Builds a project folder from a template snapshot so that the final name appears only once the
 * copy is complete. create_project validates its inputs, lets prepared_parent settle and create
 * the parent folder, then works relative to that folder's open descriptor: stage, copy, check
 * again, rename, register. Cleanup depends on how far it got: before the rename the staging folder
 * is abandoned, after it the tree is removed under its final name.
 */
#include "core/templates/create.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/base/crash_point.h"
#include "core/base/os_error.h"
#include "core/projects/beneath.h"
#include "core/templates/destination.h"
#include "core/templates/staging.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;

Error inside_library() { return fail(ErrorCode::invalid_argument, std::string(kInsideLibrary)); }

// fs::canonical resolves links and fails on a missing path, so this is called only on folders
// expected to exist.
Result<Segments> canonical_segments(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  return path_segments(canonical.native());
}

// The parent folder of the destination, checked and made: lexically and
// after resolving links it must lie outside the library.
Result<fs::path> prepared_parent(const BackendConfig& config, const Segments& destination) {
  const fs::path library = library_folder(config);
  LUMORA_ASSIGN_OR_RETURN(const Segments library_real, canonical_segments(library));
  // The textual test needs nothing on disk and also catches the library folder itself; the later
  // tests on resolved paths catch links leading into it.
  if (at_or_under(destination, path_segments(library.native()))) return inside_library();
  // The destination "/" has no segments, and `size() - 1` would wrap.
  if (destination.empty()) return fail(ErrorCode::invalid_argument, std::string(kInvalidDestination));

  const std::size_t parent_count = destination.size() - 1;
  std::optional<fs::path> existing;
  // Finds the deepest existing path, starting with the destination itself and ending at "/". For
  // /a/b/c with only /a present, counts 3 and 2 fail and 1 succeeds.
  for (std::size_t count = parent_count + 1; count-- > 0;) {
    struct stat st;
    const fs::path candidate = segments_path(destination, count);
    if (::stat(candidate.c_str(), &st) == 0) {
      existing = candidate;
      break;
    }
  }
  if (!existing) return fail(ErrorCode::invalid_argument, std::string(kInvalidDestinationParent));
  LUMORA_ASSIGN_OR_RETURN(const Segments existing_real, canonical_segments(*existing));
  // Must come before create_directories, or a link into the library would have folders made inside
  // it.
  if (at_or_under(existing_real, library_real)) return inside_library();

  const fs::path parent = segments_path(destination, parent_count);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  // Resolved again because the parent may now pass through folders or links that were not there at
  // the first check.
  LUMORA_ASSIGN_OR_RETURN(const Segments parent_real, canonical_segments(parent));
  if (at_or_under(parent_real, library_real)) return inside_library();
  return segments_path(parent_real, parent_real.size());
}

}  // namespace

void to_json(OrderedJson& json, const TemplateProject& created) {
  json = OrderedJson::object();
  json["project"] = created.project;
  json["mainFile"] = created.main_file;
}

Result<TemplateProject> create_project(const Backend& backend, std::string_view id, std::string_view revision,
                                       const fs::path& destination, const CopyOptions& copy) {
  // The snapshot and the destination's form are checked first, so a bad request fails before any
  // folder is made.
  LUMORA_ASSIGN_OR_RETURN(const Snapshot taken, checked_snapshot(backend.config(), id, revision));
  LUMORA_ASSIGN_OR_RETURN(const Segments segments, destination_segments(destination.native()));
  LUMORA_ASSIGN_OR_RETURN(const fs::path parent, prepared_parent(backend.config(), segments));

  // The canonical parent, opened refusing links: a link swapped in after the
  // checks above cannot lead the copy elsewhere.
  projects::Opened parent_fd = projects::open_root(parent);
  if (!parent_fd.ok()) return os_failure(parent_fd.error);
  remove_stale_staging(backend);
  const std::string& name = segments.back();
  struct stat st;
  // Success is turned into EEXIST, so only ENOENT lets the creation continue; other errors are
  // also reported as a conflict. Links are not followed, so a dangling link counts as present.
  const int found = ::fstatat(parent_fd.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : errno;
  if (found != ENOENT) return fail(ErrorCode::conflict, std::string(kDestinationExists) + os_error(found));

  LUMORA_ASSIGN_OR_RETURN(Staging staging, begin_staging(backend, parent_fd.fd.get(), parent));
  CopyOptions options = copy;
  options.durable = true;
  // Wraps the caller's hook instead of replacing it. `first` lives in the mutable lambda, and
  // std::exchange makes the crash point fire after the first file only.
  options.after_file = [&copy, first = true](std::string_view path) mutable {
    if (std::exchange(first, false)) crash_point(kCreationCrashPoints[0]);
    if (copy.after_file) copy.after_file(path);
  };
  Status copied = copy_snapshot(taken, staging.fd.get(), options);
  if (copied.ok()) {
    // A template that changed while it was copied (a file added) shows here.
    auto again = checked_snapshot(backend.config(), id, revision);
    // Storing the error in `copied` skips the rename and leads to the same cleanup as a failed
    // copy.
    if (!again.ok()) copied = std::move(again).take_error();
  }
  if (copied.ok()) copied = rename_into_place(staging, parent_fd.fd.get(), name);
  if (!copied.ok()) {
    abandon_staging(staging, parent_fd.fd.get());
    return std::move(copied).take_error();
  }
  crash_point(kCreationCrashPoints[1]);
  finish_staging(staging);

  auto project = projects::project_register(backend, destination);
  if (!project.ok()) {
    // The folder already has its final name here, so it is removed by that name through the open
    // parent, not as staging.
    projects::remove_tree_at(parent_fd.fd.get(), name);
    return std::move(project).take_error();
  }
  crash_point(kCreationCrashPoints[2]);
  return TemplateProject{std::move(project).value(), taken.info.main_file};
}

}  // namespace lumora::templates
