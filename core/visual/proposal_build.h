// `proposal_compile`: one side of a proposal built as a visual artifact of
// the proposal (its builds live under the proposal's id), answered with the
// PDF and every source box.
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/args.h"

namespace lumora::visual {

inline constexpr std::string_view kStaleBuild = "Stale proposal build";

// Blocking; takes no lock but the build lock. Argument errors throw
// dispatch::ArgumentError ("Missing <key>").
Result<OrderedJson> proposal_compile(const Backend& backend, std::string_view project_id,
                                     const dispatch::Args& args);

}  // namespace lumora::visual
