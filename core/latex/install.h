#pragma once

#include <string_view>

#include "core/dispatch/seam.h"

namespace lumora::latex {

inline constexpr std::string_view kInvalidSourceLine = "Invalid source line";

// A built PDF as the page receives it: {"pdfBase64", "revision"}.
OrderedJson pdf_answer(std::string_view bytes);

// Adds this subsystem to the core (see core/dispatch/seam.h).
void install(dispatch::Seam& seam);

}  // namespace lumora::latex
