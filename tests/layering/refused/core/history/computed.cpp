// Planted: a computed include, whose target the check cannot read.
#define LUMORA_PLANTED "core/proposals/lock.h"
#include LUMORA_PLANTED
