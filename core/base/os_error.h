// The operating system's own text for an errno value ("No such file or
// directory"): the one wording the system reports OS failures in.
#pragma once

#include <string>

#include "core/base/result.h"

namespace lumora {

std::string os_error(int code);

// The same text as an error of kind `ErrorCode::system`.
Error os_failure(int code);

}  // namespace lumora
