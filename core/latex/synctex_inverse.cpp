/*
 * Resolves a click to a source line in three steps: the build record of the project root gives the
 * folder and stem, the SyncTeX file beside it is loaded as an index through the cache, and the
 * index is asked for the answer. The cache of the compiler state is reused between searches, so
 * the search itself is only a lookup once an index is loaded. Failures come back as text with a
 * fixed prefix, and standard exceptions thrown by the search become such a failure too.
 */
#include "core/latex/synctex_inverse.h"

#include <sys/stat.h>

#include <exception>

#include "core/latex/file_io.h"
#include "core/latex/synctex_index.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Json synctex_result_value(const SynctexResult& result) {
  return Json{{"column", result.column}, {"file", result.file}, {"line", result.line}};
}

Result<SynctexAnswer> search_synctex(const fs::path& compressed, const fs::path& plain, std::uint32_t page, double x,
                                     double y, SynctexCache* cache) {
  SynctexCache once;  // without a shared cache, a private one for this search
  SynctexCache& texts = cache ? *cache : once;
  SynctexCache::Failure failure = SynctexCache::Failure::none;
  SynctexCache::Index index;
  // The compressed file wins when both exist, and an error in it ends the search without trying
  // the plain one.
  if (entry_exists(compressed)) {
    auto loaded = texts.load(compressed, true, &failure);
    if (!loaded.ok())
      return fail(std::string(failure == SynctexCache::Failure::decode ? kFailedToDecompress : kFailedToReadSynctexGz) +
                  loaded.error());
    index = std::move(loaded).value();
  } else if (entry_exists(plain)) {
    auto loaded = texts.load(plain, false, &failure);
    if (!loaded.ok()) return fail(std::string(kFailedToReadSynctex) + loaded.error());
    index = std::move(loaded).value();
  } else {
    return fail(std::string(kNoSynctexData));
  }
  auto answer = synctex_index_edit(*index, page, x, y);
  if (!answer) return fail(std::string(kCouldNotResolve));
  return std::move(*answer);
}

Result<SynctexResult> synctex_edit(LatexCompilerState& state, std::string_view root, std::uint32_t page, double x,
                                   double y) {
  auto build = find_build(state, root);
  if (!build.ok()) return fail(build.error());
  if (!*build) return fail(std::string(kNoBuildFound));
  const BuildInfo& info = **build;
  const fs::path compressed = info.build_dir / (info.stem + ".synctex.gz");
  const fs::path plain = info.build_dir / (info.stem + ".synctex");

  Result<SynctexAnswer> answer = fail(std::string());
  try {
    answer = search_synctex(compressed, plain, page, x, y, &state.synctex);
  } catch (const std::exception& e) {
    return fail(std::string(kSynctexPanicked) + e.what());
  }
  if (!answer.ok()) return fail(answer.error());

  // TeX names files as "<build folder>/./<relative path>".
  std::string file = std::move(answer->file);
  const std::string dir = path_text_lossy(info.build_dir);
  // With build folder "/b", "/b/./ch/a.tex" becomes "./ch/a.tex" here and "ch/a.tex" below. A file
  // outside the folder keeps its full name.
  if (starts_with(file, dir + "/"))
    file.erase(0, dir.size() + 1);
  else if (starts_with(file, dir + "\\"))
    file.erase(0, dir.size() + 1);
  if (file.size() >= 2 && (starts_with(file, "./") || starts_with(file, ".\\"))) file.erase(0, 2);
  // The column is a constant 0, whatever the index answered.
  return SynctexResult{std::move(file), answer->line, 0};
}

}  // namespace lumora::latex
