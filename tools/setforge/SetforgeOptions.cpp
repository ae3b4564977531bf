/*
 * Merges requested changes into a launcher's settings, checks the result, and reads or lists what
 * is stored. A caller first confirms the file with IsLauncher, passes the outcome of
 * StoredSettings to MakeTokens, and encodes the returned tokens itself; nothing here writes to the
 * launcher. Refusals travel as text through `error`.
 */
#include "SetforgeOptions.h"

#include "platform/ResourceArchive.h"
#include "platform/WindowsProgram.h"

#include <QFile>
#include <QUrl>

namespace setforge {

namespace {

// Always returns false, so a check can set its message and fail in one return statement.
bool Refuse(QString* error, const QString& message) {
    *error = message;
    return false;
}

bool CheckAddress(const QString& address, QString* error) {
    if (address.isEmpty())
        return Refuse(error, QStringLiteral("The server address is missing (--address)."));
    if (!address.endsWith(QLatin1Char('/')))
        return Refuse(error,
                      QStringLiteral("The server address must end with \"/\": %1").arg(address));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host is tested separately from validity, so an address with a scheme but no host is
    // refused too.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return Refuse(
            error, QStringLiteral("The server address must be an http:// or https:// address: %1")
                       .arg(address));
    return true;
}

// Expects "\" as the only separator, which MakeTokens ensures for a requested path by converting
// "/" first.
bool CheckGamePath(const QString& game, QString* error) {
    if (game.isEmpty())
        return Refuse(error, QStringLiteral("The game executable is missing (--game)."));
    // A leading "\" would make the path absolute, a ":" covers drive forms such as C:\game, and a
    // trailing "\" names a directory.
    if (game.startsWith(QLatin1Char('\\')) || game.contains(QLatin1Char(':')) ||
        game.endsWith(QLatin1Char('\\')))
        return Refuse(error,
                      QStringLiteral("The game executable must be a file path relative to the "
                                     "launcher's directory: %1")
                          .arg(game));
    // "system\game" splits into two good parts; "system\\game" has an empty one between its
    // separators, and "..\game" would leave the launcher's directory.
    for (const QString& part : game.split(QLatin1Char('\\'))) {
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
            return Refuse(error, QStringLiteral("The game executable's path may not contain empty, "
                                                "\".\" or \"..\" parts: %1")
                                     .arg(game));
    }
    return true;
}

} // namespace

std::optional<shell::SettingsTokens>
MakeTokens(const std::optional<shell::SettingsTokens>& existing, const Request& request,
           QString* error) {
    // Without stored settings the server address starts out unusable, so the first configuration
    // has to supply one or CheckAddress refuses it.
    shell::SettingsTokens tokens = existing.value_or(shell::SettingsTokens{
        QString(), QString(), QString(), QStringLiteral("1"), QStringLiteral("0"), QString()});
    if (request.serverAddress)
        tokens.serverAddress = *request.serverAddress;
    // Converted before the checks, so "/system/game" becomes "\system\game" and is refused for its
    // leading separator.
    if (request.gameExecutable)
        tokens.gameExecutable = QString(*request.gameExecutable).replace('/', '\\');
    if (request.shortcutName) {
        tokens.shortcutName = *request.shortcutName;
        tokens.noShortcut = QStringLiteral("0");
    }
    // Applied after the name, so it wins if a request carries both; main refuses that combination
    // beforehand.
    if (request.noShortcut)
        tokens.noShortcut = *request.noShortcut ? QStringLiteral("1") : QStringLiteral("0");
    if (request.reservedText)
        tokens.reservedText = *request.reservedText;
    if (request.reservedFlag)
        tokens.reservedFlag = *request.reservedFlag ? QStringLiteral("1") : QStringLiteral("0");

    // The merged tokens are checked, not just the request: a bad stored address blocks even a
    // change to another field.
    if (!CheckAddress(tokens.serverAddress, error) || !CheckGamePath(tokens.gameExecutable, error))
        return std::nullopt;
    for (const QString* text : {&tokens.serverAddress, &tokens.gameExecutable, &tokens.shortcutName,
                                &tokens.reservedText}) {
        // size() counts UTF-16 units, so a character outside the basic plane counts twice; 65535
        // units pass and 65536 do not.
        if (text->size() > 0xFFFF) {
            *error = QStringLiteral("A value is longer than 65535 characters.");
            return std::nullopt;
        }
    }
    if (tokens.shortcutName.contains(QLatin1Char('/')) || tokens.shortcutName.contains(QChar(0))) {
        *error =
            QStringLiteral("The shortcut name may not contain \"/\": %1").arg(tokens.shortcutName);
        return std::nullopt;
    }
    return tokens;
}

QString Describe(const shell::SettingsTokens& tokens) {
    // Both conditions matter: --shortcut with an empty name sets the flag to "0" yet leaves
    // nothing to create, so the listing says "no".
    const bool shortcut = tokens.noShortcut == QLatin1String("0") && !tokens.shortcutName.isEmpty();
    // One arg() call fills all the places in a single pass, so a "%1" inside a stored value is
    // printed as it stands.
    return QStringLiteral("Server address: %1\n"
                          "Game executable: %2\n"
                          "Shortcut name: %3\n"
                          "Desktop shortcut: %4\n"
                          "Reserved text: %5\n"
                          "Reserved flag: %6\n")
        .arg(tokens.serverAddress, tokens.gameExecutable, tokens.shortcutName,
             shortcut ? QStringLiteral("yes") : QStringLiteral("no"), tokens.reservedText,
             tokens.reservedFlag);
}

bool IsLauncher(const QString& path) {
    // A Linux (ELF) or a Windows launcher: either platform's tools configure both.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The literal is split because "\x7fE" would be read as one hex escape. A file shorter than
    // four bytes simply fails the comparison.
    const bool program = file.read(4) == QByteArray("\x7f"
                                                    "ELF",
                                                    4) ||
                         platform::IsWindowsProgram(path);
    return program && platform::ResourceArchive::Open(path).has_value();
}

// A missing archive or entry, a failed load and a failed decode all give nothing, so the caller
// cannot tell damaged settings from absent ones.
std::optional<shell::SettingsTokens> StoredSettings(const QString& launcher) {
    const auto archive = platform::ResourceArchive::Open(launcher);
    const auto* entry =
        archive ? archive->Find(platform::ResourceType::RawData, platform::kSettingsResourceId)
                : nullptr;
    const auto bytes = entry ? archive->Load(*entry) : std::nullopt;
    return bytes ? shell::DecodeSettingsRecord(*bytes) : std::nullopt;
}

} // namespace setforge
