// The project lock. While an agent turn, a pending review or a live proposal
// holds a project, the user's direct changes through the backend are refused:
// file writes and mutations, relocate and rename (and, in their subsystems,
// history restores and snapshots). The subsystems that hold projects sit
// above this module, so they never get asked directly; they register with it
// instead, in one of two ways:
//
// - a lease holder: a hook (Backend::add_hook) asked at each check whether
//   its subsystem holds the project now, for holds kept on disk (a review
//   file, a proposal record) that outlive the process;
// - a taken lease: a named hold for the length of some work (an agent turn),
//   released when its `Lease` goes away.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/result.h"

namespace lumora::projects {

inline constexpr std::string_view kProjectLocked = "Project is locked by an agent turn or pending review";

// Whether the subsystem holds the project now; an error is the check's
// answer. Added by a subsystem's install under the subsystem's name; holders
// are asked in the order they were added.
struct LeaseHolder {
  std::function<Result<bool>(const Backend& backend, std::string_view project_id)> holds;
};

class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { release(); }

  bool held() const { return static_cast<bool>(hold_); }
  // Gives the project back now; the destructor does it otherwise.
  void release();

 private:
  friend Lease take_lease(const Backend& backend, std::string project_id, std::string holder);
  struct Hold;
  std::shared_ptr<Hold> hold_;
};

// Locks the project until the lease is released. Leases do not exclude each
// other: a caller that must be the only one checks `check_unlocked` first,
// under the registry lock.
Lease take_lease(const Backend& backend, std::string project_id, std::string holder);

// Fails with kProjectLocked while any holder holds the project or any lease on
// it is taken; a holder's own error is returned as it is.
Status check_unlocked(const Backend& backend, std::string_view project_id);

// Who holds the project now: the names of the holders that answer yes and of
// the leases taken (for diagnostics and tests).
Result<std::vector<std::string>> lock_holders(const Backend& backend, std::string_view project_id);

// The projects module's state: the leases taken. Installed by
// projects::install.
struct LeaseState;
void install_leases(const Backend& backend);

// The legacy review file ("review-<id>.json" in the data directory) holds its
// project while it exists. It belongs to the review subsystem; until that
// subsystem installs its own holder, the projects module installs this one.
Result<bool> legacy_review_holds(const Backend& backend, std::string_view project_id);

}  // namespace lumora::projects
