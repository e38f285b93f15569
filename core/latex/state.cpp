/*
 * Each function locks one map for the length of its call and hands out a copy or a shared pointer,
 * so callers keep no reference into a map.
 */
#include "core/latex/state.h"

namespace lumora::latex {

Status record_build(LatexCompilerState& state, std::string_view root, BuildInfo info) {
  auto builds = state.builds.lock();
  if (!builds.ok()) return fail(builds.error());
  (**builds).insert_or_assign(std::string(root), std::move(info));
  return {};
}

Result<std::optional<BuildInfo>> find_build(LatexCompilerState& state, std::string_view root) {
  auto builds = state.builds.lock();
  if (!builds.ok()) return fail(builds.error());
  auto it = (**builds).find(root);
  if (it == (**builds).end()) return std::optional<BuildInfo>();
  return std::optional<BuildInfo>(it->second);
}

// The lock is returned without being taken; that is left to the caller.
Result<std::shared_ptr<runtime::FifoLock>> project_lock(LatexCompilerState& state, std::string_view root) {
  auto locks = state.project_locks.lock();
  if (!locks.ok()) return fail(locks.error());
  // Slot and lock are created under the map's mutex, so two simultaneous first compiles of a root
  // get the same lock.
  auto& slot = (**locks)[std::string(root)];
  if (!slot) slot = std::make_shared<runtime::FifoLock>();
  return slot;
}

void cleanup_all_builds(LatexCompilerState& state) {
  // Shutdown must finish even after a task failed while holding the map.
  auto builds = state.builds.lock_ignoring_poison();
  builds->clear();
  state.synctex.clear();
}

}  // namespace lumora::latex
