// The skills' event for the page.
#pragma once

#include <string_view>

#include "core/events/events.h"

namespace lumora::skills {

// One line of an install's log, as a string.
inline constexpr EventKind kInstallLogEvent{"skills-install-log", false};
BackendEvent install_log_event(std::string_view line);

}  // namespace lumora::skills
