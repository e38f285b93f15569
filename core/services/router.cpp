#include "core/services/router.h"

#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "core/backend_inner.h"
#include "core/latex/pipeline.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_inverse.h"
#include "core/latex/synctex_warm.h"
#include "core/pdf_export/optimize.h"
#include "core/project_preview/preview.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/runtime/fifo_lock.h"
#include "core/runtime/worker_pool.h"

namespace lumora::services {
namespace {

namespace fs = std::filesystem;

Result<OrderedJson> unsupported() { return fail(std::string(kUnsupportedProjectService)); }

// Operations of subsystems that are not built yet. Each answers like an
// unknown operation until its subsystem replaces the line with its call.
Result<OrderedJson> proposal_compile(const Backend&, std::string_view, const Json&) { return unsupported(); }
Result<OrderedJson> proposals_service(const Backend&, std::string_view, std::string_view, const Json&) {
  return unsupported();
}
Result<OrderedJson> visual_service(const Backend&, std::string_view, std::string_view, const Json&) {
  return unsupported();
}
Result<OrderedJson> review_refresh(const Backend&, std::string_view) { return unsupported(); }
// Its subsystem calls codex::assert_unlocked before "history_restore" and "history_snapshot".
Result<OrderedJson> history_dispatch(const Backend&, std::string_view, const projects::Project&, const Json&) {
  return unsupported();
}
// Its subsystem calls codex::assert_unlocked first.
Result<OrderedJson> setup_project_venv(const Backend&, const projects::Project&) { return unsupported(); }
Result<OrderedJson> project_venv_status(const projects::Project&) { return unsupported(); }

const Json* argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Result<std::string> required_text(const Json& args, std::string_view key) {
  const Json* value = argument(args, key);
  if (!value || !value->is_string()) return fail(std::string(kMissingPrefix) + std::string(key));
  return value->get<std::string>();
}

// A JSON integer that is not negative, whatever its stored representation.
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> coordinate(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Runs a blocking step, turning an escaped failure into its text.
template <class F>
Result<OrderedJson> blocking(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The first jump after a compile must not pay for indexing the new SyncTeX
// data, so it is indexed now, off the caller's path; the guard keeps shutdown
// waiting until the index is built.
void warm_synctex_after_compile(const Backend& backend, const std::string& root) {
  auto guard = backend.enter();
  if (!guard.ok()) return;
  auto held = std::make_shared<OperationGuard>(std::move(guard).value());
  task_pool().spawn([held, root] { latex::warm_synctex(held->backend().inner().latex, root); });
}

Result<OrderedJson> compile_operation(const Backend& backend, std::string_view operation,
                                      const projects::Project& project, const Json& args) {
  auto main_file = required_text(args, "mainFile");
  if (!main_file.ok()) return fail(main_file.error());
  auto resolved = projects::resolve(project.root, *main_file);
  if (!resolved.ok()) return fail(resolved.error());
  const std::string root = path_text_lossy(project.root);
  latex::LatexCompilerState& state = backend.inner().latex;
  if (operation == "compile_latex") {
    auto pdf = latex::compile_latex(state, backend.shutdown_signal(), root, *main_file);
    if (!pdf.ok()) return fail(pdf.error());
    warm_synctex_after_compile(backend, root);
    return byte_array(*pdf);
  }
  auto pdf = latex::load_existing_pdf(state, root, *main_file);
  if (!pdf.ok()) return fail(pdf.error());
  if (!*pdf) return OrderedJson(nullptr);
  return byte_array(**pdf);
}

Result<OrderedJson> synctex_view_operation(const Backend& backend, const projects::Project& project,
                                           const std::string& root, const Json& args) {
  auto main_file = required_text(args, "mainFile");
  if (!main_file.ok()) return fail(main_file.error());
  auto file_path = required_text(args, "filePath");
  if (!file_path.ok()) return fail(file_path.error());
  if (auto checked = projects::resolve(project.root, *main_file); !checked.ok()) return fail(checked.error());
  if (auto checked = projects::resolve(project.root, *file_path); !checked.ok()) return fail(checked.error());
  auto line = non_negative_integer(argument(args, "line"));
  if (!line || *line < 1 || *line > std::numeric_limits<std::uint32_t>::max())
    return fail(std::string(kInvalidSourceLine));
  auto source_line = required_text(args, "sourceLine");
  if (!source_line.ok()) return fail(source_line.error());
  auto pdf_revision = required_text(args, "pdfRevision");
  if (!pdf_revision.ok()) return fail(pdf_revision.error());
  return blocking([&]() -> Result<OrderedJson> {
    auto box = latex::synctex_view(fs::path(root), *main_file, *file_path, static_cast<std::uint32_t>(*line),
                                   *source_line, *pdf_revision, &backend.inner().latex.synctex);
    if (!box.ok()) return fail(box.error());
    if (!*box) return OrderedJson(nullptr);
    return OrderedJson(latex::source_box_value(**box));
  });
}

Result<OrderedJson> synctex_edit_operation(const Backend& backend, const std::string& root, const Json& args) {
  auto page = non_negative_integer(argument(args, "page"));
  if (!page) return fail(std::string(kMissingPrefix) + "page");
  auto x = coordinate(argument(args, "x"));
  if (!x) return fail(std::string(kMissingPrefix) + "x");
  auto y = coordinate(argument(args, "y"));
  if (!y) return fail(std::string(kMissingPrefix) + "y");
  const auto low_bits = static_cast<std::uint32_t>(*page & 0xFFFFFFFFu);
  auto result = latex::synctex_edit(backend.inner().latex, root, low_bits, *x, *y);
  if (!result.ok()) return fail(result.error());
  return OrderedJson(latex::synctex_result_value(*result));
}

// Review refresh, history, SyncTeX jumps and the Python environment: one at
// a time across all projects, and against agent turn starts.
Result<OrderedJson> locked_operation(const Backend& backend, std::string_view project_id,
                                     std::string_view operation, const Json& args) {
  runtime::FifoLock& lock = backend.inner().service_lock;
  lock.lock();
  struct Unlock {
    runtime::FifoLock& lock;
    ~Unlock() { lock.unlock(); }
  } unlock{lock};

  auto project = projects::get(backend, project_id);
  if (!project.ok()) return fail(project.error());
  const std::string root = path_text_lossy(project->root);

  if (operation == "review_refresh") return review_refresh(backend, project_id);
  if (operation.starts_with("history_")) return history_dispatch(backend, operation, *project, args);
  if (operation == "synctex_view") return synctex_view_operation(backend, *project, root, args);
  if (operation == "synctex_edit") return synctex_edit_operation(backend, root, args);
  if (operation == "setup_project_venv") return setup_project_venv(backend, *project);
  if (operation == "project_venv_status") return project_venv_status(*project);
  return unsupported();
}

}  // namespace

OrderedJson byte_array(std::string_view bytes) {
  OrderedJson array = OrderedJson::array();
  auto& items = array.get_ref<OrderedJson::array_t&>();
  items.reserve(bytes.size());
  for (unsigned char byte : bytes) items.emplace_back(static_cast<std::uint64_t>(byte));
  return array;
}

Result<OrderedJson> project_service(const Backend& backend, std::string_view project_id,
                                    std::string_view operation, const Json& args) {
  if (operation == "project_preview") return blocking([&] { return project_preview::discover(backend, project_id); });
  if (operation == "proposal_compile") return proposal_compile(backend, project_id, args);
  if (operation.starts_with("proposal_")) return proposals_service(backend, project_id, operation, args);
  if (operation == "optimize_pdf") {
    auto project = projects::get(backend, project_id);
    if (!project.ok()) return fail(project.error());
    const Json* pdf = argument(args, "pdfBase64");
    if (!pdf || !pdf->is_string()) return fail(std::string(kMissingPdfData));
    return blocking([&]() -> Result<OrderedJson> {
      auto result = pdf_export::optimize(backend, pdf->get_ref<const std::string&>());
      if (!result.ok()) return fail(result.error());
      return OrderedJson(*result);
    });
  }
  if (operation.starts_with("visual_")) return visual_service(backend, project_id, operation, args);
  if (operation == "compile_latex" || operation == "load_existing_pdf") {
    auto project = projects::get(backend, project_id);
    if (!project.ok()) return fail(project.error());
    return compile_operation(backend, operation, *project, args);
  }
  return locked_operation(backend, project_id, operation, args);
}

}  // namespace lumora::services
