// Whole-file replacement for state files: a reader, or a process stopped at
// any moment, finds either the complete old content or the complete new one.
// The writers are the file layer's (core/base/files.h); state files reach them
// under these names.
#pragma once

#include "core/base/files.h"

namespace lumora::projects {

using lumora::atomic_bytes;
using lumora::atomic_temp_path;
using lumora::kMissingParent;
using lumora::save_json;

}  // namespace lumora::projects
