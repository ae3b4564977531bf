/*
 * Looks up a path's parent, the text before its last backslash, in `directories_`.
 */
#include "update/core/CreatedDirectories.h"

namespace update {

bool CreatedDirectories::HoldsFileOf(const QString& path) const {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash > 0 && directories_.count(path.left(slash)) > 0;
}

} // namespace update
