// Planted: reaches proposals through the history include root's link.
#include "core/history/../proposals/lock.h"
