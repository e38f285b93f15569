// The compile pipeline's shared state, one per backend.
#pragma once

namespace lumora::latex {

struct LatexCompilerState {};

// Forgets every build record; build folders on disk stay.
void cleanup_all_builds(LatexCompilerState& state);

}  // namespace lumora::latex
