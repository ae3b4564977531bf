#include "shell/game/One.h"
