/*
 * Computes a Wine prefix path from a game directory, checks that prefix for Wine's finishing mark
 * and builds the environment that points a runner at it. Nothing here creates the prefix.
 */
#include "shell/game/WinePrefix.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace shell {

namespace {
// The readable part of a prefix's name, so that a player can tell prefixes apart.
QString ReadableName(const QString& directory) {
    QString name = QFileInfo(directory).fileName().left(40);
    // Only ASCII letters and digits, dots, hyphens and underscores stay: "My Game!" becomes
    // "My_Game_".
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("game") : name;
}
} // namespace

QString WinePrefixFor(const QString& gameDirectory) {
    QString path = QFileInfo(gameDirectory).canonicalFilePath();
    // The canonical path is empty when the directory does not exist; the absolute path then stands
    // in, with symlinks unresolved.
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(gameDirectory).absolutePath());
    // Hashing the whole path keeps apart directories whose readable names are equal.
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/moravel-launcher/prefixes/") + ReadableName(path) + QLatin1Char('-') +
           QString::fromLatin1(digest.left(8).toHex());
}

bool IsPrefixPrepared(const QString& prefix) {
    return QFileInfo::exists(prefix + QStringLiteral("/.update-timestamp"));
}

QProcessEnvironment RunnerEnvironment(const QString& prefix) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    // A WINEDEBUG that is set but empty counts as unset here.
    if (environment.value(QStringLiteral("WINEDEBUG")).isEmpty())
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    return environment;
}

} // namespace shell
