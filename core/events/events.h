// What the core reports to the front end, and the interface through which the
// host plugs in where events go. Each subsystem declares its own events (a
// name and a payload builder, core/<subsystem>/events.h); this module knows
// none of them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include "core/base/json.h"

namespace lumora {

// One event for the page: its name (the page and the host listen by it), its
// payload, and whether it may reach the page only through a sink bound to a
// window (the backend's own sink drops such an event).
struct BackendEvent {
  std::string name;
  OrderedJson payload;
  bool needs_window = false;
};

// A subsystem's event, declared once as a constant beside its payload builder.
struct EventKind {
  std::string_view name;
  bool needs_window = false;

  BackendEvent with(OrderedJson payload) const;
};

struct EventSink {
  std::function<void(BackendEvent)> emit_fn;

  // Delivery errors are the sink's business; the caller learns nothing.
  void emit(BackendEvent event) const {
    if (emit_fn) emit_fn(std::move(event));
  }
  static EventSink discard() { return EventSink{}; }
};

}  // namespace lumora
