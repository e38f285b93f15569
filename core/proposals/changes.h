// Change entries: one changed file of a set of agent changes as the page
// shows it, {binary, kind, newContent, oldContent, path}. Contents travel as
// exact text, or null when absent on that side or not valid UTF-8.
#pragma once

#include "core/base/json.h"
#include "core/proposals/record_json.h"

namespace lumora::proposals {

// For a proposal listing: a side holding a NUL byte also counts as binary.
Json proposal_change_entries(const FileMap& before, const FileMap& after);
// For the legacy review view: only invalid UTF-8 counts as binary.
Json review_change_entries(const FileMap& before, const FileMap& after);

}  // namespace lumora::proposals
