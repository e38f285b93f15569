// Planted: an angle include with a ".." step.
#include <core/history/../proposals/lock.h>
