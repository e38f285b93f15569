// Planted: an absolute path.
#include "/usr/src/lumora/core/proposals/lock.h"
