/*
 * Wraps one log line as a JSON string event.
 */
#include "core/skills/events.h"

#include <string>

namespace lumora::skills {

BackendEvent install_log_event(std::string_view line) { return kInstallLogEvent.with(OrderedJson(std::string(line))); }

}  // namespace lumora::skills
