// The record of a set of agent changes: the legacy project review and the
// baseline of every proposal generation are `Review` records. Also the
// acceptance intent, the note kept while a legacy review's accepted changes
// are being recorded, and `acceptance_id`, the review's revision token and
// the history operation id of an acceptance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/proposals/record_json.h"

namespace lumora::proposals {

struct Review {
  std::string project_id;
  // True while the agent turn that produces the changes still runs.
  bool active = false;
  // The user prompts of the turns whose changes the review holds.
  std::vector<std::string> history_prompts;
  std::string history_id;
  // The visual change report, kept as stored (the visual review owns it).
  std::optional<Json> visual;
  FileMap before;
  FileMap after;
  // The review still pending when a new turn started; copied with the rest.
  std::unique_ptr<Review> previous;

  Review() = default;
  Review(const Review& other);
  Review& operator=(const Review& other);
  Review(Review&&) noexcept = default;
  Review& operator=(Review&&) noexcept = default;
};

struct AcceptanceIntent {
  Review review;
  std::vector<std::string> paths;
  bool implicit = false;
};

// The inline form (contents as byte arrays), from a parsed value; throws
// RecordError (see record_json.h).
Review review_from_json(const Json& value);
Result<AcceptanceIntent> parse_acceptance_intent(std::string_view text);
// The inline form as pretty text: `previous` only when there is one,
// `visual` always (null when none). `indent` is that of the opening line.
std::string review_text(const Review& review, std::size_t indent = 0);
std::string acceptance_intent_text(const AcceptanceIntent& intent);

// SHA-1 over the length-prefixed project id, history id, both maps and the
// paths (lengths and counts as 64-bit little-endian numbers), in hex. Only
// those take part: the same review and paths always give the same id.
std::string acceptance_id(const Review& review, const std::vector<std::string>& paths);

}  // namespace lumora::proposals
