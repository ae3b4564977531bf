// The window and a part it makes name each other: allowed in that room.
#include "shell/window/Part.h"
