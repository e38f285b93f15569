// The agent set-up panel: which executable, its version, the account and the
// models, and signing in and out through the agent itself.
#pragma once

#include <string_view>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::agent {

// {account, binary, models, version}.
Result<OrderedJson> codex_status(const Backend& backend);

// "login", "device" or "logout": the agent's result, unchanged.
Result<OrderedJson> codex_account(const Backend& backend, std::string_view action);

}  // namespace lumora::agent
