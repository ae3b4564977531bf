/*
 * Turns a release number and two timestamps, given as C strings, into typed values with strict
 * parsers. A null pointer means the value is absent and leaves its field empty. A text that does
 * not parse leaves its field empty too, and the first such text is noted in `malformed`, so the
 * caller can tell the two cases apart.
 */
#include "update/manifest/ManifestRelease.h"

#include <QDateTime>

namespace update {

namespace {

// Decimal digits only, 1 to 18 of them (no sign, no prefix), and not zero.
std::optional<std::uint64_t> ParseNumber(QByteArrayView text) {
    // Eighteen digits stay below 10^18, so `value` cannot overflow 64 bits in the loop below.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

} // namespace

QByteArray FormatReleaseTime(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
        .toLatin1();
}

std::optional<std::int64_t> ParseReleaseTime(QByteArrayView text) {
    // Exactly the form FormatReleaseTime writes: no offsets, no fractions, no local times.
    if (text.size() != 20 || text[19] != 'Z')
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(text.first(19)),
                                                 QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    QDateTime utc = time;
    // Changes the zone but keeps the clock reading: 12:00:00 parsed as local time becomes 12:00:00
    // UTC, not a converted hour.
    utc.setTimeSpec(Qt::UTC);
    // Writing the time back and comparing rejects text that Qt reads more loosely than the one
    // form accepted here.
    if (FormatReleaseTime(utc.toSecsSinceEpoch()) != text)
        return std::nullopt;
    return utc.toSecsSinceEpoch();
}

ManifestRelease ReadManifestRelease(const char* number, const char* released, const char* expires) {
    ManifestRelease release;
    auto fail = [&release](const char* name, const char* value) {
        if (release.malformed.isEmpty())
            release.malformed = QStringLiteral("%1=\"%2\"")
                                    .arg(QLatin1String(name), QString::fromUtf8(value).left(40));
    };
    if (number && !(release.number = ParseNumber(number)))
        fail("release", number);
    if (released && !(release.released = ParseReleaseTime(released)))
        fail("released", released);
    if (expires && !(release.expires = ParseReleaseTime(expires)))
        fail("expires", expires);
    return release;
}

} // namespace update
