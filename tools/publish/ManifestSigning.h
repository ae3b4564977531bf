#pragma once

#include "signing/SecretKey.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace publish {

// The secret key given with --sign, read before any file is published so that an unusable key
// (encrypted, damaged, missing) fails at once.
std::optional<signing::SecretKey> ReadSigningKey(const QString& path, QString* error);

// A launcher published with a signed manifest must carry the key that signs it: players who
// update to one without it would take unsigned updates again, and to one with another key
// would refuse every later update. The refusal's text, empty when the keys agree.
QString LauncherKeyRefusal(const QString& launcher, const signing::SecretKey& key);

// The trusted comment: the manifest's newest timestamp, as files.xml spells it and as a date,
// and its release number (0: none).
QByteArray TrustedComment(double newestTimestamp, std::uint64_t release);

// Signs release/files.xml as written, puts that signature inside it (a closing comment) and
// files.xml.minisig over the result beside it, before the release is served.
bool SignRelease(const QString& release, const signing::SecretKey& key, QString* error);

} // namespace publish
