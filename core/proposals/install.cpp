#include "core/proposals/install.h"

#include <mutex>

#include "core/projects/unlocked.h"
#include "core/proposals/application.h"
#include "core/proposals/lock.h"
#include "core/proposals/operations.h"
#include "core/services/router.h"

namespace lumora::proposals {
namespace {

struct ProposalsState {
  std::once_flag recovered;
};

}  // namespace

void install(dispatch::Seam& seam) {
  ProposalsState& state = seam.backend.install_state<ProposalsState>();
  projects::add_lease_holder(seam.backend, std::string(kLegacyReviewHolder), &legacy_review_holds);
  projects::add_lease_holder(seam.backend, std::string(kProposalsHolder), &proposals_hold);

  services::OperationTable& operations = services::operations(seam.backend);
  // Blocking work on the pool without the service lock: the operations that
  // change proposals take the registry lock themselves.
  operations.add_family("proposal_", services::OperationPolicy{dispatch::Lock::none, true, true},
                        [](const services::OperationRequest& r) {
                          return service(r.backend, *r.project, r.operation, r.args);
                        });

  // Settled once per backend, before the first command: a journal left by a
  // crash is rolled forward and a turn left running becomes interrupted.
  std::call_once(state.recovered, [&] { recover_inner(seam.backend, true); });
}

}  // namespace lumora::proposals
