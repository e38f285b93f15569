// The compile pipeline's shared state, one per backend: the record of each
// project's last build (read by the inverse search), one compile lock per
// project, and the process-wide compile permits shared with preview compiles.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/latex/synctex_cache.h"
#include "core/runtime/fifo_lock.h"
#include "core/runtime/poison_mutex.h"
#include "core/runtime/semaphore.h"

namespace lumora::latex {

inline constexpr std::size_t kCompilePermits = 3;

// The last build of one project: its outputs are `stem` with ".pdf", ".log"
// and ".synctex.gz" at the top of `build_dir`.
struct BuildInfo {
  std::filesystem::path build_dir;
  std::string stem;
};

struct LatexCompilerState {
  // Keyed by the project root as text (the canonical root, lossy UTF-8).
  runtime::PoisonMutex<std::map<std::string, BuildInfo, std::less<>>> builds;
  // Created on a project's first compile and kept for the life of the process.
  runtime::PoisonMutex<std::map<std::string, std::shared_ptr<runtime::FifoLock>, std::less<>>> project_locks;
  // A compile only tries for a permit; a preview waits in line for one.
  runtime::Semaphore compile_semaphore{kCompilePermits};
  // Indexes of the SyncTeX files searched or built last (both directions).
  SynctexCache synctex;
};

// Replaces the project's build record.
Status record_build(LatexCompilerState& state, std::string_view root, BuildInfo info);

// The project's build record, if it was built or loaded since start-up.
Result<std::optional<BuildInfo>> find_build(LatexCompilerState& state, std::string_view root);

// The project's compile lock, created on first use.
Result<std::shared_ptr<runtime::FifoLock>> project_lock(LatexCompilerState& state, std::string_view root);

// Forgets every build record and cached SyncTeX text; build folders on disk stay.
void cleanup_all_builds(LatexCompilerState& state);

}  // namespace lumora::latex
