// Optimised PDF export, as a project operation.
#include "core/pdf_export/install.h"

#include "core/pdf_export/optimize.h"
#include "core/services/router.h"

namespace lumora::pdf_export {

// Registers the operation without a lock and marks it blocking, because the handler waits for a
// Ghostscript run. A missing or non-string pdfBase64 is refused before optimize is called;
// failures from optimize are returned as the operation's own.
void install(dispatch::Seam& seam) {
  services::operations(seam.backend)
      .add("optimize_pdf", services::OperationPolicy{.lock = dispatch::Lock::none, .project = true, .blocking = true},
           [](const services::OperationRequest& r) -> Result<OrderedJson> {
             const Json* pdf = r.args.find("pdfBase64");
             if (!pdf || !pdf->is_string()) return fail(ErrorCode::invalid_argument, std::string(kMissingPdfData));
             LUMORA_ASSIGN_OR_RETURN(auto result, optimize(r.backend, pdf->get_ref<const std::string&>()));
             return OrderedJson(result);
           });
}

}  // namespace lumora::pdf_export
