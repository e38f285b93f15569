// uv and the projects' Python environments.
#include "core/uv/install.h"

#include <exception>
#include <memory>

#include "core/projects/unlocked.h"
#include "core/runtime/worker_pool.h"
#include "core/services/router.h"
#include "core/uv/events.h"
#include "core/uv/find.h"
#include "core/uv/installer.h"
#include "core/uv/venv.h"

namespace lumora::uv {
namespace {

namespace fs = std::filesystem;
using dispatch::Answer;
using dispatch::Lock;
using services::OperationPolicy;
using services::OperationRequest;

// Answers at once; the installation goes on in a task of its own, which holds
// an operation of the backend until it has reported its end, so quitting
// stops it and waits for "uv-install-complete" false.
Answer start_install(const dispatch::Request& request, const std::optional<std::string>& given_url) {
  Result<std::string> url = release_url(given_url);
  if (!url.ok()) return Answer::failure(url);
  const Backend& backend = request.backend;
  const fs::path local = backend.config().home_dir / ".local";
  const fs::path bin = local / "bin";
  if (Status prepared = backend.prepare_directory(bin, local); !prepared.ok()) return Answer::failure(prepared);
  Result<OperationGuard> guard = backend.enter();
  if (!guard.ok()) return Answer::failure(guard);
  auto held = std::make_shared<OperationGuard>(std::move(guard.value()));
  InstallPlan plan{url.value(), bin, machine_name()};
  task_pool().spawn([held, plan, sink = request.caller.window_events] {
    bool installed = false;
    try {
      installed = run_install(plan, held->backend(), [&sink](std::string line) {
        sink.emit(install_output_event(std::move(line)));
      });
    } catch (const std::exception& error) {
      sink.emit(install_output_event(std::string(kInstallFailed) + error.what()));
    }
    sink.emit(install_complete_event(installed));
  });
  return Answer::success(nullptr);
}

Result<OrderedJson> venv_status_operation(const OperationRequest& r) {
  std::optional<VenvInfo> info = project_venv_status(r.project->root);
  if (!info) return OrderedJson(nullptr);
  return venv_info_value(*info);
}

Result<OrderedJson> setup_venv_operation(const OperationRequest& r) {
  LUMORA_TRY(projects::check_unlocked(r.backend, r.project_id));
  LUMORA_ASSIGN_OR_RETURN(const VenvInfo info, setup_project_venv(r.backend, r.project->root));
  return venv_info_value(info);
}

}  // namespace

void install(dispatch::Seam& seam) {
  constexpr dispatch::Policy kGuarded{.thread = dispatch::Thread::pool, .guarded = true, .lock = Lock::none};
  seam.commands.add("check_uv_status", kGuarded, [](const dispatch::Request& request) -> dispatch::Work {
    return [&request] {
      return Answer::success(OrderedJson(uv_status(find_uv_binary(request.backend), request.backend)));
    };
  });
  seam.commands.add("install_uv", kGuarded, [](const dispatch::Request& request) -> dispatch::Work {
    std::optional<std::string> url = request.args.optional_text("releaseUrl");
    return [&request, url] { return start_install(request, url); };
  });

  services::OperationTable& operations = services::operations(seam.backend);
  // Under the service lock like every locked project operation; the uv and
  // pip runs stop at shutdown, so quitting never waits on them.
  operations.add("project_venv_status", OperationPolicy{.lock = Lock::service, .project = true, .blocking = true},
                 &venv_status_operation);
  operations.add("setup_project_venv", OperationPolicy{.lock = Lock::service, .project = true, .blocking = true},
                 &setup_venv_operation);
}

}  // namespace lumora::uv
