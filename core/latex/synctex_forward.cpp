#include "core/latex/synctex_forward.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "core/base/json.h"
#include "core/latex/file_io.h"
#include "core/latex/pipeline.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_records.h"
#include "core/projects/paths.h"
#include "core/base/text.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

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

Result<std::optional<SynctexCache::Index>> read_synctex_beside(const fs::path& pdf_path, SynctexCache* cache) {
  using Found = std::optional<SynctexCache::Index>;
  const fs::path compressed = fs::path(pdf_path).replace_extension("synctex.gz");
  const fs::path plain = fs::path(pdf_path).replace_extension("synctex");
  const bool gz = entry_exists(compressed);
  if (!gz && !entry_exists(plain)) return Found();
  SynctexCache once;  // without a shared cache, a private one for this read
  auto index = (cache ? *cache : once).load(gz ? compressed : plain, gz);
  if (!index.ok()) return fail(index.error());
  return Found(std::move(index).value());
}

namespace {

bool same_folder(const fs::path& a, const fs::path& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

std::optional<SourceBox> rank_candidates(std::vector<ForwardCandidate> candidates, std::uint32_t line) {
  std::erase_if(candidates, [](const ForwardCandidate& c) { return c.packing; });
  if (candidates.empty()) return std::nullopt;

  // The nearest line with candidates, the following one first.
  std::set<std::uint32_t> lines;
  for (const auto& c : candidates) lines.insert(c.box.line);
  std::uint32_t chosen = *lines.begin();
  auto distance = [line](std::uint32_t l) { return l >= line ? std::uint64_t(l - line) * 2 : std::uint64_t(line - l) * 2 + 1; };
  for (std::uint32_t l : lines)
    if (distance(l) < distance(chosen)) chosen = l;

  std::map<std::size_t, int> records;  // of the chosen line, by holder
  for (const auto& c : candidates)
    if (c.box.line == chosen) ++records[c.holder];
  const ForwardCandidate* best = nullptr;
  for (const auto& c : candidates) {
    if (c.box.line != chosen) continue;
    if (!best) {
      best = &c;
      continue;
    }
    if (c.box.page != best->box.page) {
      if (c.box.page < best->box.page) best = &c;
      continue;
    }
    const int mine = records[c.holder], theirs = records[best->holder];
    if (mine != theirs) {
      if (mine > theirs) best = &c;
      continue;
    }
    if (c.box.y < best->box.y) best = &c;
  }
  // The whole typeset line: the boxes of the source line on that page that
  // share the chosen box's height band and follow one another within a few
  // blanks (a heading's number and its title are two boxes). A footnote of
  // the same source line lies elsewhere on the page; a piece of it further
  // along a line that mixes several source lines has other text between.
  std::vector<SourceBox> band, others;
  for (const auto& c : candidates) {
    const SourceBox& b = c.box;
    // On the chosen box's line: its middle within that box's height (a box
    // that holds several lines, a table or a paragraph, is not one of them).
    const double middle = b.y + b.h / 2;
    if (b.page == best->box.page && middle >= best->box.y && middle <= best->box.y + best->box.h) (b.line == chosen ? band : others).push_back(b);
  }
  // Whether text of another source line lies between the extent and a box.
  auto text_between = [&others](double from, double to) {
    return std::any_of(others.begin(), others.end(), [&](const SourceBox& o) { return o.w > 0 && o.x >= from && o.x + o.w <= to; });
  };
  SourceBox whole = best->box;
  double left = whole.x, top = whole.y, right = whole.x + whole.w, lower = whole.y + whole.h;
  bool grown = false;
  for (bool grew = true; grew;) {
    grew = false;
    for (const SourceBox& b : band) {
      const double reach = 2 * std::max(lower - top, b.h);
      if (b.x > right + reach || b.x + b.w < left - reach) continue;
      if (b.x >= left && b.x + b.w <= right && b.y >= top && b.y + b.h <= lower) continue;
      if (b.x > right ? text_between(right, b.x) : b.x + b.w < left && text_between(b.x + b.w, left)) continue;
      left = std::min(left, b.x);
      top = std::min(top, b.y);
      right = std::max(right, b.x + b.w);
      lower = std::max(lower, b.y + b.h);
      grew = grown = true;
    }
  }
  // Untouched unless it grew: the chosen box's own figures, to the last bit.
  if (grown) {
    whole.x = left;
    whole.y = top;
    whole.w = right - left;
    whole.h = lower - top;
  }
  return whole;
}

// Candidates relative to the PDF's folder, then to the project root when
// that is another folder; holders of the second base are kept apart.
template <class Candidates>
std::optional<SourceBox> rank_both_bases(const fs::path& pdf_dir, const fs::path& root, std::uint32_t line,
                                         Candidates&& candidates_for) {
  const std::uint32_t first = line > kForwardSearchLines ? line - kForwardSearchLines : 1;
  const std::uint32_t last = line > std::numeric_limits<std::uint32_t>::max() - kForwardSearchLines
                                 ? std::numeric_limits<std::uint32_t>::max()
                                 : line + kForwardSearchLines;
  std::vector<ForwardCandidate> candidates = candidates_for(pdf_dir, first, last);
  if (!same_folder(pdf_dir, root)) {
    const std::size_t apart = std::size_t(1) << (sizeof(std::size_t) * 8 - 1);
    for (ForwardCandidate& c : candidates_for(root, first, last)) {
      c.holder |= apart;
      candidates.push_back(std::move(c));
    }
  }
  return rank_candidates(std::move(candidates), line);
}

}  // namespace

std::optional<SourceBox> forward_box(const SynctexIndex& index, const fs::path& pdf_dir, const fs::path& root,
                                     std::string_view file, std::uint32_t line) {
  return rank_both_bases(pdf_dir, root, line, [&](const fs::path& base, std::uint32_t first, std::uint32_t last) {
    return synctex_index_candidates(index, base, file, first, last);
  });
}

std::optional<SourceBox> forward_box_by_scan(std::string_view text, const fs::path& pdf_dir, const fs::path& root,
                                             std::string_view file, std::uint32_t line) {
  return rank_both_bases(pdf_dir, root, line, [&](const fs::path& base, std::uint32_t first, std::uint32_t last) {
    return forward_candidates(text, base, file, first, last);
  });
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
  const fs::path base = records::lies_within(pdf_dir, persistent_build_dir(root)) ? pdf_dir : root;
  auto source_path = projects::resolve(base, file_path);
  if (!source_path.ok()) return fail(source_path.error());
  auto source = read_whole_file(*source_path);
  if (!source.ok() || !is_valid_utf8(*source)) return Answer();
  auto compiled_line = nth_line(*source, line);
  if (!compiled_line || trim(*compiled_line) != trim(source_line)) return Answer();

  return forward_box(***synctex, pdf_dir, root, file_path, line);
}

}  // namespace lumora::latex
