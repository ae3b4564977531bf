// Probe for the boundary check: the platform's Gui part, reached through a platform header.
#pragma once
#include "platform/ImageOps.h"
