#pragma once

#include "platform/ResourceArchiveWriter.h"
#include "signing/PublicKey.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace setforge {

// The bytes to store for --public-key, read from minisign's public-key file; nothing (with
// `error`) when the file is missing or is not a minisign public key.
std::optional<QByteArray> ReadPublicKeyFile(const QString& path, QString* error);

// The keys the launcher holds: the first in its own entry (what launchers before rotation
// read), the others in a second one. Nothing (with `error`) when an entry is damaged.
std::optional<QList<signing::PublicKey>> StoredPublicKeys(const QString& launcher, QString* error);

// Stores `keys` in that layout; none removes both entries.
void StorePublicKeys(platform::ResourceArchiveWriter& writer,
                     const QList<signing::PublicKey>& keys);

// The --show lines about the stored keys: their ids as minisign prints them, or that there
// are none.
QString DescribePublicKey(const QString& launcher);

// Without a key, a launcher that fetches its updates over plain HTTP from another machine runs
// whatever the network path sends (self-update included). The warning for the operator; empty
// for https, a loopback address or a launcher with a key.
QString PlainHttpWarning(const QString& serverAddress, bool hasKey);

} // namespace setforge
