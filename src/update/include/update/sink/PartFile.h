#pragma once

#include <QString>

namespace update {

// The mode a verified part file takes before it is renamed over `target`: the replaced file's
// permission bits without set-user-id, set-group-id or sticky bits; none (-1) when there is no
// file to replace or the system keeps no modes (Windows), so the part file keeps the mode it
// was created with.
int ReplacedFileMode(const QString& target);

} // namespace update
