/*
 * Converts text between UTF-16 and UTF-8 through two fixed buffers, one for each direction. A
 * result is a view into its buffer, followed by a terminating zero, and holds only until the next
 * call of the same function on whichever thread, as the buffers are shared without a lock. Text
 * that is too long is cut between characters after a warning box.
 */
#include "update/manifest/Utf8Buffers.h"

#include "platform/MessageBox.h"

#include <QStringDecoder>

#include <array>
#include <cstring>

namespace update {

namespace {

std::array<char, kUtf8BufferSize> gUtf8Buffer;
std::array<char16_t, kUtf16BufferSize> gUtf16Buffer;

void WarnTooLong(const QString& text) {
    platform::ShowMessage(QStringLiteral("Too long: \"") + text + QLatin1Char('"'),
                          QStringLiteral("Warning"), platform::MessageIcon::Warning);
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string_view ToUtf8Buffer(QStringView text) {
    if (text.isEmpty()) {
        gUtf8Buffer[0] = '\0';
        return {gUtf8Buffer.data(), 0};
    }
    const QByteArray utf8 = text.toUtf8();
    std::size_t length = static_cast<std::size_t>(utf8.size());
    constexpr std::size_t limit = kUtf8BufferSize - 1;
    // One place is kept for the terminator. A text of exactly `limit` bytes brings up the box but
    // is still copied whole.
    if (length >= limit) {
        WarnTooLong(text.toString());
        if (length > limit) {
            // `length` now indexes the first byte left out. If a three-byte character starts at
            // limit - 1, that byte is a continuation byte, and one step back drops the whole
            // character.
            length = limit;
            // Back up to the start of a character when the cut falls inside one.
            while (length > 0 && IsContinuationByte(utf8[static_cast<qsizetype>(length)]))
                --length;
        }
    }
    std::memcpy(gUtf8Buffer.data(), utf8.constData(), length);
    gUtf8Buffer[length] = '\0';
    return {gUtf8Buffer.data(), length};
}

QStringView FromUtf8Buffer(std::string_view bytes) {
    if (bytes.empty()) {
        gUtf16Buffer[0] = u'\0';
        return {gUtf16Buffer.data(), qsizetype(0)};
    }
    constexpr qsizetype limit = kUtf16BufferSize - 1;
    // UTF-8 never takes fewer bytes than UTF-16 units: short input decodes in place.
    if (bytes.size() < static_cast<std::size_t>(limit)) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QChar* out = reinterpret_cast<QChar*>(gUtf16Buffer.data());
        const QChar* end = decoder.appendToBuffer(
            out, QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        const qsizetype length = end - out;
        gUtf16Buffer[static_cast<std::size_t>(length)] = u'\0';
        return {gUtf16Buffer.data(), length};
    }
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    qsizetype length = text.size();
    if (length >= limit) {
        WarnTooLong(QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())));
        length = limit;
        // A high surrogate at the end has lost its other half to the cut, so it goes too.
        if (text[length - 1].isHighSurrogate())
            --length;
    }
    std::memcpy(gUtf16Buffer.data(), text.utf16(), static_cast<std::size_t>(length) * 2);
    gUtf16Buffer[static_cast<std::size_t>(length)] = u'\0';
    return {gUtf16Buffer.data(), length};
}

} // namespace update
