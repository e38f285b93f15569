// The proposal store. An agent turn never writes into the user's project:
// each chat works in a proposal, a folder "proposals/<id>" in the data
// directory holding
//   state.json              the `Proposal` record (written only by `save`)
//   files/                  the workspace, the agent's working directory
//   scratch/                the temporary folder of the agent's commands
//   snapshot-<g>.json/.blobs the baseline of generation g (a stored review)
//   application.json        the journal, while an application is under way
// The record lives only on disk: every change loads it, changes the copy and
// saves it, under the backend's registry lock (the store's lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/proposals/record_json.h"
#include "core/proposals/review.h"

namespace lumora::proposals {

inline constexpr std::string_view kProposalsFolder = "proposals";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kWorkspaceFolder = "files";
inline constexpr std::string_view kScratchFolder = "scratch";
inline constexpr std::string_view kJournalFile = "application.json";
// Where a journal that the user gave up on is kept for inspection.
inline constexpr std::string_view kAbandonedJournalFile = "application-abandoned.json";
inline constexpr std::string_view kCannotReadProposal = "Cannot read proposal ";

namespace state {
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view running = "running";
inline constexpr std::string_view repairing = "repairing";
inline constexpr std::string_view interrupted = "interrupted";
inline constexpr std::string_view invalid = "invalid";
inline constexpr std::string_view conflicts = "conflicts";
inline constexpr std::string_view applying = "applying";
inline constexpr std::string_view original = "original";
inline constexpr std::string_view applied = "applied";
inline constexpr std::string_view discarded = "discarded";
inline constexpr std::string_view superseded = "superseded";
}  // namespace state

struct Proposal {
  std::string id;
  std::string project_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> chat_id;
  std::optional<std::string> error;
  bool cancel_requested = false;
  std::optional<std::string> turn_id;
  std::optional<std::string> commit_subject;
  std::uint64_t generation = 0;
  // Free text: any value but the three finished ones is live.
  std::string state;
  std::vector<std::string> conflicts;
  std::optional<std::string> parent;
};

// "applied", "discarded" and "superseded" are finished; everything else,
// including text this version does not know, is live and locks the project.
bool finished(std::string_view state);
// A reviewable proposal: "ready", "conflicts" or "interrupted".
bool reviewable(std::string_view state);

OrderedJson proposal_json(const Proposal& proposal);
Proposal proposal_from_json(const Json& value);  // throws RecordError
Result<Proposal> parse_proposal(std::string_view text);

// The application journal: the proposal as it was when the application
// began, the whole document it was merged against, the merged document, and
// the history target of the project at merge time.
struct Journal {
  Proposal proposal;
  FileMap before;
  FileMap after;
  std::optional<std::string> target;
};

std::string journal_text(const Journal& journal);
Result<Journal> parse_journal(std::string_view text);

// The store. Ids are checked (ids.h) before any path is built from them.
Result<std::filesystem::path> directory(const Backend& backend);
Result<std::filesystem::path> dir(const Backend& backend, std::string_view id);
Result<std::filesystem::path> root(const Backend& backend, const Proposal& proposal);
// The scratch folder beside the workspace, made when missing: never part of
// the proposal's changes, released with the workspace.
Result<std::filesystem::path> make_scratch(const Backend& backend, const Proposal& proposal);
Result<std::filesystem::path> snapshot_path(const Backend& backend, const Proposal& proposal);
Result<Review> snapshot(const Backend& backend, const Proposal& proposal);
Result<Proposal> load(const Backend& backend, std::string_view id);
// Writes state.json, then announces the record as written on the agent
// stream ("lumora/proposal").
Status save(const Backend& backend, const Proposal& proposal);
// The live proposals of the project, in the order the folder lists them.
Result<std::vector<Proposal>> all(const Backend& backend, std::string_view project_id);
Result<bool> locked(const Backend& backend, std::string_view project_id);
Result<Proposal> create(const Backend& backend, std::string_view project_id, std::optional<std::string> thread_id,
                        const FileMap& base, const FileMap& workspace, std::optional<std::string> parent);

// For projects::isolated_snapshot: the paths of either map, which a proposal
// already holds as files of the document. Its workspace capture, the
// document it merges into and every later check of that document take their
// snapshots with the same known paths, so a file a rule hid on one side only
// never reads as deleted. The maps must outlive the result.
projects::KnownPaths known_paths(const FileMap& first, const FileMap& second);

// The "lumora/proposal" message that `save` sends.
OrderedJson notification(const Proposal& proposal);

// Called after each file written or deleted, with the count so far; an error
// stops the writing there.
using AfterEachFile = std::function<Status(std::size_t written)>;

// Makes the folder's files follow `next` wherever it differs from `previous`:
// every path is checked first (nothing is written when one escapes the
// folder), then each differing path is replaced whole or deleted, in path
// order, never through a symbolic link. The first failure ends the call; the
// files written so far stay.
Status write_files(const std::filesystem::path& folder, const FileMap& previous, const FileMap& next,
                   const AfterEachFile& after_each = {});

}  // namespace lumora::proposals
