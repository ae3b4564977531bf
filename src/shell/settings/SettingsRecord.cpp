/*
 * Converts between six settings texts and one scrambled byte record. Each text is a 16-bit count
 * of UTF-16 units followed by the units, low byte first. Nothing in the record names a field, so
 * the encoder and the decoder must list the fields in the same order.
 */
#include "shell/settings/SettingsRecord.h"

#include "platform/Scramble.h"

#include <cstdint>

namespace shell {

std::optional<QString> ReadToken(TokenCursor& cursor) {
    if (cursor.end - cursor.pos < 2)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(cursor.pos);
    // Bytes 05 01 give 5 + 256 = 261 units, which take 522 bytes of text.
    const std::size_t units = p[0] | (p[1] << 8);
    // Checked before allocating or reading, so a cut-off token neither reads past the end nor
    // moves the cursor.
    if (static_cast<std::size_t>(cursor.end - cursor.pos - 2) < 2 * units)
        return std::nullopt;
    QString text(static_cast<qsizetype>(units), Qt::Uninitialized);
    for (std::size_t i = 0; i < units; ++i)
        text[i] = QChar(static_cast<char16_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8)));
    cursor.pos += 2 + 2 * units;
    return text;
}

std::optional<SettingsTokens> DecodeSettingsTokens(const QByteArray& plain) {
    TokenCursor cursor{plain.constData(), plain.constData() + plain.size()};
    SettingsTokens tokens;
    for (QString* field : {&tokens.reservedText, &tokens.serverAddress, &tokens.shortcutName,
                           &tokens.noShortcut, &tokens.reservedFlag, &tokens.gameExecutable}) {
        auto token = ReadToken(cursor);
        // One short token rejects the whole record, while bytes after the sixth token are ignored.
        if (!token)
            return std::nullopt;
        *field = std::move(*token);
    }
    return tokens;
}

std::optional<QByteArray> EncodeSettingsRecord(const SettingsTokens& tokens) {
    QByteArray record;
    for (const QString* field :
         {&tokens.reservedText, &tokens.serverAddress, &tokens.shortcutName, &tokens.noShortcut,
          &tokens.reservedFlag, &tokens.gameExecutable}) {
        // The count has 16 bits: 65536 units would be written as 0.
        if (field->size() > 0xFFFF)
            return std::nullopt;
        const auto units = static_cast<std::uint16_t>(field->size());
        record.append(static_cast<char>(units & 0xFF));
        record.append(static_cast<char>(units >> 8));
        for (QChar c : *field) {
            record.append(static_cast<char>(c.unicode() & 0xFF));
            record.append(static_cast<char>(c.unicode() >> 8));
        }
    }
    platform::Scramble(record);
    return record;
}

std::optional<SettingsTokens> DecodeSettingsRecord(QByteArray scrambled) {
    platform::Scramble(scrambled);
    return DecodeSettingsTokens(scrambled);
}

} // namespace shell
