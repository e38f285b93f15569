// The two background tasks of every agent process: the stream reader, which
// sorts the agent's output into replies, agent requests and notifications,
// and the drain that keeps its error stream flowing.
#pragma once

#include <memory>
#include <string_view>

#include "core/agent/connection.h"
#include "core/backend.h"
#include "core/process/process.h"

namespace lumora::agent {

// The agent requests the page can present and answer; any other is refused.
inline constexpr std::string_view kStoredRequests[] = {
    "item/tool/requestUserInput",        "mcpServer/elicitation/request",
    "item/fileChange/requestApproval",   "item/permissions/requestApproval",
    "item/commandExecution/requestApproval",
};

// Runs until the agent's output ends, then stops the process, fails the
// requests still waiting, settles every chat's proposals as interrupted,
// empties the connection slot if it still holds this connection and emits
// "connection/closed".
void read_stream(process::UniqueFd output, std::shared_ptr<Connection> connection, Backend backend);

// Reads and discards the error stream until it ends.
void drain_errors(process::UniqueFd errors);

}  // namespace lumora::agent
