#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// The string table: numbered texts stored as one resource (string table, id 1).
namespace platform {

inline constexpr int kStringTableResourceId = 1;

using StringMap = std::map<int, QString>;

// Layout: per entry a 32-bit id, a 32-bit byte count and that many UTF-8 bytes, little-endian.
QByteArray EncodeStringTable(const StringMap& strings);
std::optional<StringMap> DecodeStringTable(const QByteArray& data);

// The source form: one "id<TAB>text" line per entry; in the text "\n", "\t" and "\\" stand
// for a line feed, a tab and a backslash. Empty lines and lines starting with "#" are skipped.
std::optional<StringMap> ParseStringTableSource(const QString& source, QString* error);

// The text with `id` from the executable's string table; empty when absent.
QString LoadString(int id);

} // namespace platform
