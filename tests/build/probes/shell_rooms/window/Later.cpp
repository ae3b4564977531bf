#include "shell/settings/Early.h"
