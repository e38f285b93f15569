#include "core/proposals/install.h"

#include <mutex>

#include "core/history/operations.h"
#include "core/projects/unlocked.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/application.h"
#include "core/proposals/legacy_review.h"
#include "core/proposals/lock.h"
#include "core/proposals/operations.h"
#include "core/services/router.h"

namespace lumora::proposals {
namespace {

struct ProposalsState {
  std::once_flag recovered;
};

void install_legacy_review(dispatch::Seam& seam) {
  legacy::install_state(seam.backend);
  seam.backend.add_hook("proposals", history::AgentSteps{&settle_implicit_history, &history_baseline});
  const dispatch::Policy guarded{.thread = dispatch::Thread::pool, .guarded = true, .lock = dispatch::Lock::none};
  seam.commands.add("project_review", guarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    return [&r, project_id] {
      auto view = project_review(r.backend, project_id);
      if (!view.ok()) return dispatch::Answer::failure(view);
      return dispatch::Answer::success(OrderedJson(*view));
    };
  });
  seam.commands.add("project_resolve_review", guarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    auto path = r.args.text("path");
    auto undo = r.args.boolean("undo");
    return [&r, project_id, path, undo] {
      return dispatch::answer(project_resolve_review(r.backend, project_id, path, undo));
    };
  });
  // Waits for the service lock, where the single-path command only tries it.
  seam.commands.add("project_resolve_review_batch",
                    dispatch::Policy{.thread = dispatch::Thread::pool, .guarded = true, .lock = dispatch::Lock::service},
                    [](const dispatch::Request& r) -> dispatch::Work {
                      auto project_id = r.args.text("projectId");
                      auto paths = r.args.text_list("paths");
                      auto undo = r.args.boolean("undo");
                      auto expected = r.args.optional_text("expectedRevision");
                      return [&r, project_id, paths, undo, expected] {
                        auto answer = resolve_batch_reserved(r.backend, project_id, paths, undo, expected);
                        if (!answer.ok()) return dispatch::Answer::failure(answer);
                        return dispatch::Answer::success(OrderedJson(*answer));
                      };
                    });
  seam.commands.add("project_discard_damaged_review", guarded, [](const dispatch::Request& r) -> dispatch::Work {
    auto project_id = r.args.text("projectId");
    return [&r, project_id] { return dispatch::answer(discard_damaged_review(r.backend, project_id)); };
  });
  services::operations(seam.backend)
      .add("review_refresh",
           services::OperationPolicy{.lock = dispatch::Lock::service, .project = true, .blocking = true},
           [](const services::OperationRequest& r) -> Result<OrderedJson> {
             LUMORA_ASSIGN_OR_RETURN(auto view, refresh_review(r.backend, r.project_id));
             return OrderedJson(view);
           });
}

}  // namespace

void install(dispatch::Seam& seam) {
  ProposalsState& state = seam.backend.install_state<ProposalsState>();
  seam.backend.add_hook(std::string(kLegacyReviewHolder), projects::LeaseHolder{&legacy_review_holds});
  seam.backend.add_hook(std::string(kProposalsHolder), projects::LeaseHolder{&proposals_hold});

  services::OperationTable& operations = services::operations(seam.backend);
  // Blocking work on the pool without the service lock: the operations that
  // change proposals take the registry lock themselves.
  operations.add_family("proposal_",
                        services::OperationPolicy{.lock = dispatch::Lock::none, .project = true, .blocking = true},
                        [](const services::OperationRequest& r) {
                          return service(r.backend, *r.project, r.operation, r.args);
                        });

  install_legacy_review(seam);

  // Settled once per backend, before the first command: an acceptance cut
  // off by a crash is finished and a legacy review left active is closed,
  // then a journal is rolled forward and a turn left running becomes
  // interrupted.
  // Neither may keep the backend from starting, whatever it meets.
  std::call_once(state.recovered, [&] {
    (void)catching([&]() -> Status {
      recover(seam.backend);
      return {};
    });
    (void)catching([&]() -> Status {
      recover_inner(seam.backend, true);
      return {};
    });
  });
}

}  // namespace lumora::proposals
