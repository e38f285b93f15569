/*
 * Builds an event from its constant, copying the name into owned storage.
 */
#include "core/events/events.h"

#include <utility>

namespace lumora {

BackendEvent EventKind::with(OrderedJson payload) const {
  return BackendEvent{std::string(name), std::move(payload), needs_window};
}

}  // namespace lumora
