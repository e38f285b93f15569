// The three-way merge of a proposal into the document as it is now. A
// proposal is reviewed against the document as it was when its generation
// began (base), but applied to the current one (main): every file is merged
// from base, the proposal's result and main. Text files changed on both
// sides are merged line by line by libgit2; everything else by fixed rules.
// A conflicting path never gets a partial or marked-up result: it keeps
// main's content, and so does every path under or above it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/result.h"
#include "core/projects/registry.h"
#include "core/proposals/review.h"
#include "core/proposals/store.h"
#include "core/runtime/poison_mutex.h"

namespace lumora::proposals {

inline constexpr std::string_view kProposalChanged = "Proposal changed; reload before reviewing";
inline constexpr std::string_view kNotReady = "Proposal is not ready for review";
inline constexpr std::string_view kMainChangedDuringMerge = "Main document changed during merge; retry";

struct MergeResult {
  FileMap merged;
  std::vector<std::string> conflicts;  // sorted by bytes, no duplicates
};

// Pure: reads the three maps, touches no disk.
Result<MergeResult> merge(const FileMap& base, const FileMap& proposal, const FileMap& main);

// How the user settled a conflicting file: the project's content as it is,
// or the proposal's result.
enum class Resolution { mine, agent };
using Resolutions = std::map<std::string, Resolution, std::less<>>;

// The merge with each conflict the user settled taken out: "mine" keeps the
// project's content (the merge already holds it), "agent" takes the
// proposal's content or deletion. A file taken from the agent that would sit
// where the result has a folder, or under a file, stays a conflict. Pure.
MergeResult resolve(MergeResult merged, const FileMap& proposal, const Resolutions& resolutions);

// The proposal, when it belongs to the project, carries the generation and
// is "ready", "conflicts" or "interrupted".
Result<Proposal> checked(const Backend& backend, std::string_view project_id, std::string_view proposal_id,
                         std::uint64_t generation);

// A merge ready to be acted on, with the registry lock held: the history
// target and the document taken before the merge, the merged document, the
// conflicts, and the proposal re-read under the lock.
struct Prepared {
  std::string target;
  FileMap main;
  FileMap merged;
  std::vector<std::string> conflicts;
  Proposal proposal;
  runtime::PoisonMutex<>::Guard registry;
};

// Merges without any lock (it may take long), then takes the registry lock,
// checks the proposal again and makes sure the document did not change
// meanwhile; the caller keeps the lock until its operation ends.
Result<Prepared> prepare(const Backend& backend, const projects::Project& project, const Proposal& requested,
                         const Review& baseline);

}  // namespace lumora::proposals
