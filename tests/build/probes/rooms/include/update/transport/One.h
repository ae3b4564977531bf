// A cycle inside one room: each unit needs the other.
#include "update/transport/Two.h"
