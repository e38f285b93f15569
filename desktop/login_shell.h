// The user's login shell, which knows the folders their profile adds to PATH.
#pragma once

#include <filesystem>

namespace lumora::desktop {

// $SHELL, else the shell of the user's password entry, else /bin/sh; each
// only when it is an absolute path to an executable regular file.
std::filesystem::path login_shell();

}  // namespace lumora::desktop
