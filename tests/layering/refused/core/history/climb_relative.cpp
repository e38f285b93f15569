// Planted: climbs out of history into proposals, beside the include roots.
#include "../proposals/lock.h"
