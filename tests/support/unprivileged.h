// Permission refusals need a process that lacks permissions: the tests run as
// root, who may open any file for writing. `as_nobody` forks, drops the child
// to the unprivileged user nobody (groups, group id, then user id) and runs
// the body there; the body's return value is the child's exit status.
//
// The child is a fork of the test process: it has none of the test's other
// threads, so the body calls functions directly, never through the command
// table (whose pool does not exist there).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace lumora::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// The body's exit status; -1 when the switch to nobody failed.
int as_nobody(const std::function<int()>& body);

// Whether this process may switch to nobody at all (it is root).
bool can_drop_to_nobody();

// Lets nobody walk down to `path`: adds x for others to every folder on the
// way that lacks it (the sandbox's own folder is made 0700).
void let_nobody_reach(const std::filesystem::path& path);

}  // namespace lumora::testing
