// Whole-file replacement for state files: a reader, or a process stopped at
// any moment, finds either the complete old content or the complete new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kMissingParent = "Missing parent";

// The temporary file's name beside `target`: the last extension replaced by a
// random UUID and ".tmp" ("projects.json" -> "projects.<uuid>.tmp").
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes a temporary file beside the target, flushes it to stable storage,
// renames it over the target and flushes the folder. On failure the temporary
// file is removed and the target keeps its old content.
Status atomic_bytes(const std::filesystem::path& target, std::string_view bytes);

// Pretty JSON (two-space indent, no trailing newline) through `atomic_bytes`.
Status save_json(const std::filesystem::path& target, const OrderedJson& value);

}  // namespace lumora::projects
