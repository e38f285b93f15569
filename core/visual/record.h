// The visual change report of a legacy review: the `visual` member of the
// review file names the two builds, the main document, the report's state,
// the token of its current pass and the last failure. Also the cheap header
// read of a review file and the conditional rewrite through which a report
// stores the outcome of its build.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::visual {

inline constexpr std::string_view kRecordExpectation = "struct VisualReview";

struct VisualReview {
  std::string generation;
  std::string main;
  std::string state;  // "preparing", "ready" or "unavailable"
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> error;
  bool operator==(const VisualReview&) const = default;
};

// Declared member order, absent values as null.
OrderedJson record_json(const VisualReview& record);
// Members sorted by key: what update stores and the report answers.
Json record_value(const VisualReview& record);
// Null or missing means no record; other keys are ignored.
Result<std::optional<VisualReview>> parse_record(const Json* value);

struct ReviewHeader {
  bool active = false;
  std::optional<VisualReview> visual;
};

// Reads no content blob; takes no lock (callers hold the registry lock).
Result<ReviewHeader> load_header(const std::filesystem::path& review_file);

// Under the registry lock: applies `change` to the stored record when there
// is one of `generation`, and writes the file only when the record changed.
using RecordChange = std::function<void(VisualReview&)>;
Status update(const Backend& backend, std::string_view project_id, std::string_view generation,
              const RecordChange& change);

}  // namespace lumora::visual
