#include "core/latex/state.h"

namespace lumora::latex {

void cleanup_all_builds(LatexCompilerState&) {}

}  // namespace lumora::latex
