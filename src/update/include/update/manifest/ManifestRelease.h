#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace update {

// What the publisher says about a release, as attributes of files.xml's document element:
// release="N" (a number that grows with every publish), released="2026-01-31T12:00:00Z" and,
// when the operator asked for it, expires="...". Older launchers never look at the document
// element's attributes.
struct ManifestRelease {
    std::optional<std::uint64_t> number;
    std::optional<std::int64_t> released; // seconds since the epoch, UTC
    std::optional<std::int64_t> expires;
    // deltas="zstd": the release offers files.xml as a patch from earlier ones (ManifestDelta.h)
    bool offersDeltas = false;
    QString malformed; // the first attribute that is there but cannot be read; empty otherwise
};

// The three attribute values as the document gives them (null: absent).
ManifestRelease ReadManifestRelease(const char* number, const char* released, const char* expires);

// "2026-01-31T12:00:00Z": UTC to the second, the only form the launcher reads.
QByteArray FormatReleaseTime(std::int64_t secondsSinceEpoch);
std::optional<std::int64_t> ParseReleaseTime(QByteArrayView text);

} // namespace update
