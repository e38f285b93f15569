// The templates subsystem: the private template library, projects made from
// its templates, and their previews.
#include "core/templates/install.h"

#include "core/base/base64.h"
#include "core/projects/paths.h"
#include "core/templates/create.h"
#include "core/templates/library.h"
#include "core/templates/preview.h"
#include "core/templates/state.h"

namespace lumora::templates {

void install(dispatch::Seam& seam) {
  seam.backend.install_state<TemplatesState>();
  // Each is an operation of the backend, so shutdown waits for it; none
  // takes a shared lock (previews take their own).
  const dispatch::Policy policy{.thread = dispatch::Thread::pool, .guarded = true, .lock = dispatch::Lock::none};

  seam.commands.add("template_list", policy, [](const dispatch::Request& r) -> dispatch::Work {
    return [&r] { return dispatch::answer_record(list(r.backend)); };
  });

  seam.commands.add("template_create_project", policy, [](const dispatch::Request& r) -> dispatch::Work {
    std::string id = r.args.text("id");
    std::string revision = r.args.text("revision");
    std::string destination = r.args.text("destination");
    return [&r, id = std::move(id), revision = std::move(revision), destination = std::move(destination)] {
      return dispatch::answer_record(create_project(r.backend, id, revision, destination));
    };
  });

  // The PDF crosses as base64 with its revision, like every PDF the page gets.
  seam.commands.add("template_preview", policy, [](const dispatch::Request& r) -> dispatch::Work {
    std::string id = r.args.text("id");
    std::string revision = r.args.text("revision");
    const bool retry = r.args.boolean("retry");
    return [&r, id = std::move(id), revision = std::move(revision), retry] {
      auto pdf = preview(r.backend, id, revision, retry);
      if (!pdf.ok()) return dispatch::Answer::failure(pdf);
      Json answer;
      answer["pdfBase64"] = base64_encode(*pdf);
      answer["revision"] = projects::revision(*pdf);
      return dispatch::Answer::success(OrderedJson(answer));
    };
  });
}

}  // namespace lumora::templates
