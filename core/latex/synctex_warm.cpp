#include "core/latex/synctex_warm.h"

#include "core/latex/file_io.h"

namespace lumora::latex {

void warm_synctex(LatexCompilerState& state, std::string_view root) {
  auto build = find_build(state, root);
  if (!build.ok() || !*build) return;
  const BuildInfo& info = **build;
  const auto compressed = info.build_dir / (info.stem + ".synctex.gz");
  const auto plain = info.build_dir / (info.stem + ".synctex");
  // The same file the searches choose: the compressed one first.
  if (entry_exists(compressed))
    (void)state.synctex.load(compressed, true);
  else if (entry_exists(plain))
    (void)state.synctex.load(plain, false);
}

}  // namespace lumora::latex
