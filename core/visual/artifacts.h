// Content-addressed builds of a document for the visual comparison. A set of
// captured inputs becomes an artifact: a folder inside
// "<data>/visual-reviews/<owner>/" named by the revision of the manifest that
// lists the inputs by content, so identical inputs are stored and compiled
// once. The owner is a project id (a review's report) or a proposal id (the
// sides of a proposal).
//
// Every input reaches its name by rename after a flush, and the manifest is
// written only after all of them, so a manifest names whole inputs; the PDF
// is written as "output.tmp" and renamed to "output.pdf", so a present
// "output.pdf" is a finished build.
#pragma once

#include <array>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <mutex>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/latex/synctex_parser.h"
#include "core/projects/snapshot.h"
#include "core/runtime/fifo_lock.h"

namespace lumora::visual {

inline constexpr std::string_view kVisualFolder = "visual-reviews";
inline constexpr std::string_view kLatestFile = "latest.json";
inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kInputsFolder = "inputs";
inline constexpr std::string_view kLocationsFile = "locations.json";
inline constexpr std::string_view kSynctexCopy = "output.synctex.gz";
inline constexpr std::string_view kOutputTemp = "output.tmp";
inline constexpr std::string_view kOutputFile = "output.pdf";
inline constexpr std::string_view kBuildFolderPrefix = "build-";
inline constexpr std::string_view kBuildOptions = "v1:synctex=1;interaction=nonstopmode;existing-bibliography-passes";

inline constexpr std::string_view kInvalidArtifactId = "Invalid artifact identifier";
inline constexpr std::string_view kMainMissing = "Main document missing from captured inputs";
inline constexpr std::string_view kInvalidInputPath = "Invalid input path";
inline constexpr std::string_view kCorruptInput = "Captured build input is corrupt";
inline constexpr std::string_view kCorruptOutput = "Built document is damaged; it will be compiled again";
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kManifestExpectation = "struct Manifest";

// Where a killed capture or build can stop (see core/base/crash_point.h):
// after the first input, after the manifest, after "output.tmp", after its
// rename.
inline constexpr std::array<std::string_view, 4> kVisualCrashPoints = {
    "visual-capture-input", "visual-capture-manifest", "visual-build-output-tmp", "visual-build-renamed"};

// Inputs by content: path -> revision, in ascending byte order of the paths.
using RevisionMap = std::map<std::string, std::string, std::less<>>;

struct Manifest {
  std::string project;
  std::string main;
  RevisionMap inputs;
  std::string engine;
  std::string options;
};

// Declared key order; `compact` gives the text whose revision is the id.
OrderedJson manifest_json(const Manifest& manifest);
std::string artifact_id(const Manifest& manifest);
// All five keys required, others ignored.
Result<Manifest> parse_manifest(std::string_view text);
Result<Manifest> read_manifest(const std::filesystem::path& artifact_folder);

// Secrets never become build inputs: a path with a component ".env" or
// beginning ".env.". Capture and the staleness test both use this, so a
// project holding secrets is not stale for ever.
bool captured_input(std::string_view path);
// The revision map of the files `captured_input` keeps.
RevisionMap revision_map(const projects::Snapshot& files);

// "<data>/visual-reviews/<owner>"; the owner must parse as a UUID and is used
// unchanged. Creates only the data folder.
Result<std::filesystem::path> directory(const Backend& backend, std::string_view owner);
// The artifact folder; the id is 40 hexadecimal digits of either case.
Result<std::filesystem::path> artifact(const Backend& backend, std::string_view owner, std::string_view artifact_id);

// Stores `inputs` (less secrets) as an artifact and returns its id; an
// artifact whose manifest exists is returned without writing anything.
// Blocking.
Result<std::string> capture(const Backend& backend, std::string_view owner, std::string_view main,
                            const projects::Snapshot& inputs);

// Compiles the artifact once into "output.pdf" with "locations.json";
// an artifact already built only has "latest.json" rewritten. Blocking: waits
// for the build lock (or shutdown) and a compile permit.
Status build(const Backend& backend, std::string_view owner, std::string_view artifact_id);

// Whether a stored "output.pdf" is whole: it begins as a PDF and ends with
// an end-of-file marker.
bool whole_pdf(const std::filesystem::path& pdf);

// The process's visual builds and clean-ups run one at a time under the
// build lock; a build pins its artifact folder before it waits, so no
// clean-up deletes it meanwhile.
struct BuildState {
  runtime::FifoLock lock;
  std::mutex pins_mutex;
  std::map<std::filesystem::path, std::size_t> pins;
  // The boxes of the last few builds answered, as answers carry them: a
  // repeated request must not parse tens of thousands of boxes again.
  std::mutex answers_mutex;
  std::list<std::pair<std::string, std::shared_ptr<const std::vector<latex::SourceBox>>>> answers;
};

// The boxes as operation answers carry them (keys in alphabetical order).
OrderedJson boxes_answer(const std::vector<latex::SourceBox>& boxes);
// The boxes of a built artifact's "locations.json", from memory while the
// file is the one remembered.
Result<std::shared_ptr<const std::vector<latex::SourceBox>>> stored_boxes(
    const Backend& backend, const std::filesystem::path& artifact_folder);

BuildState& build_state(const Backend& backend);

class BuildPin {
 public:
  BuildPin(BuildState& state, std::filesystem::path folder);
  ~BuildPin();
  BuildPin(const BuildPin&) = delete;
  BuildPin& operator=(const BuildPin&) = delete;

 private:
  BuildState& state_;
  std::filesystem::path folder_;
};

bool pinned(BuildState& state, const std::filesystem::path& folder);

}  // namespace lumora::visual
