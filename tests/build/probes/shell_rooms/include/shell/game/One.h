// A cycle inside a room other than the window: each unit needs the other.
#include "shell/game/Two.h"
