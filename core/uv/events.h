// The uv installer's events for the page. Both reach it only through a sink
// bound to the window that started the install: the page listens for them
// from that window alone.
#pragma once

#include <string>

#include "core/events/events.h"

namespace lumora::uv {

// One line of the installer's output, as a string.
inline constexpr EventKind kInstallOutputEvent{"uv-install-output", true};
BackendEvent install_output_event(std::string line);

// The install ended: whether it succeeded, as a boolean.
inline constexpr EventKind kInstallCompleteEvent{"uv-install-complete", true};
BackendEvent install_complete_event(bool success);

}  // namespace lumora::uv
