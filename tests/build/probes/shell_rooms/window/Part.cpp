#include "shell/window/Form.h"
