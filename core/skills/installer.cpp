/*
 * Installs the downloaded skills in three nested layers. The outermost holds the install lock, the
 * next sets the time limit and words an interruption, and the innermost runs the steps: prepare
 * the target, download into a temporary workspace, then stage and swap under the `folders` lock.
 * That lock is taken only after the download, so an import or a delete need not wait for the
 * network. One `Stop` passes through the inner layers, and what it has seen decides which message
 * a failed install ends with.
 */
#include "core/skills/installer.h"

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/skills/install_log.h"
#include "core/skills/replace.h"
#include "core/skills/skill_folders.h"
#include "core/skills/state.h"
#include "core/skills/transient_names.h"
#include "core/skills/unpack.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

// This text marks an interruption; `install_skills_with_timeout` replaces it with the timeout or
// shutdown message.
Error interrupted() { return fail(std::string(kInterrupted)); }

// Puts one unpacked skill folder into the staging folder. Both live on one
// file system as a rule (the temporary folder and the home), and then the
// folder moves instead of being written a second time; otherwise it is
// copied. The unpacked tree holds folders and regular files only, as the
// extraction writes nothing else; anything else met in a moved tree is
// dropped, as the copy would pass it over.
Status stage_skill(const fs::path& dir, const fs::path& to) {
  // Any failed rename falls back to the copy, not just one across file systems.
  if (::rename(dir.c_str(), to.c_str()) != 0) return copy_dir_recursive(dir, to, CopyRules{});
  // Strays are gathered first and removed after the walk, so the tree doesn't change under the
  // iterator.
  std::vector<fs::path> strays;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
    // `symlink_status` judges a link as a link; following it would let a link to a regular file
    // pass as one.
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    if (type != fs::file_type::directory && type != fs::file_type::regular) strays.push_back(it->path());
  }
  if (ec) return fail("Failed to read dir " + path_text_lossy(to) + ": " + ec.message());
  for (const fs::path& stray : strays) fs::remove(stray, ec);
  return {};
}

}  // namespace

void to_json(OrderedJson& out, const InstallResult& result) {
  out = OrderedJson::object();
  out["success"] = result.success;
  out["skills_installed"] = result.skills_installed;
  out["target_dir"] = result.target_dir;
  out["message"] = result.message;
}

TempCleanup::~TempCleanup() {
  std::error_code ec;
  fs::remove_all(workspace_, ec);
}

Status ensure_target_writable(const OperationContext& ctx, const fs::path& target) {
  return ctx.backend.prepare_directory(target, ctx.backend.config().home_dir / ".agents");
}

// Expects the caller to hold the `folders` lock. Until `install_staged` runs, the skills already
// in `target` are untouched, so a failure while staging costs only the staging folder.
Result<std::size_t> copy_skills(const fs::path& repo, const fs::path& target, const std::function<void()>& staged) {
  const auto source = find_skills_source(repo);
  if (!source) return fail("skills directory not found in downloaded repo at " + path_text_lossy(repo));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail("Failed to create target dir: " + ec.message());
  const std::vector<fs::path> dirs = sorted_skill_dirs(*source);
  // An empty repository fails here, before a staging folder exists that would need removing.
  if (dirs.empty()) return fail("No skills found in downloaded repository");

  const fs::path staging = staging_path(target, new_transient_id());
  fs::create_directories(staging, ec);
  if (ec) return fail("Failed to create staging dir: " + ec.message());
  std::vector<std::string> names;
  for (const fs::path& dir : dirs) {
    std::string name = dir.filename().native();
    // A name that isn't valid UTF-8 is passed over without an error and doesn't reach the swap.
    if (!is_valid_utf8(name)) continue;
    // One folder per name: a second one would merge into the first's copy.
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (auto copied = stage_skill(dir, staging / name); !copied.ok()) {
      fs::remove_all(staging, ec);
      return fail(copied.error());
    }
    names.push_back(std::move(name));
  }
  // Must come after the loop: the callback may delete `repo`, which still holds the folders not
  // yet staged.
  if (staged) staged();
  return install_staged(staging, names, target);
}

