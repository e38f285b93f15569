// The LaTeX subsystem: the compiler state and its shutdown step, the TeX
// installation report and the compile and SyncTeX operations.
#include "core/latex/install.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "core/base/base64.h"
#include "core/latex/pipeline.h"
#include "core/latex/state.h"
#include "core/latex/synctex_follow.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_inverse.h"
#include "core/latex/synctex_warm.h"
#include "core/latex/tools.h"
#include "core/projects/paths.h"
#include "core/runtime/worker_pool.h"
#include "core/services/router.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using dispatch::Lock;
using services::OperationPolicy;
using services::OperationRequest;

// A source line is counted from 1 and fits in 32 bits.
std::optional<std::uint32_t> source_line_number(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 1) return std::nullopt;
  const auto line = value->get<std::uint64_t>();
  if (line < 1 || line > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(line);
}

// The page's setting for how long a compile may run, in seconds; absent or
// null leaves the default.
Result<std::chrono::seconds> compile_time_limit(const dispatch::Args& args) {
  const Json* value = args.find("timeLimitSeconds");
  if (!value) return kDefaultCompileTimeLimit;
  if (!value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 1) ||
      value->get<std::uint64_t>() < 1 ||
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxCompileTimeLimit.count()))
    return fail(ErrorCode::invalid_argument, std::string(kInvalidTimeLimit));
  return std::chrono::seconds(value->get<std::int64_t>());
}

// The first jump after a compile must not pay for indexing the new SyncTeX
// data: the follower indexes it while the engine writes it, and what it
// could not index is indexed after the compile, off the caller's path. The
// guard keeps shutdown waiting until both are done.
void warm_synctex_after_compile(std::shared_ptr<OperationGuard> held, std::shared_ptr<SynctexFollower> follower,
                                const std::string& root, bool compiled) {
  task_pool().spawn([held, follower, root, compiled] {
    follower->join();
    if (compiled) warm_synctex(held->backend().state<LatexCompilerState>(), root);
  });
}

// The main file must be a project path; the compile gets the text as given.
Result<OrderedJson> compile_operation(const OperationRequest& r) {
  const std::string main_file = r.args.text("mainFile");
  if (auto checked = projects::resolve(r.project->root, main_file); !checked.ok()) return std::move(checked).take_error();
  const std::string root = path_text_lossy(r.project->root);
  LatexCompilerState& state = r.backend.state<LatexCompilerState>();
  if (r.operation == "compile_latex") {
    LUMORA_ASSIGN_OR_RETURN(auto limit, compile_time_limit(r.args));
    // The guard keeps the state alive for the follower, which may outlive
    // this call; during shutdown nothing is followed or warmed.
    auto guard = r.backend.enter();
    std::shared_ptr<OperationGuard> held;
    std::shared_ptr<SynctexFollower> follower;
    EnginePassHooks hooks;
    if (guard.ok()) {
      held = std::make_shared<OperationGuard>(std::move(guard).value());
      follower = std::make_shared<SynctexFollower>(state.synctex, r.backend.shutdown_signal(),
                                                   persistent_build_dir(fs::path(root)), document_stem(main_file));
      hooks = follower->hooks();
    }
    auto pdf = compile_latex(state, r.backend.shutdown_signal(), root, main_file, limit, follower ? &hooks : nullptr);
    if (follower) warm_synctex_after_compile(std::move(held), std::move(follower), root, pdf.ok());
    if (!pdf.ok()) return std::move(pdf).take_error();
    return pdf_answer(*pdf);
  }
  LUMORA_ASSIGN_OR_RETURN(auto pdf, load_existing_pdf(state, root, main_file));
  if (!pdf) return OrderedJson(nullptr);
  return pdf_answer(*pdf);
}

Result<OrderedJson> synctex_view_operation(const OperationRequest& r) {
  const std::string main_file = r.args.text("mainFile");
  const std::string file_path = r.args.text("filePath");
  if (auto checked = projects::resolve(r.project->root, main_file); !checked.ok()) return std::move(checked).take_error();
  if (auto checked = projects::resolve(r.project->root, file_path); !checked.ok()) return std::move(checked).take_error();
  const auto line = source_line_number(r.args.find("line"));
  if (!line) return fail(ErrorCode::invalid_argument, std::string(kInvalidSourceLine));
  const std::string source_line = r.args.text("sourceLine");
  const std::string pdf_revision = r.args.text("pdfRevision");
  auto box = synctex_view(fs::path(path_text_lossy(r.project->root)), main_file, file_path, *line, source_line,
                          pdf_revision, &r.backend.state<LatexCompilerState>().synctex);
  if (!box.ok()) return std::move(box).take_error();
  if (!*box) return OrderedJson(nullptr);
  return OrderedJson(source_box_value(**box));
}

Result<OrderedJson> synctex_edit_operation(const OperationRequest& r) {
  const std::uint64_t page = r.args.count("page");
  const double x = r.args.number("x");
  const double y = r.args.number("y");
  // The page number is the count's low 32 bits.
  const auto low_bits = static_cast<std::uint32_t>(page & 0xFFFFFFFFu);
  LUMORA_ASSIGN_OR_RETURN(auto result,
                          synctex_edit(r.backend.state<LatexCompilerState>(), path_text_lossy(r.project->root), low_bits, x, y));
  return OrderedJson(synctex_result_value(result));
}

}  // namespace

// As base64 text: a 5 MiB PDF as an array of numbers was 18.7 MB of reply
// text and most of a second of encoding on the host. The revision lets the
// page key its document cache and forward searches without hashing again.
OrderedJson pdf_answer(std::string_view bytes) {
  OrderedJson answer = OrderedJson::object();
  answer["pdfBase64"] = base64_encode(bytes);
  answer["revision"] = projects::revision(bytes);
  return answer;
}

void install(dispatch::Seam& seam) {
  seam.backend.install_state<LatexCompilerState>();
  seam.backend.add_shutdown_step("latex builds", [](const Backend& backend) {
    cleanup_all_builds(backend.state<LatexCompilerState>());
  });

  // Unguarded: the page may ask while the backend shuts down.
  seam.commands.add("detect_texlive",
                    dispatch::Policy{.thread = dispatch::Thread::pool, .guarded = false, .lock = Lock::none},
                    [](const dispatch::Request&) -> dispatch::Work {
                      return [] { return dispatch::Answer::success(OrderedJson(detect_texlive())); };
                    });

  services::OperationTable& operations = services::operations(seam.backend);
  // Compiles have locks of their own (the permits and one lock per project):
  // a long compile never holds a SyncTeX jump back.
  operations.add("compile_latex", OperationPolicy{.lock = Lock::none, .project = true, .blocking = false},
                 &compile_operation);
  operations.add("load_existing_pdf", OperationPolicy{.lock = Lock::none, .project = true, .blocking = false},
                 &compile_operation);
  operations.add("synctex_view", OperationPolicy{.lock = Lock::service, .project = true, .blocking = true},
                 &synctex_view_operation);
  operations.add("synctex_edit", OperationPolicy{.lock = Lock::service, .project = true, .blocking = false},
                 &synctex_edit_operation);
}

}  // namespace lumora::latex
