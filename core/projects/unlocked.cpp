#include "core/projects/unlocked.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

#include "core/projects/registry.h"

namespace lumora::projects {

struct LeaseState {
  std::mutex mutex;
  // Project id -> the names of the leases taken on it (one entry per lease).
  std::multimap<std::string, std::string, std::less<>> taken;
};

struct Lease::Hold {
  std::weak_ptr<LeaseState> state;
  std::multimap<std::string, std::string, std::less<>>::iterator entry;
};

namespace {

// The state lives as long as the backend; a lease may outlive it and then
// has nothing left to give back.
struct LeaseStateHandle {
  std::shared_ptr<LeaseState> state = std::make_shared<LeaseState>();
};

std::shared_ptr<LeaseState> state_of(const Backend& backend) { return backend.state<LeaseStateHandle>().state; }

}  // namespace

void install_leases(const Backend& backend) { backend.install_state<LeaseStateHandle>(); }

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    hold_ = std::move(other.hold_);
  }
  return *this;
}

void Lease::release() {
  if (!hold_) return;
  if (auto state = hold_->state.lock()) {
    std::lock_guard lock(state->mutex);
    state->taken.erase(hold_->entry);
  }
  hold_.reset();
}

Lease take_lease(const Backend& backend, std::string project_id, std::string holder) {
  auto state = state_of(backend);
  Lease lease;
  std::lock_guard lock(state->mutex);
  lease.hold_ = std::make_shared<Lease::Hold>(
      Lease::Hold{state, state->taken.emplace(std::move(project_id), std::move(holder))});
  return lease;
}

namespace {

// Asks the holders in order, then counts the leases taken. With `first_only`
// it stops at the first that holds the project.
Result<std::vector<std::string>> holding(const Backend& backend, std::string_view project_id, bool first_only) {
  auto state = state_of(backend);
  std::vector<std::string> names;
  // Holders may read the disk: asked outside the state's own lock.
  for (const auto& [name, holder] : backend.hooks<LeaseHolder>()) {
    LUMORA_ASSIGN_OR_RETURN(auto holds, holder.holds(backend, project_id));
    if (!holds) continue;
    names.push_back(name);
    if (first_only) return names;
  }
  std::lock_guard lock(state->mutex);
  auto [first, last] = state->taken.equal_range(project_id);
  for (auto it = first; it != last; ++it) names.push_back(it->second);
  return names;
}

}  // namespace

Result<std::vector<std::string>> lock_holders(const Backend& backend, std::string_view project_id) {
  return holding(backend, project_id, false);
}

Status check_unlocked(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto names, holding(backend, project_id, true));
  if (!names.empty()) return fail(ErrorCode::locked, std::string(kProjectLocked));
  return {};
}

Result<bool> legacy_review_holds(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto data, data_dir(backend));
  // An id that could not be a file name has no review file; `get` refuses it.
  if (project_id.find('/') != std::string_view::npos || project_id.find('\0') != std::string_view::npos) return false;
  const auto review = data / ("review-" + std::string(project_id) + ".json");
  struct stat st;
  return ::stat(review.c_str(), &st) == 0;
}

}  // namespace lumora::projects
