// The hidden staging folder a new project is copied into before it is moved
// to its name in one step, so that the destination is either absent or
// complete. Each staging folder is recorded by a marker file in the data
// folder and locked (flock) by the call that fills it; a later creation
// removes every staging folder whose lock is free, that is, whose call was
// cut off by a crash.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/fd.h"
#include "core/base/result.h"

namespace lumora::templates {

inline constexpr std::string_view kStagingPrefix = ".lumora-staging-";
inline constexpr std::string_view kStagingMarkers = "template-staging";
inline constexpr std::string_view kDestinationExists = "Cannot create project (destination must not exist): ";

struct Staging {
  std::string name;  // in the parent folder
  Fd fd;             // the staging folder, open and locked
  std::filesystem::path marker;
};

// Records and makes a staging folder in the parent open on `parent_fd`
// (`parent` is its canonical path). A failure reads kDestinationExists and the
// system's text, as creating the destination itself would.
Result<Staging> begin_staging(const Backend& backend, int parent_fd, const std::filesystem::path& parent);

// Removes the staging folder and its marker (errors ignored).
void abandon_staging(Staging& staging, int parent_fd);

// Moves the staging folder to `name` without replacing anything there.
Status rename_into_place(Staging& staging, int parent_fd, const std::string& name);

// Forgets the marker of a staging folder that reached its name.
void finish_staging(Staging& staging);

// Removes the staging folders that no running call holds, and their markers.
void remove_stale_staging(const Backend& backend);

}  // namespace lumora::templates
