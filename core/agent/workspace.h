// A chat's proposal workspace as the bridge sees it: which proposal a thread
// runs in, whether a path the agent names lies inside its workspace, and what
// the page is told of the files a change touches.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/proposals/store.h"

namespace lumora::agent {

inline constexpr std::string_view kInvalidPermissionPath = "Invalid permission path";
inline constexpr std::string_view kOutsideWorkspace = "Proposal agents cannot write outside their workspace";

// Why the page offers only a refusal of a file change.
inline constexpr std::string_view kRefusedOutside = "outside";  // a file lies outside the workspace
inline constexpr std::string_view kRefusedUnknown = "unknown";  // the change named no files

// The proposal a thread's turn runs in: the first proposal of the thread's
// session's project bound to the thread in state "running" or "repairing".
// None when the thread has no session or no such proposal.
Result<std::optional<proposals::Proposal>> running_proposal(const Backend& backend, std::string_view thread_id);

// The project-relative path of an absolute path inside the workspace ("" for
// the workspace itself), compared component by component ("." and doubled
// separators do not count; a name that merely starts like the workspace's is
// another one). Fails with kInvalidPermissionPath for a value that is not
// text, kOutsideWorkspace for a path outside (a relative path included), and
// the project path rules' texts (a parent component, a symbolic link).
Result<std::string> inside_workspace(const OrderedJson& value, const std::filesystem::path& workspace);

// The paths a fileChange item touches: each change's path and the path it
// moves to, as the agent gave them.
std::vector<std::string> changed_paths(const OrderedJson& item);

// What the page is told of a file change request, kept with it:
// {files: [{path, display, outside}], refusal}. `display` is project-relative
// inside the workspace and the agent's path outside; relative paths are the
// agent's, from the workspace. `refusal` is kRefusedOutside, kRefusedUnknown
// or null. Without a workspace nothing is called outside.
OrderedJson describe_changes(const std::vector<std::string>& paths,
                             const std::optional<std::filesystem::path>& workspace);

}  // namespace lumora::agent
