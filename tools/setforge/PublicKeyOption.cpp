#include "PublicKeyOption.h"

#include "platform/ResourceArchive.h"
#include "signing/PublicKey.h"
#include "signing/SigningError.h"

#include <QFile>

namespace setforge {

std::optional<QByteArray> ReadPublicKeyFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the public key %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    try {
        return signing::publicKeyBytes(signing::parsePublicKey(file.read(64 * 1024)));
    } catch (const signing::SigningError& e) {
        *error = QStringLiteral("%1: %2").arg(path, e.message());
        return std::nullopt;
    }
}

QString DescribePublicKey(const QString& launcher) {
    const auto archive = platform::ResourceArchive::open(launcher);
    const auto* entry =
        archive ? archive->find(platform::ResourceType::RawData, platform::kPublicKeyResourceId)
                : nullptr;
    if (!entry)
        return QStringLiteral("Public key: none (updates are not signed)\n");
    const auto bytes = archive->load(*entry);
    if (!bytes)
        return QStringLiteral("Public key: damaged entry (the launcher refuses every update)\n");
    try {
        return QStringLiteral("Public key: %1\n")
            .arg(signing::formatKeyId(signing::publicKeyFromBytes(*bytes).keyId));
    } catch (const signing::SigningError& e) {
        return QStringLiteral("Public key: damaged, %1 (the launcher refuses every update)\n")
            .arg(e.message());
    }
}

} // namespace setforge
