#pragma once

#include "platform/Exception.h"

// An internal invariant; a failure raises an Exception naming the expression, unit and line.
// The unit and line are the ones the launcher has always reported ("Units\\file_utils", 19):
// players and operators quote them in bug reports, so they stay as they were, not as our files
// are laid out.
#define LAUNCHER_ASSERT(condition, unit, line)                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            throw ::platform::Exception(QStringLiteral("%1 (%2, line %3)")                         \
                                            .arg(QStringLiteral(#condition), QStringLiteral(unit), \
                                                 QString::number(line)));                          \
    } while (false)
