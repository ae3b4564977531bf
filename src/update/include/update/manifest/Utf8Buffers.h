#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

namespace update {

inline constexpr std::size_t kUtf8BufferSize = 4096;  // bytes, with the terminating zero
inline constexpr std::size_t kUtf16BufferSize = 8192; // UTF-16 units, with the terminating zero

// Converts to UTF-8 in a process-wide buffer: the result is valid until the next call and only
// the updater thread may use it. A result of 4,095 bytes or more brings the "Too long: "
// warning and is cut to whole characters.
std::string_view ToUtf8Buffer(QStringView text);

// Converts UTF-8 to UTF-16 in a process-wide buffer, with the same rules at 8,191 units; a cut
// never splits a surrogate pair.
QStringView FromUtf8Buffer(std::string_view bytes);

} // namespace update
