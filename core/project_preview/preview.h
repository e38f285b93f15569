// Preview of a registered project for the project picker: the folder's
// creation time, the PDFs that could serve as its thumbnail (best first, each
// with a change stamp for the page's cache) and its LaTeX sources (best
// first). Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::project_preview {

inline constexpr std::string_view kBuildFolder = ".lumora/build";

// {"createdAt", "pdfs": [{"path", "revision"}], "texFiles"}. Blocking.
Result<OrderedJson> discover(const Backend& backend, std::string_view project_id);

// The folder's birth time in milliseconds since the epoch, else its
// modification time; nothing when neither can be read or it lies before the
// epoch.
std::optional<std::uint64_t> created_at(const std::filesystem::path& folder);

}  // namespace lumora::project_preview
