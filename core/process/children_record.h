// The record of running children's process groups (see record_children_in in
// process.h): one small file per child, written when it starts and removed
// when it is reaped. Internal to the process module.
#pragma once

#include <sys/types.h>

#include <string>

namespace lumora::process::detail {

// Writes the record of a child just started (its own group leader); returns
// the record's path, empty when nothing is recorded.
std::string record_child(pid_t pid);

// Removes a record once its child was reaped.
void forget_child(const std::string& record);

}  // namespace lumora::process::detail
