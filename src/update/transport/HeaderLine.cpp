/*
 * Gives the trimmed value of a header line whose name matches, ignoring case, and nothing for
 * other lines.
 */
#include "update/transport/HeaderLine.h"

namespace update {

std::optional<QByteArray> HeaderValue(const QByteArray& line, const char* name) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return line.mid(colon + 1).trimmed();
}

} // namespace update
