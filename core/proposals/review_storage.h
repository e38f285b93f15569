// A `Review` on disk: one small JSON file plus a folder of content-addressed
// blobs beside it ("snapshot-3.json" with "snapshot-3.blobs/"), so contents
// are not repeated in the JSON and identical contents are stored once. Files
// without a top-level "formatVersion" are the older inline form, the review
// with its contents inside, and are still read.
//
// Crash safety comes from the order of `save`: blobs first (each complete
// and flushed before it gets its name), then the JSON that names them, then
// the removal of blobs nothing names any more. A crash at any point leaves a
// JSON file whose blobs all exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/proposals/review.h"

namespace lumora::proposals {

inline constexpr std::string_view kUnsupportedReviewFormat = "Unsupported review format";
inline constexpr std::string_view kInvalidBlobIdentifier = "Invalid review blob identifier";
inline constexpr std::string_view kCannotReadBlob = "Cannot read review blob: ";
inline constexpr std::string_view kCorruptBlob = "Corrupt review blob";

// The JSON file's record: contents replaced by blob identifiers (the SHA-1
// of the bytes in lower-case hex).
struct StoredReview {
  std::uint8_t format_version = 1;
  std::string project_id;
  bool active = false;
  std::vector<std::string> history_prompts;
  std::string history_id;
  std::optional<Json> visual;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  std::unique_ptr<StoredReview> previous;
};

// Declared member order, `visual` and `previous` written as null when absent.
OrderedJson stored_review_json(const StoredReview& stored);

// The blob folder of a review file: its last extension replaced by "blobs".
std::filesystem::path blob_folder(const std::filesystem::path& file);

Status save(const std::filesystem::path& file, const Review& review);
Result<Review> load(const std::filesystem::path& file);
// With `header_only`, a review whose "active" is true comes back empty
// without reading any blob.
Result<Review> load_inner(const std::filesystem::path& file, bool header_only);
// The review's `historyPrompts` alone: no blob is read.
Result<std::vector<std::string>> load_prompts(const std::filesystem::path& file);

// A new turn confirmed on an active review file drops the earlier review it
// nests (`previous` becomes null); anything else is left byte for byte.
// Works on both forms without reading blobs.
Status confirm_start(const std::filesystem::path& file);
// Deletes the file, then its blob folder (failures there ignored).
Status remove(const std::filesystem::path& file);

// Makes `folder` (and its parents) with the folder itself readable by its
// owner alone (0700), narrowing one that exists.
Status make_private_folder(const std::filesystem::path& folder);

// Writes the blobs the folder lacks (an existing blob is neither rewritten
// nor verified) and returns the record naming them.
Result<StoredReview> encode(const Review& review, const std::filesystem::path& blobs);
// Reads every blob and checks it against its identifier.
Result<Review> decode(const StoredReview& stored, const std::filesystem::path& blobs);

}  // namespace lumora::proposals
