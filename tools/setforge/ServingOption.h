#pragma once

#include <QString>

namespace setforge {

// The --show line about how the launcher fetches small files.
QString DescribeServing(const QString& launcher);

} // namespace setforge
