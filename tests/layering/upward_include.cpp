// Compiled as part of the projects module, which sits below the LaTeX
// subsystem: this include must not be found. The test "layering-upward-include"
// builds this file and expects exactly that failure.
#include "core/latex/state.h"
#include "core/projects/registry.h"

int lumora_layering_probe() { return 0; }
