#include "update/transport/One.h"
