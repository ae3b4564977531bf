#pragma once

#include <QByteArray>

#include <optional>

namespace update {

// The value of header line `line` when its name is `name`, compared without case (HTTP/2
// sends every name in lower case), trimmed; null for any other line.
std::optional<QByteArray> HeaderValue(const QByteArray& line, const char* name);

} // namespace update
