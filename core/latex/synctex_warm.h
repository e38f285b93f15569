// Indexing a build's SyncTeX data before anyone asks: a large document's
// first jump after a compile would otherwise pay for decoding and parsing all
// of it.
#pragma once

#include <string_view>

#include "core/latex/state.h"

namespace lumora::latex {

// Blocking. Indexes the SyncTeX data of the project's last build into the
// state's cache; a search that arrives meanwhile waits for this index rather
// than building its own. Errors are left for the searches to report.
void warm_synctex(LatexCompilerState& state, std::string_view root);

}  // namespace lumora::latex
