/*
 * Compares ids byte by byte without folding case, and turns a mismatch into an invalid-argument
 * failure.
 */
#include "core/proposals/ids.h"

#include <string>

namespace lumora::proposals {

bool canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, 36 bytes in all.
    // Version and variant digits are not checked.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Status check_proposal_id(std::string_view id) {
  if (!canonical_uuid(id)) return fail(ErrorCode::invalid_argument, std::string(kInvalidProposalId));
  return {};
}

Status check_project_id(std::string_view id) {
  if (!canonical_uuid(id)) return fail(ErrorCode::invalid_argument, std::string(kInvalidProjectId));
  return {};
}

}  // namespace lumora::proposals
