/*
 * Wraps an installer's output line or its final success flag as JSON under the matching event
 * kind.
 */
#include "core/uv/events.h"

#include <utility>

namespace lumora::uv {

BackendEvent install_output_event(std::string line) { return kInstallOutputEvent.with(OrderedJson(std::move(line))); }

BackendEvent install_complete_event(bool success) { return kInstallCompleteEvent.with(OrderedJson(success)); }

}  // namespace lumora::uv
