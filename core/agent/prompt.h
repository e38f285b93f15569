// What a chat prompt becomes before the agent reads it.
#pragma once

#include <string>
#include <string_view>

namespace lumora::agent {

// Every whole occurrence of the project folder's path becomes ".", so the
// agent, which works in a copy of the project, reads paths relative to its
// own folder. Only the path itself is replaced: "/home/ana/thesis2" and
// "/srv/home/ana/thesis" are other paths and stay as they are.
std::string rewrite_prompt(std::string_view prompt, std::string_view root);

}  // namespace lumora::agent
