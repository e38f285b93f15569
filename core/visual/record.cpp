/*
 * Turns the visual record of a review file into JSON and back, and rewrites it in place. A file is
 * read as text, parsed, and narrowed by visual_member to the one member that parse_record checks;
 * load_header and update share that path. update also holds the registry lock from its read to its
 * save, so no other holder of the lock can change the file in between.
 */
#include "core/visual/record.h"

#include "core/base/files.h"
#include "core/proposals/lock.h"
#include "core/visual/json_read.h"

namespace lumora::visual {
namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

Result<Json> read_json_file(const std::filesystem::path& file) {
  LUMORA_ASSIGN_OR_RETURN(std::string text, read_whole_file(file));
  return parse_json(text);
}

// Returns a pointer into `review`, or null when it is not an object or has no such member, which
// parse_record takes as no record. The pointer is good only until that member is replaced.
const Json* visual_member(const Json& review) {
  if (!review.is_object()) return nullptr;
  auto found = review.find("visual");
  return found == review.end() ? nullptr : &*found;
}

}  // namespace

OrderedJson record_json(const VisualReview& record) {
  OrderedJson out = OrderedJson::object();
  out["generation"] = record.generation;
  out["main"] = record.main;
  out["state"] = record.state;
  out["before"] = optional_text(record.before);
  out["after"] = optional_text(record.after);
  out["error"] = optional_text(record.error);
  return out;
}

Json record_value(const VisualReview& record) {
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  return Json{{"after", text(record.after)},       {"before", text(record.before)}, {"error", text(record.error)},
              {"generation", record.generation}, {"main", record.main},           {"state", record.state}};
}

Result<std::optional<VisualReview>> parse_record(const Json* value) {
  if (!value || value->is_null()) return std::optional<VisualReview>();
  if (!value->is_object()) return fail(invalid_type(*value, kRecordExpectation));
  VisualReview record;
  LUMORA_ASSIGN_OR_RETURN(record.generation, string_member(*value, "generation"));
  LUMORA_ASSIGN_OR_RETURN(record.main, string_member(*value, "main"));
  LUMORA_ASSIGN_OR_RETURN(record.state, string_member(*value, "state"));
  LUMORA_ASSIGN_OR_RETURN(record.before, optional_string_member(*value, "before"));
  LUMORA_ASSIGN_OR_RETURN(record.after, optional_string_member(*value, "after"));
  LUMORA_ASSIGN_OR_RETURN(record.error, optional_string_member(*value, "error"));
  return std::optional<VisualReview>(std::move(record));
}

Result<ReviewHeader> load_header(const std::filesystem::path& review_file) {
  LUMORA_ASSIGN_OR_RETURN(Json review, read_json_file(review_file));
  ReviewHeader header;
  if (review.is_object()) {
    auto active = review.find("active");
    // A missing or non-boolean `active` reads as false instead of failing: with "active": 1 the
    // review counts as inactive.
    header.active = active != review.end() && active->is_boolean() && active->get<bool>();
  }
  LUMORA_ASSIGN_OR_RETURN(header.visual, parse_record(visual_member(review)));
  return header;
}

Status update(const Backend& backend, std::string_view project_id, std::string_view generation,
              const RecordChange& change) {
  LUMORA_ASSIGN_OR_RETURN(auto registry, backend.registry_lock().lock());
  LUMORA_ASSIGN_OR_RETURN(std::filesystem::path path, proposals::review_path(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(Json review, read_json_file(path));
  const Json* stored = visual_member(review);
  LUMORA_ASSIGN_OR_RETURN(std::optional<VisualReview> record, parse_record(stored));
  // A different generation means the record now belongs to another pass, so this outcome is
  // dropped and the call still succeeds.
  if (!record || record->generation != generation) return {};
  change(*record);
  Json changed = record_value(*record);
  // Compared as JSON, and before the assignment below overwrites what `stored` points to. An extra
  // key in the stored member, which parse_record ignored, makes the two differ, so the file is
  // rewritten without it even if `change` did nothing.
  if (stored && changed == *stored) return {};
  // Rewritten from the generic value: every object's members come out sorted.
  review["visual"] = std::move(changed);
  return save_json(path, OrderedJson::parse(review.dump()));
}

}  // namespace lumora::visual