Result<InstallResult> install_skills_to(const OperationContext& ctx, const fs::path& target, const Stop& stop,
                                        const DownloadOptions& options) {
  const std::string target_text = path_text_lossy(target);
  emit_log(ctx, "Target directory: " + target_text);
  emit_log(ctx, "Checking directory permissions...");
  if (auto writable = ensure_target_writable(ctx, target); !writable.ok()) {
    emit_log(ctx, "Permission error: " + writable.error());
    return fail(writable.error());
  }
  emit_log(ctx, "Directory permissions OK");
  auto workspace = create_download_workspace(ctx.backend.config().temp_dir);
  if (!workspace.ok()) {
    emit_log(ctx, workspace.error());
    return fail(workspace.error());
  }
  // Set up as soon as the workspace exists, so the early returns for an interruption delete it
  // too.
  TempCleanup cleanup(*workspace);
  emit_log(ctx, "Downloading skills...");

  // Starts as a failure that both branches below overwrite. The result is kept rather than
  // returned at once so that the logged cleanup at the end runs after success and failure alike.
  Result<InstallResult> outcome = fail(std::string());
  if (auto downloaded = download_tarball(ctx, *workspace, stop, options); !downloaded.ok()) {
    // An interrupted download returns without a log line, as the caller words it.
    if (stop.seen() != Interruption::none) return interrupted();
    emit_log(ctx, "Download failed: " + downloaded.error());
    outcome = fail(downloaded.error());
  } else {
    emit_log(ctx, "Download complete");
    emit_log(ctx, "Copying skills...");
    auto& folders = ctx.backend.state<SkillsState>().folders;
    if (!folders.lock_or_shutdown(ctx.backend.shutdown_signal())) {
      // The wait ended because of the shutdown, not through `stop`. Polling it here lets the
      // caller's `seen()` report the reason.
      stop.check();
      return interrupted();
    }
    // The lock is already held; `adopt_lock` only takes over its release, where a plain
    // constructor would lock a second time.
    std::unique_lock lock(folders, std::adopt_lock);
    // Runs under the lock and before this install creates its own staging folder.
    recover_skills_folder(target);
    // The unpacked repository goes before the staged copies are flushed: its
    // files then never reach the disk, and deleting them later costs nothing.
    auto copied = copy_skills(*workspace / "repo", target, [&] { reset_download_workspace(*workspace); });
    // Released before the logging and the cleanup, so other changes to the folder don't wait for
    // them.
    lock.unlock();
    if (!copied.ok()) {
      emit_log(ctx, "Copy failed: " + copied.error());
      outcome = fail(copied.error());
    } else {
      emit_log(ctx, "Copied " + std::to_string(*copied) + " skills");
      InstallResult result;
      result.skills_installed = *copied;
      result.target_dir = target_text;
      result.message = "Successfully installed " + std::to_string(*copied) + " skills to " + target_text;
      outcome = std::move(result);
    }
  }

  std::error_code ec;
  // Deletes the workspace here, ahead of `TempCleanup`, so that the result can be logged. The
  // destructor then covers the early returns and a removal that failed.
  if (fs::exists(fs::symlink_status(*workspace, ec))) {
    fs::remove_all(*workspace, ec);
    if (!ec) emit_log(ctx, "Cleanup complete");
    else if (fs::exists(fs::symlink_status(*workspace))) emit_log(ctx, "Cleanup failed: " + ec.message());
  }
  return outcome;
}

Result<InstallResult> install_skills_with_timeout(const OperationContext& ctx, const fs::path& target,
                                                  const InstallOptions& options) {
  const Stop stop(&ctx.backend.shutdown_signal(), Stop::Clock::now() + options.limit);
  auto result = install_skills_to(ctx, target, stop, options.download);
  // A finished install counts as a success even if the limit runs out at its very end; the `Stop`
  // is consulted only after a failure.
  if (result.ok()) return result;
  switch (stop.seen()) {
    case Interruption::timeout:
      emit_log(ctx, kInstallTimedOut);
      return fail(std::string(kInstallTimedOut));
    case Interruption::shutdown: return fail(std::string(kShuttingDown));
    case Interruption::none: break;
  }
  return result;
}

Result<InstallResult> install_scientific_skills_global(const OperationContext& ctx, const InstallOptions& options) {
  // Held for the whole install, with `folders` taken inside it; keep that order. The time limit
  // starts only once this lock is held, so waiting behind another install doesn't use it up.
  auto& installs = ctx.backend.state<SkillsState>().install;
  if (!installs.lock_or_shutdown(ctx.backend.shutdown_signal())) return fail(std::string(kShuttingDown));
  std::lock_guard lock(installs, std::adopt_lock);
  return install_skills_with_timeout(ctx, skills_dir(ctx.backend, std::nullopt), options);
}

}  // namespace lumora::skills
