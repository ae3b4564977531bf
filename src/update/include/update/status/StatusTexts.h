#pragma once

#include <QString>

#include <cstdint>

namespace update {

// The speed line for a rate in bytes per second (decimal kilo and mega).
QString SpeedText(double bytesPerSecond);

// The size line: "12 MB of 340 MB (3%)".
QString SizeText(std::uint64_t received, std::uint64_t total);

} // namespace update
