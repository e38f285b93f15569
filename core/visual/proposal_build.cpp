/*
 * Turns one side of a stored proposal into a PDF with its source boxes and packs both into an
 * answer. The order is fixed: capture yields the id that build compiles, and the boxes and PDF are
 * read from the folder only after build succeeds. The first failure ends the sequence and is
 * returned.
 */
#include "core/visual/proposal_build.h"

#include "core/base/files.h"
#include "core/latex/synctex_parser.h"
#include "core/proposals/store.h"
#include "core/visual/artifacts.h"

namespace lumora::visual {

Result<OrderedJson> proposal_compile(const Backend& backend, std::string_view project_id,
                                     const dispatch::Args& args) {
  const std::string proposal_id = args.text("proposalId");
  const std::uint64_t generation = args.count("generation");
  LUMORA_ASSIGN_OR_RETURN(proposals::Proposal proposal, proposals::load(backend, proposal_id));
  // Checked before anything is captured: a request for generation 3 of a proposal now at 4 ends in
  // a conflict and writes no artifact.
  if (proposal.project_id != project_id || proposal.generation != generation)
    return fail(ErrorCode::conflict, std::string(kStaleBuild));
  LUMORA_ASSIGN_OR_RETURN(proposals::Review baseline, proposals::snapshot(backend, proposal));
  const Json* side = args.find("side");
  // A missing side, a non-string or any text other than "base" selects the after side.
  const bool base = side && side->is_string() && side->get<std::string>() == "base";
  const std::string main = args.text("mainFile");

  LUMORA_ASSIGN_OR_RETURN(std::string id, capture(backend, proposal.id, main, base ? baseline.before : baseline.after));
  LUMORA_TRY(build(backend, proposal.id, id));
  LUMORA_ASSIGN_OR_RETURN(std::filesystem::path folder, artifact(backend, proposal.id, id));
  LUMORA_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<latex::SourceBox>> locations,
                          stored_boxes(backend, folder));
  LUMORA_ASSIGN_OR_RETURN(std::string pdf, read_whole_file(folder / kOutputFile));

  OrderedJson out = ordered_object(8);
  out["artifactId"] = id;
  out["bytes"] = byte_array(pdf);
  out["generation"] = generation;
  out["locations"] = boxes_answer(*locations);
  out["projectId"] = std::string(project_id);
  out["proposalId"] = proposal.id;
  out["threadId"] = proposal.thread_id ? OrderedJson(*proposal.thread_id) : OrderedJson(nullptr);
  out["workspaceId"] = proposal.id;
  return out;
}

}  // namespace lumora::visual
