// The control for upward_include.cpp: the same module reaching down to a
// module it declares (base, through dispatch and the backend) compiles.
#include "core/base/files.h"
#include "core/projects/registry.h"

int lumora_layering_control() { return 0; }
