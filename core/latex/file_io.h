// The file layer (core/base/files.h) under the names this module's code uses:
// whole-file reads with the system's error text, for the build, the SyncTeX
// searches and the PDF loads.
#pragma once

#include <string>

#include "core/base/files.h"
#include "core/base/os_error.h"

namespace lumora::latex {

using lumora::entry_exists;
using lumora::file_holds;
using lumora::read_whole_file;

// The system's text for an errno value ("No such file or directory").
inline std::string system_error_text(int error) { return os_error(error); }

}  // namespace lumora::latex
