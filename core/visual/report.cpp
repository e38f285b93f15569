/*
 * Answers the visual operations on a review in two steps. service first has inspect read the
 * review under the registry lock, which is released again when inspect returns, and settles the
 * cases that need no artifact. A report then builds the reviewed side, stores the outcome through
 * update and checks under a new lock that the review is still the one it started from. The other
 * operations read the files of one artifact and do not hold the lock.
 */
#include "core/visual/report.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/base/files.h"
#include "core/latex/synctex_parser.h"
#include "core/projects/registry.h"
#include "core/projects/snapshot.h"
#include "core/proposals/lock.h"
#include "core/visual/artifacts.h"
#include "core/visual/record.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;

// `error` goes in before `state` to keep the sorted key order of record_answer. Without an error
// the key is left out, not set to null.
OrderedJson state_answer(std::string_view state, std::optional<std::string_view> error = std::nullopt) {
  OrderedJson out = OrderedJson::object();
  if (error) out["error"] = std::string(*error);
  out["state"] = std::string(state);
  return out;
}

OrderedJson record_answer(const VisualReview& record) { return OrderedJson::parse(record_value(record).dump()); }

Result<RevisionMap> captured_after(const Backend& backend, std::string_view project_id, std::string_view after) {
  LUMORA_ASSIGN_OR_RETURN(fs::path folder, artifact(backend, project_id, after));
  LUMORA_ASSIGN_OR_RETURN(Manifest manifest, read_manifest(folder));
  return std::move(manifest.inputs);
}

