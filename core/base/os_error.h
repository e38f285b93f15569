// The operating system's own text for an errno value ("No such file or
// directory"): the one wording the system reports OS failures in.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora {

std::string os_error(int code);

// The same text as an error of kind `ErrorCode::system`.
Error os_failure(int code);

// "<entry>: <the system's text>": a failure met somewhere inside a tree
// (a listing, a build's copy) names the entry it was met at. Invalid UTF-8
// in the entry's name is escaped.
Error os_failure_at(std::string_view entry, int code);

}  // namespace lumora
