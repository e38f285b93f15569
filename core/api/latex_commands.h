// The commands of the compile subsystem: the project service router and the
// TeX installation report.
#pragma once

#include "core/dispatch/dispatch.h"

namespace lumora::dispatch {

void register_latex_commands(CommandTable& table);

}  // namespace lumora::dispatch
