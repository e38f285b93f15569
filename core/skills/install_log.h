// The installer's running log: each line goes to standard error and to the
// page as "skills-install-log".
#pragma once

#include <string_view>

#include "core/backend.h"

namespace lumora::skills {

void emit_log(const OperationContext& ctx, std::string_view line);

}  // namespace lumora::skills
