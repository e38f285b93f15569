// The proposal operations of the project service: the page lists the live
// proposals of a project with their changes, reads a file of either side,
// applies a proposal into the document, discards it, asks the agent to
// repair it, and asks for interrupted applications to be settled. Every
// request that names a proposal carries its generation, and one prepared for
// another generation is refused before anything happens.
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/args.h"
#include "core/projects/registry.h"

namespace lumora::proposals {

inline constexpr std::string_view kStaleRequest = "Stale proposal request";
inline constexpr std::string_view kBusyOrChanged = "Proposal is busy or changed";
inline constexpr std::string_view kUnknownOperation = "Unknown proposal operation";
inline constexpr std::string_view kRepairIntentFolder = ".dazazuridur/repair-intent";
inline constexpr std::string_view kRepairPrompt =
    "Repair the proposal against the refreshed main document in this workspace. Cleanly merged changes are "
    "already present. Exact original base and intended result files, including binary assets, are available at "
    ".dazazuridur/repair-intent/before and .dazazuridur/repair-intent/after. Preserve other accepted work. "
    "Resolve these conflicts and intended changes, then leave the result for review; do not apply it. "
    "Diagnostics: ";

// proposal_read reads the "base" side, the project as it is ("main") or the
// proposal's result (any other side). proposal_apply takes {"resolutions":
// {"path": "mine" | "agent"}} for conflicts the user settled file by file.
//
// proposal_list, proposal_read, proposal_apply, proposal_discard,
// proposal_repair, proposal_recover; any other name answers
// kUnknownOperation once its proposal has been merged and checked.
//
// proposal_discard of an "applying" proposal whose journal cannot be rolled
// forward (its error says why) needs {"abandon": true}, the user's
// confirmation: the document stays as it is, and the journal is kept in the
// proposal's folder, renamed, for inspection.
//
// Blocking; the caller has looked the project up. Argument errors throw
// dispatch::ArgumentError ("Missing <key>").
Result<OrderedJson> service(const Backend& backend, const projects::Project& project, std::string_view operation,
                            const dispatch::Args& args);

}  // namespace lumora::proposals
