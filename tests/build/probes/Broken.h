// Probe for the boundary check: a header that fails to compile for a reason of its own.
#pragma once
#include "update/core/File.h"
inline int Broken() {
    return undeclared_name;
}
