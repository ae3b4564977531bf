#include "ManifestSigning.h"

#include "platform/ResourceArchive.h"
#include "signing/Sign.h"
#include "signing/SigningError.h"
#include "update/FileSet.h"
#include "update/ManifestParser.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

namespace publish {

std::optional<signing::SecretKey> ReadSigningKey(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the secret key %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    try {
        return signing::parseSecretKey(file.read(64 * 1024));
    } catch (const signing::SigningError& e) {
        *error = QStringLiteral("%1: %2").arg(path, e.message());
        return std::nullopt;
    }
}

QString LauncherKeyRefusal(const QString& launcher, const signing::SecretKey& key) {
    const QString keyId = signing::formatKeyId(key.keyId());
    const auto archive = platform::ResourceArchive::open(launcher);
    const auto* entry =
        archive ? archive->find(platform::ResourceType::RawData, platform::kPublicKeyResourceId)
                : nullptr;
    if (!entry)
        return QStringLiteral("%1 carries no public key: players who update to it would stop "
                              "checking signatures; give it key %2 with setforge --public-key")
            .arg(launcher, keyId);
    const auto bytes = archive->load(*entry);
    if (!bytes || *bytes != signing::publicKeyBytes(key.publicKey()))
        return QStringLiteral("%1 carries another public key than the key %2 that signs: players "
                              "who update to it would refuse every later update; give it key %2 "
                              "with setforge --public-key")
            .arg(launcher, keyId);
    return {};
}

QByteArray TrustedComment(double newest) {
    std::uint64_t bits;
    std::memcpy(&bits, &newest, sizeof bits);
    QByteArray text = "files.xml newest timestamp " + QByteArray::number(bits, 16).toUpper();
    if (newest > 0 && newest < 253402300800.0) // a date up to the year 9999
        text += " (" +
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(newest * 1000), Qt::UTC)
                    .toString(Qt::ISODate)
                    .toLatin1() +
                ")";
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
    manifest.close();

    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    update::FileSet set;
    update::File self;
    double newest = 0.0;
    try {
        if (!update::ParseManifest(stream, set, self)) {
            *error = QStringLiteral("the files.xml to be signed does not parse");
            return false;
        }
    } catch (const std::exception& e) {
        *error = QStringLiteral("the files.xml to be signed does not parse: %1").arg(e.what());
        return false;
    }
    for (const update::File& file : set)
        newest = std::max(newest, file.timestamp);

    try {
        const signing::Signature sig = signing::signData(key, bytes, TrustedComment(newest));
        QSaveFile out(manifestPath + QStringLiteral(".minisig"));
        const QByteArray text = signing::formatSignature(sig);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
            *error = QStringLiteral("cannot write %1.minisig").arg(manifestPath);
            return false;
        }
    } catch (const signing::SigningError& e) {
        *error = e.message();
        return false;
    }
    return true;
}

} // namespace publish
