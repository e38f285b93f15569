// The system's proxy settings, used when no proxy variable is set. The core
// knows no desktop library: the host adds this hook (GIO's resolver) right
// after opening the backend; without one every request goes direct. The same
// hook serves every HTTP client of the core (core/download/proxy.h).
#pragma once

#include "core/download/proxy.h"

namespace lumora::skills {

using download::SystemProxy;
using download::SystemProxyLookup;

}  // namespace lumora::skills
