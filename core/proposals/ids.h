// Ids that name files. Project and proposal ids become parts of file names
// in the data directory ("proposals/<id>", "review-<id>.json"), so only the
// one canonical spelling is accepted: a UUID in lower-case hyphenated text,
// as the registry and the store make them. Any other text, including other
// spellings of the same UUID (which would name other files), is refused
// before a path is built from it.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace lumora::proposals {

inline constexpr std::string_view kInvalidProposalId = "Invalid proposal id";
inline constexpr std::string_view kInvalidProjectId = "Invalid project id";

// 8-4-4-4-12 lower-case hexadecimal digits.
bool canonical_uuid(std::string_view text);

Status check_proposal_id(std::string_view id);
Status check_project_id(std::string_view id);

}  // namespace lumora::proposals
