#pragma once

#include <QString>

namespace setforge {

// Whether the launcher at `path` carries an Authenticode signature (a certificate table), which
// any change to its settings voids.
bool IsSigned(const QString& path);

} // namespace setforge
