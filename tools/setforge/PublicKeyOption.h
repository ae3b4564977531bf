#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace setforge {

// The bytes to store for --public-key, read from minisign's public-key file; nothing (with
// `error`) when the file is missing or is not a minisign public key.
std::optional<QByteArray> ReadPublicKeyFile(const QString& path, QString* error);

// The --show line about the stored key: its id as minisign prints it, or that there is none.
QString DescribePublicKey(const QString& launcher);

} // namespace setforge