Result<RevisionMap> current_inputs(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(projects::Project project, projects::get(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(projects::Snapshot files, projects::snapshot(project.root));
  return revision_map(files);
}

// Whether the project's files are no longer the captured `after` inputs.
Result<bool> stale(const Backend& backend, std::string_view project_id, std::string_view after) {
  LUMORA_ASSIGN_OR_RETURN(RevisionMap captured, captured_after(backend, project_id, after));
  LUMORA_ASSIGN_OR_RETURN(RevisionMap current, current_inputs(backend, project_id));
  return current != captured;
}

// When `pending` is false the other fields keep their defaults. `stale` is worked out only for a
// report.
struct Inspected {
  bool pending = false;
  ReviewHeader header;
  bool stale = false;
};

Result<Inspected> inspect(const Backend& backend, std::string_view project_id, bool report) {
  LUMORA_ASSIGN_OR_RETURN(auto registry, backend.registry_lock().lock());
  LUMORA_ASSIGN_OR_RETURN(fs::path path, proposals::review_path(backend, project_id));
  struct stat entry {};
  // Every lstat failure counts as no pending review, not just a missing file. The link itself is
  // examined, so a dangling one still counts as pending.
  if (::lstat(path.c_str(), &entry) != 0) return Inspected{};
  Inspected out;
  out.pending = true;
  LUMORA_ASSIGN_OR_RETURN(out.header, load_header(path));
  if (!report) return out;
  // The snapshot is taken whatever the record says: its errors answer.
  LUMORA_ASSIGN_OR_RETURN(RevisionMap current, current_inputs(backend, project_id));
  if (out.header.visual && out.header.visual->after) {
    LUMORA_ASSIGN_OR_RETURN(RevisionMap captured, captured_after(backend, project_id, *out.header.visual->after));
    out.stale = current != captured;
  }
  return out;
}

// Works on its own copy of the record, since the file may change during the build. A failed build
// does not fail the operation: its message becomes the record's `error` and the state
// "unavailable". Without an `after` side nothing is built or stored.
Result<OrderedJson> report(const Backend& backend, std::string_view project_id, VisualReview local) {
  const std::optional<std::string> after = local.after;
  if (!after) {
    local.state = "unavailable";
  } else {
    Status built = build(backend, project_id, *after);
    if (built.ok()) {
      // A finished build is not enough for "ready", which needs both sides. Without `before`, an
      // error already in the record is kept.
      if (local.before) {
        local.state = "ready";
        local.error.reset();
      } else {
        local.state = "unavailable";
      }
    } else {
      local.state = "unavailable";
      local.error = built.error();
    }
    // Stored only into the same pass of the report (its generation) and the
    // same reviewed side.
    LUMORA_TRY(update(backend, project_id, local.generation, [&](VisualReview& stored) {
      if (stored.after != after) return;
      stored.state = local.state;
      stored.error = local.error;
    }));
  }

  // The lock is taken only now because update above takes it for itself. The review is read again
  // since it may have become active or moved to another pass meanwhile: if this report began with
  // generation "a" and the file now holds "b", the answer is "stale".
  LUMORA_ASSIGN_OR_RETURN(fs::path path, proposals::review_path(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto registry, backend.registry_lock().lock());
  LUMORA_ASSIGN_OR_RETURN(ReviewHeader header, load_header(path));
  if (header.active || !header.visual || header.visual->generation != local.generation ||
      header.visual->after != after)
    return state_answer("stale");
  if (!after) return record_answer(local);
  // inspect compared the files before the build, so they are compared again. This "stale" is only
  // answered; the state stored above stays in the review file.
  LUMORA_ASSIGN_OR_RETURN(bool changed, stale(backend, project_id, *after));
  if (changed) return state_answer("stale", kFilesChanged);
  return record_answer(local);
}

Result<OrderedJson> artifact_operation(const Backend& backend, std::string_view project_id,
                                       std::string_view operation, const dispatch::Args& args,
                                       const VisualReview& record) {
  const std::string id = args.text("artifactId");
  // An absent side equals no id, so a review without `before` accepts just its `after`. The check
  // comes before the id is used to find a folder.
  if (id != record.before && id != record.after) return fail(std::string(kNotThisReview));
  LUMORA_ASSIGN_OR_RETURN(fs::path folder, artifact(backend, project_id, id));
  if (operation == "visual_locations") {
    LUMORA_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<latex::SourceBox>> boxes,
                            stored_boxes(backend, folder));
    const std::string path = args.text("path");
    const std::uint64_t start = args.count("start");
    const std::uint64_t end = args.count("end");
    std::vector<latex::SourceBox> matching;
    for (const latex::SourceBox& box : *boxes)
      if (box.file == path && box.line >= start && box.line <= end) matching.push_back(box);
    return boxes_answer(matching);
  }
  if (operation == "visual_pdf") {
    LUMORA_ASSIGN_OR_RETURN(std::string pdf, read_whole_file(folder / kOutputFile));
    return byte_array(pdf);
  }
  // Reached only with an artifact id of this review; with another id, an unknown operation gets
  // kNotThisReview instead.
  return fail(ErrorCode::unsupported, std::string(kUnknownVisualOperation));
}

}  // namespace

Result<OrderedJson> service(const Backend& backend, std::string_view project_id, std::string_view operation,
                            const dispatch::Args& args) {
  const bool is_report = operation == "visual_report";
  LUMORA_ASSIGN_OR_RETURN(Inspected inspected, inspect(backend, project_id, is_report));
  if (!inspected.pending) {
    if (is_report) return state_answer("unavailable");
    return fail(ErrorCode::not_found, std::string(kNoLongerPending));
  }
  const std::optional<VisualReview>& record = inspected.header.visual;
  if (!record) {
    if (is_report) return state_answer("unavailable", std::string(kNoBaseline) + ".");
    return fail(std::string(kNoBaseline));
  }
  // Checked before staleness, so a report on an active review says "preparing" even if the
  // project's files have changed.
  if (inspected.header.active) {
    if (is_report) return state_answer("preparing");
    return fail(std::string(kStillActive));
  }
  if (inspected.stale) return state_answer("stale", kFilesChanged);
  if (is_report) return report(backend, project_id, *record);
  return artifact_operation(backend, project_id, operation, args, *record);
}

}  // namespace lumora::visual
