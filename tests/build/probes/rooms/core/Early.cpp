// Reaches up from the first room to the last.
#include "update/run/Later.h"
