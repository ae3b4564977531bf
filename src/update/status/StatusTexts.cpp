/*
 * Formats transfer speed and progress as short status strings in decimal units, where 1 MB is
 * 1,000,000 bytes.
 */
#include "update/status/StatusTexts.h"

namespace update {

QString SpeedText(double v) {
    if (v < 1000)
        return QString::asprintf("%.0f B/s", v);
    if (v < 1000000)
        return QString::asprintf("%.0f KB/s", v * 0.001);
    return QString::asprintf("%.1f MB/s", v * 0.000001);
}

QString SizeText(std::uint64_t received, std::uint64_t total) {
    auto amount = [](std::uint64_t v, bool of) {
        if (v <= 1'000'000'000)
            return QString::asprintf(of ? "%.0lf MB of " : "%.0lf MB", v * 0.000001);
        return QString::asprintf(of ? "%.1lf GB of " : "%.1lf GB", v * 0.000000001);
    };
    // A total of zero counts as complete, which also avoids dividing by zero; otherwise the
    // division truncates, so 999 of 1000 bytes reads 99%.
    const std::uint64_t percent = total == 0 ? 100 : 100 * received / total;
    return amount(received, true) + amount(total, false) +
           QString::asprintf(" (%u%%)", static_cast<unsigned>(percent));
}

} // namespace update
