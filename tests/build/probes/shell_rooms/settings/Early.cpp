// Reaches up from the lowest room to the window.
#include "shell/window/Later.h"
