#pragma once

#include "platform/Exception.h"

// An internal invariant; a failure raises an Exception naming the expression, unit and line.
#define LAUNCHER_ASSERT(condition, unit, line)                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            throw ::platform::Exception(QStringLiteral("%1 (%2, line %3)")                         \
                                            .arg(QStringLiteral(#condition), QStringLiteral(unit), \
                                                 QString::number(line)));                          \
    } while (false)
