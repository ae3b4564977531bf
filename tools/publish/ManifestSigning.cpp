/*
 * Checks a signing key and signs a release's files.xml with it. ReadSigningKey loads the secret
 * key and LauncherKeyRefusal compares it with the keys a launcher file carries; both report in
 * plain text, so a caller can stop before anything is signed. SignRelease takes the finished
 * files.xml, parses it for its newest timestamp and release number, has TrustedComment turn them
 * into text, and signs twice, the second time over the file that already holds the first
 * signature. It overwrites files.xml, so whatever is derived from that file's bytes has to be made
 * afterwards.
 */
#include "ManifestSigning.h"

#include "platform/ResourceArchive.h"
#include "platform/SaveFile.h"
#include "signing/Sign.h"
#include "signing/SigningError.h"
#include "update/core/FileSet.h"
#include "update/manifest/EmbeddedSignature.h"
#include "update/manifest/ManifestParser.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

namespace publish {

std::optional<signing::SecretKey> ReadSigningKey(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the secret key %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    try {
        // At most the first 64 KiB are read, so a path to some huge file by mistake does not fill
        // memory. A SigningError thrown here becomes the error text, with the path in front.
        return signing::ParseSecretKey(file.read(64 * 1024));
    } catch (const signing::SigningError& e) {
        *error = QStringLiteral("%1: %2").arg(path, e.message());
        return std::nullopt;
    }
}

QString LauncherKeyRefusal(const QString& launcher, const signing::SecretKey& key) {
    const QString keyId = signing::FormatKeyId(key.keyId());
    const auto archive = platform::ResourceArchive::Open(launcher);
    QByteArray held;
    bool any = false;
    for (const std::int32_t id :
         {platform::kPublicKeyResourceId, platform::kMorePublicKeysResourceId}) {
        // A launcher that cannot be opened as an archive finds no entry under either id and ends
        // in the same refusal as one without a key.
        const auto* entry = archive ? archive->Find(platform::ResourceType::RawData, id) : nullptr;
        if (!entry)
            continue;
        // Set before the load: an entry that exists but cannot be loaded leads to the last
        // refusal, not to the one for no key at all.
        any = true;
        if (const auto bytes = archive->Load(*entry))
            held += *bytes;
    }
    if (!any)
        return QStringLiteral("%1 carries no public key: players who update to it would stop "
                              "checking signatures; give it key %2 with setforge --public-key")
            .arg(launcher, keyId);
    // The bytes of both entries are parsed as one list, and one match in it is enough.
    try {
        if (signing::PublicKeysFromBytes(held).contains(key.publicKey()))
            return {};
    } catch (const signing::SigningError&) {
        // a damaged entry holds no key either
    }
    return QStringLiteral("%1 carries another public key than the key %2 that signs: players "
                          "who update to it would refuse every later update; give it key %2 "
                          "with setforge --public-key or --add-public-key")
        .arg(launcher, keyId);
}

QByteArray TrustedComment(double newest, std::uint64_t release) {
    std::uint64_t bits;
    // The double's bits are written, not its decimal value, so nothing is rounded: 1.0 gives
    // 3FF0000000000000, then (1970-01-01T00:00:01Z).
    std::memcpy(&bits, &newest, sizeof bits);
    QByteArray text = "files.xml newest timestamp " + QByteArray::number(bits, 16).toUpper();
    if (newest > 0 && newest < 253402300800.0) // a date up to the year 9999
        text += " (" +
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(newest * 1000), Qt::UTC)
                    .toString(Qt::ISODate)
                    .toLatin1() +
                ")";
    if (release)
        text += ", release " + QByteArray::number(static_cast<qulonglong>(release));
    return text;
}

bool SignRelease(const QString& release, const signing::SecretKey& key, QString* error) {
    const QString manifestPath = QDir(release).filePath(QStringLiteral("files.xml"));
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1 to sign it").arg(manifestPath);
        return false;
    }
    QByteArray bytes = manifest.readAll();
    // Closed here because the same path is written again below, and Windows may refuse to replace
    // a file that is still open.
    manifest.close();

    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    update::FileSet set;
    update::File self;
    update::ManifestRelease served;
    double newest = 0.0;
    try {
        if (!update::ParseManifest(stream, set, self, &served)) {
            *error = QStringLiteral("the files.xml to be signed does not parse");
            return false;
        }
    } catch (const std::exception& e) {
        *error = QStringLiteral("the files.xml to be signed does not parse: %1").arg(e.what());
        return false;
    }
    // A manifest without files leaves 0.0, which the comment shows as timestamp 0 without a date.
    for (const update::File& file : set)
        newest = std::max(newest, file.timestamp);

    // The signature goes inside files.xml (one GET gives a consistent pair) and into
    // files.xml.minisig over the whole served file, for launchers that fetch that instead.
    try {
        // Here served is still the parsed release information; the byte array of that name
        // declared below hides it from there on.
        const QByteArray comment = TrustedComment(newest, served.number.value_or(0));
        const QByteArray inside = signing::FormatSignature(signing::SignData(key, bytes, comment));
        const QByteArray served = update::EmbedSignature(bytes, inside);
        if (served.isEmpty()) {
            *error = QStringLiteral("the signature cannot be put inside files.xml");
            return false;
        }
        const QByteArray detached =
            signing::FormatSignature(signing::SignData(key, served, comment));
        for (const auto& [path, text] :
             {std::pair(manifestPath, served), std::pair(manifestPath + ".minisig", detached)}) {
            if (!platform::SaveFile(path, {text}, error))
                return false;
        }
    } catch (const signing::SigningError& e) {
        *error = e.message();
        return false;
    }
    return true;
}

} // namespace publish
