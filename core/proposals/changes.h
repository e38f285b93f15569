// Change entries: one changed file of a set of agent changes as the page
// shows it, {binary, kind, newContent, oldContent, path}. Contents travel as
// exact text, or null when absent on that side or not valid UTF-8.
#pragma once

#include <cstddef>

#include "core/base/json.h"
#include "core/proposals/record_json.h"

namespace lumora::proposals {

// A proposal's change with a side over this many bytes is listed by its
// sizes alone ("large": true, no contents); the page reads it on demand.
inline constexpr std::size_t kInlineChangeBytes = std::size_t(1) << 20;

// For a proposal listing: a side holding a NUL byte also counts as binary,
// and a binary or large change carries no text. Each entry also has
// "large", "newSize" and "oldSize" (bytes, or null for an absent side):
// {binary, kind, large, newContent, newSize, oldContent, oldSize, path}.
Json proposal_change_entries(const FileMap& before, const FileMap& after);
// For the legacy review view: only invalid UTF-8 counts as binary.
Json review_change_entries(const FileMap& before, const FileMap& after);

}  // namespace lumora::proposals
