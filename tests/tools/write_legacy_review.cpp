// Leaves a project as an earlier version of the application left it after an
// agent turn: the project registered, its history set up from its files, the
// agent's changes on disk and a pending legacy review naming both sides,
// written by our own review writer. With --damage the review is then made
// unreadable, as a crash or a lost file would: one blob rewritten
// ("corrupt-blob") or removed ("missing-blob").
//
//   write-legacy-review --data DIR --home DIR --temp DIR [--damage KIND] FOLDER < CHANGES
//
// CHANGES is {"prompt": TEXT, "write": {PATH: TEXT, ...}, "delete": [PATH, ...]}
// with project-relative paths. Run it while no application uses DIR. Prints
// the project's id.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include "core/backend.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"

using namespace lumora;
namespace fs = std::filesystem;

namespace {

int failed(const std::string& what) {
  std::fprintf(stderr, "write-legacy-review: %s\n", what.c_str());
  return 1;
}

// A project-relative path that stays inside the project.
bool inside(const std::string& path) {
  const fs::path p(path);
  if (path.empty() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

Status apply_changes(const fs::path& root, const Json& changes) {
  if (auto writes = changes.find("write"); writes != changes.end()) {
    for (const auto& [path, text] : writes->items()) {
      if (!inside(path) || !text.is_string()) return fail("bad entry in \"write\": " + path);
      std::error_code ec;
      fs::create_directories((root / path).parent_path(), ec);
      if (ec) return fail(ec.message());
      LUMORA_TRY(write_file(root / path, text.get<std::string>()));
    }
  }
  if (auto deletes = changes.find("delete"); deletes != changes.end()) {
    for (const auto& path : *deletes) {
      if (!path.is_string() || !inside(path.get<std::string>())) return fail("bad entry in \"delete\"");
      std::error_code ec;
      if (!fs::remove(root / path.get<std::string>(), ec)) return fail("cannot delete " + path.get<std::string>());
    }
  }
  return {};
}

Status damage(const fs::path& review_file, const std::string& kind) {
  const fs::path blobs = proposals::blob_folder(review_file);
  fs::path victim;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(blobs, ec))
    if (victim.empty() || entry.path() < victim) victim = entry.path();
  if (ec || victim.empty()) return fail("the review has no blob to damage");
  if (kind == "corrupt-blob") return write_file(victim, "not what the name says\n");
  if (kind == "missing-blob") {
    if (!fs::remove(victim, ec)) return fail("cannot remove " + victim.string());
    return {};
  }
  return fail("unknown damage " + kind + " (corrupt-blob or missing-blob)");
}

Result<std::string> write_review(const Backend& backend, const fs::path& folder, const Json& changes,
                                 const std::string& damage_kind) {
  auto project = projects::project_register(backend, folder);
  if (!project.ok()) return std::move(project).take_error();
  // What an agent turn began with: the history holds it and it is the
  // review's "before" side.
  LUMORA_TRY(proposals::history_before_turn(backend, project->id));
  auto before = projects::snapshot(project->root);
  if (!before.ok()) return std::move(before).take_error();
  LUMORA_TRY(apply_changes(project->root, changes));
  auto after = projects::snapshot(project->root);
  if (!after.ok()) return std::move(after).take_error();

  proposals::Review review;
  review.project_id = project->id;
  review.history_prompts = {changes.value("prompt", std::string("Edit the document"))};
  review.before = std::move(*before);
  review.after = std::move(*after);
  auto file = proposals::review_path(backend, project->id);
  if (!file.ok()) return std::move(file).take_error();
  LUMORA_TRY(proposals::save(*file, review));
  if (!damage_kind.empty()) LUMORA_TRY(damage(*file, damage_kind));
  return project->id;
}

}  // namespace

int main(int argc, char** argv) {
  BackendConfig config;
  std::string damage_kind;
  fs::path folder;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag.starts_with("--") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (flag == "--data") config.data_dir = value;
      else if (flag == "--home") config.home_dir = value;
      else if (flag == "--temp") config.temp_dir = value;
      else if (flag == "--damage") damage_kind = value;
      else return failed("unknown option " + flag);
    } else {
      folder = flag;
    }
  }
  if (folder.empty() || config.data_dir.empty() || config.home_dir.empty() || config.temp_dir.empty()) {
    std::fprintf(stderr, "usage: write-legacy-review --data DIR --home DIR --temp DIR [--damage KIND] FOLDER < CHANGES\n");
    return 2;
  }
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto changes = parse_json(input);
  if (!changes.ok() || !changes->is_object()) return failed("the changes are not a JSON object");

  auto backend = Backend::open(config, EventSink::discard());
  if (!backend.ok()) return failed(backend.error());
  auto id = write_review(*backend, folder, *changes, damage_kind);
  backend->shutdown();
  if (!id.ok()) return failed(id.error());
  std::cout << *id << '\n';
  return 0;
}
