#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace shell {

// The six tokens of the settings record, in stored order.
struct SettingsTokens {
    QString reservedText;
    QString serverAddress;
    QString shortcutName;
    QString noShortcut; // "0" makes the shortcut; any other text suppresses it
    QString reservedFlag;
    QString gameExecutable;
};

// A position in the unscrambled record.
struct TokenCursor {
    const char* pos;
    const char* end;
};

// Reads one token (16-bit little-endian count n, then n UTF-16LE units) and advances the
// cursor past it. Nothing when the token runs past the end of the record.
std::optional<QString> ReadToken(TokenCursor& cursor);

// Decodes an unscrambled record; bytes after the sixth token are ignored.
std::optional<SettingsTokens> DecodeSettingsTokens(const QByteArray& plain);

// The scrambled record that Setforge stores. Tokens longer than 65,535 UTF-16 units cannot
// be stored: nothing then.
std::optional<QByteArray> EncodeSettingsRecord(const SettingsTokens& tokens);

// Reads the record's resource bytes as stored (scrambled).
std::optional<SettingsTokens> DecodeSettingsRecord(QByteArray scrambled);

} // namespace shell
