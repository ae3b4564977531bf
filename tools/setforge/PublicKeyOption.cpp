/*
 * Reads, stores and reports the minisign keys a launcher accepts, held in two raw-data entries of
 * its resource archive. Writing and reading mirror each other: the front key goes into the first
 * entry and the rest into the second, and reading joins them in that order. SigningError stays
 * inside these functions, which hand failures back as text through `error`.
 */
#include "PublicKeyOption.h"

#include "platform/ResourceArchive.h"
#include "signing/SigningError.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace setforge {

std::optional<QByteArray> ReadPublicKeyFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the public key %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    try {
        // At most 65536 bytes are read, which bounds the cost of a wrong path. The result is the
        // parsed key encoded again, not the file's text.
        return signing::PublicKeyBytes(signing::ParsePublicKey(file.read(64 * 1024)));
    } catch (const signing::SigningError& e) {
        *error = QStringLiteral("%1: %2").arg(path, e.message());
        return std::nullopt;
    }
}

std::optional<QList<signing::PublicKey>> StoredPublicKeys(const QString& launcher, QString* error) {
    const auto archive = platform::ResourceArchive::Open(launcher);
    QList<signing::PublicKey> keys;
    for (const std::int32_t id :
         {platform::kPublicKeyResourceId, platform::kMorePublicKeysResourceId}) {
        // An archive that does not open counts as one without entries, so the result is an empty
        // list and not an error.
        const auto* entry = archive ? archive->Find(platform::ResourceType::RawData, id) : nullptr;
        if (!entry)
            continue;
        const auto bytes = archive->Load(*entry);
        try {
            // Thrown here so that a failed load and undecodable bytes share the one error message
            // below.
            if (!bytes)
                throw signing::SigningError(QStringLiteral("damaged entry"));
            keys += signing::PublicKeysFromBytes(*bytes);
        } catch (const signing::SigningError& e) {
            *error = QStringLiteral("the public key entry %1 is damaged (%2); the launcher "
                                    "refuses every update: store a key anew with --public-key")
                         .arg(id)
                         .arg(e.message());
            return std::nullopt;
        }
    }
    return keys;
}

void StorePublicKeys(platform::ResourceArchiveWriter& writer,
                     const QList<signing::PublicKey>& keys) {
    // Both entries go first, so shrinking the list leaves nothing stale: going from two keys to
    // one must not keep the old second entry.
    writer.Remove(platform::ResourceType::RawData, platform::kPublicKeyResourceId);
    writer.Remove(platform::ResourceType::RawData, platform::kMorePublicKeysResourceId);
    if (keys.isEmpty())
        return;
    writer.Set(platform::ResourceType::RawData, platform::kPublicKeyResourceId,
               signing::PublicKeyBytes(keys.front()));
    if (keys.size() > 1)
        writer.Set(platform::ResourceType::RawData, platform::kMorePublicKeysResourceId,
                   signing::PublicKeysBytes(keys.mid(1)));
}

QString PlainHttpWarning(const QString& serverAddress, bool hasKey) {
    const QUrl url(serverAddress);
    if (hasKey || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return {};
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1") ||
        QRegularExpression(QStringLiteral("^127(\\.[0-9]{1,3}){3}$")).match(host).hasMatch())
        return {};
    return QStringLiteral("%1 is plain HTTP and the launcher holds no public key: anyone on the "
                          "network path can change what players install, the launcher itself "
                          "included. Use https:// or sign releases (--public-key).")
        .arg(serverAddress);
}

QString DescribePublicKey(const QString& launcher) {
    QString error;
    const auto keys = StoredPublicKeys(launcher, &error);
    // Damage becomes part of the listing, so --show still prints its other lines.
    if (!keys)
        return QStringLiteral("Public key: %1\n").arg(error);
    if (keys->isEmpty())
        return QStringLiteral("Public key: none (updates are not signed)\n");
    QString text;
    for (const signing::PublicKey& key : *keys)
        text += QStringLiteral("Public key: %1\n").arg(signing::FormatKeyId(key.keyId));
    return text;
}

} // namespace setforge
