/*
 * Converts Review records to and from their inline JSON form, in which file contents are written
 * as byte arrays, and computes the identifier of an acceptance. Reading goes from parse_record
 * through the member readers, whose RecordError is caught by `read_record` around the outermost
 * reader. Writing is done by hand, so that contents take one line each, and both directions call
 * themselves for the chain of `previous` reviews. A member added to Review has to be added to the
 * copy constructor, the reader and the writer alike.
 */
#include "core/proposals/review.h"

#include "core/projects/paths.h"

namespace lumora::proposals {
namespace {

// Shifting the value, rather than copying its memory, gives the same bytes on any machine: 258
// becomes 02 01 followed by six zero bytes.
void append_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The length in front keeps neighbouring texts apart: without it "ab", "c" and "a", "bc" would
// feed the same bytes to the hash.
void append_text(std::string& out, std::string_view text) {
  append_u64(out, text.size());
  out += text;
}

void append_map(std::string& out, const FileMap& files) {
  append_u64(out, files.size());
  for (const auto& [path, content] : files) {
    append_text(out, path);
    append_text(out, content);
  }
}

}  // namespace

// Written out because a unique_ptr cannot be copied: the whole `previous` chain is cloned, so the
// two reviews share nothing. A field left out of this list would silently be empty in every copy.
Review::Review(const Review& other)
    : project_id(other.project_id),
      active(other.active),
      history_prompts(other.history_prompts),
      history_id(other.history_id),
      visual(other.visual),
      before(other.before),
      after(other.after),
      previous(other.previous ? std::make_unique<Review>(*other.previous) : nullptr) {}

Review& Review::operator=(const Review& other) {
  // The full copy is made before anything is replaced, so a failed allocation leaves this review
  // as it was, and assigning from its own `previous` works although that object is destroyed on
  // the way.
  if (this != &other) *this = Review(other);
  return *this;
}

Review review_from_json(const Json& value) {
  const Json& object = record_object(value, "Review");
  Review review;
  review.project_id = text_member(object, "projectId");
  review.active = bool_member(object, "active");
  review.history_prompts = text_list_member_or_empty(object, "historyPrompts");
  // An absent id leaves the string empty, but one that is present must be text: null is an error
  // here, unlike for `visual` and `previous`.
  if (object.contains("historyId")) review.history_id = text_member(object, "historyId");
  if (const Json* visual = present_member(object, "visual")) review.visual = *visual;
  review.before = byte_map_member(object, "before");
  review.after = byte_map_member(object, "after");
  if (const Json* previous = present_member(object, "previous"))
    review.previous = std::make_unique<Review>(review_from_json(*previous));
  return review;
}

std::string review_text(const Review& review, std::size_t indent) {
  const std::string inner(indent + 2, ' ');
  // Invalid UTF-8 is replaced instead of making dump throw, so a badly encoded prompt or id cannot
  // stop the record from being written.
  auto text = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::string out = "{\n";
  out += inner + "\"projectId\": " + text(review.project_id) + ",\n";
  out += inner + "\"active\": " + (review.active ? "true" : "false") + ",\n";
  out += inner + "\"historyPrompts\": " + text(review.history_prompts) + ",\n";
  out += inner + "\"historyId\": " + text(review.history_id) + ",\n";
  out += inner + "\"visual\": " + (review.visual ? text(*review.visual) : "null") + ",\n";
  out += inner + "\"before\": " + byte_map_text(review.before, indent + 2) + ",\n";
  out += inner + "\"after\": " + byte_map_text(review.after, indent + 2);
  // The inline form leaves `previous` out when there is none.
  if (review.previous) out += ",\n" + inner + "\"previous\": " + review_text(*review.previous, indent + 2);
  out += "\n" + std::string(indent, ' ') + "}";
  return out;
}

std::string acceptance_intent_text(const AcceptanceIntent& intent) {
  std::string out = "{\n  \"review\": " + review_text(intent.review, 2);
  out += ",\n  \"paths\": " + Json(intent.paths).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\n  \"implicit\": ";
  out += intent.implicit ? "true" : "false";
  out += "\n}";
  return out;
}

Result<AcceptanceIntent> parse_acceptance_intent(std::string_view text) {
  LUMORA_ASSIGN_OR_RETURN(auto value, parse_record(text));
  return read_record([&] {
    const Json& object = record_object(value, "AcceptanceIntent");
    AcceptanceIntent intent;
    // Checked first so that absence is reported by name. A `review` of null passes this test and
    // then fails in record_object as a type error.
    if (!object.contains("review")) throw RecordError{"missing field `review`"};
    intent.review = review_from_json(object.at("review"));
    intent.paths = text_list_member(object, "paths");
    intent.implicit = bool_member(object, "implicit");
    return intent;
  });
}

std::string acceptance_id(const Review& review, const std::vector<std::string>& paths) {
  std::string input;
  append_text(input, review.project_id);
  append_text(input, review.history_id);
  append_map(input, review.before);
  append_map(input, review.after);
  // The paths are hashed in the order given, so ["a", "b"] and ["b", "a"] yield different ids;
  // callers that want the same id must pass the same order.
  for (const std::string& path : paths) append_text(input, path);
  return projects::revision(input);
}

}  // namespace lumora::proposals
