#include "update/core/Early.h"
