// The system's proxy settings, used when no proxy variable is set. The core
// knows no desktop library: the host installs the lookup (GIO's resolver)
// at start-up; without one every request goes direct. The lookup serves
// every HTTP client of the core (core/download/proxy.h).
#pragma once

#include "core/download/proxy.h"

namespace lumora::skills {

using download::set_system_proxy_lookup;
using download::system_proxy_for;
using download::SystemProxyLookup;

}  // namespace lumora::skills
