#include "core/latex/synctex_forward.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <tuple>

#include "core/base/json.h"
#include "core/latex/file_io.h"
#include "core/latex/pipeline.h"
#include "core/projects/paths.h"
#include "core/base/text.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Line `number` (from 1) of the text split at each line feed; a text ending
// in a line feed has an empty last line, as the editor shows it.
std::optional<std::string_view> nth_line(std::string_view text, std::uint32_t number) {
  std::size_t start = 0;
  for (std::uint32_t index = 1;; ++index) {
    const auto end = text.find('\n', start);
    if (index == number) return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace

Result<std::optional<std::shared_ptr<const std::string>>> read_synctex_beside(const fs::path& pdf_path,
                                                                              SynctexCache* cache) {
  using Text = std::optional<std::shared_ptr<const std::string>>;
  const fs::path compressed = fs::path(pdf_path).replace_extension("synctex.gz");
  const fs::path plain = fs::path(pdf_path).replace_extension("synctex");
  const bool gz = entry_exists(compressed);
  if (!gz && !entry_exists(plain)) return Text();
  SynctexCache once;  // without a shared cache, a private one for this read
  auto text = (cache ? *cache : once).load(gz ? compressed : plain, gz);
  if (!text.ok()) return fail(text.error());
  return Text(std::move(text).value());
}

Result<std::optional<SourceBox>> synctex_view(const fs::path& root, std::string_view main_file,
                                              std::string_view file_path, std::uint32_t line,
                                              std::string_view source_line, std::string_view pdf_revision,
                                              SynctexCache* cache) {
  using Answer = std::optional<SourceBox>;
  auto pdf = find_existing_pdf(root, main_file);
  if (!pdf.ok()) return fail(pdf.error());
  if (!*pdf) return Answer();
  // The page shows an older PDF: its boxes would point at the wrong place.
  if (projects::revision((*pdf)->bytes) != pdf_revision) return Answer();
  const fs::path pdf_dir = (*pdf)->path.parent_path();
  if (pdf_dir.empty()) return fail(std::string(kInvalidPdfDirectory));

  auto synctex = read_synctex_beside((*pdf)->path, cache);
  if (!synctex.ok()) return fail(synctex.error());
  if (!*synctex) return Answer();

  // A PDF of the build folder was made from the build folder's copy of the
  // source, so that is the text the editor's line must still match.
  const fs::path base = lies_within(pdf_dir, persistent_build_dir(root)) ? pdf_dir : root;
  auto source_path = projects::resolve(base, file_path);
  if (!source_path.ok()) return fail(source_path.error());
  auto source = read_whole_file(*source_path);
  if (!source.ok() || !is_valid_utf8(*source)) return Answer();
  auto compiled_line = nth_line(*source, line);
  if (!compiled_line || trim(*compiled_line) != trim(source_line)) return Answer();

  const std::uint32_t last = line > std::numeric_limits<std::uint32_t>::max() - 2
                                 ? std::numeric_limits<std::uint32_t>::max()
                                 : line + 2;
  const std::string_view text = ***synctex;
  std::vector<SourceBox> boxes = forward_synctex_matching(text, pdf_dir, file_path, line, last);
  // The data read again relative to the project root, when that differs;
  // skipped when no input file is named by that path there.
  if (!std::equal(pdf_dir.begin(), pdf_dir.end(), root.begin(), root.end()) &&
      synctex_mentions_file(text, root, file_path)) {
    std::vector<SourceBox> more = forward_synctex_matching(text, root, file_path, line, last);
    boxes.insert(boxes.end(), more.begin(), more.end());
  }

  const SourceBox* best = nullptr;
  for (const SourceBox& box : boxes) {
    auto rank = [line](const SourceBox& b) { return std::make_tuple(b.line - line, b.page); };
    if (!best || rank(box) < rank(*best) || (rank(box) == rank(*best) && box.y < best->y)) best = &box;
  }
  if (!best) return Answer();
  return Answer(*best);
}

}  // namespace lumora::latex
