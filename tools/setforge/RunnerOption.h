#pragma once

#include <QString>

namespace setforge {

// The --show line about the runner of Windows game programs.
QString DescribeRunner(const QString& launcher);

} // namespace setforge
