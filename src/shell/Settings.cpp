/*
 * Loads the launcher's settings from two places: a record in the module's resources gives the
 * names, address and flags, and data.dat in the game executable's directory gives the last
 * timestamp. LoadSettings() joins them in the shared settings object, which the window's actions
 * read.
 */
#include "shell/Settings.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/ModuleResources.h"
#include "platform/Paths.h"
#include "shell/SettingsRecord.h"

#include <QFile>

#include <cstring>

namespace shell {

Settings settings;

Settings::Settings(int resourceId, double lastTimestampValue) : lastTimestamp(lastTimestampValue) {
    const auto resource = platform::LoadModuleResource(platform::ResourceType::RawData, resourceId);
    const auto tokens =
        resource ? DecodeSettingsRecord(*resource) : std::optional<SettingsTokens>();
    if (!tokens) {
        platform::ShowMessage(QStringLiteral("No settings. Please use Setforge.exe"),
                              QStringLiteral("Error"), platform::MessageIcon::Error);
        throw platform::Exception(QStringLiteral("No resource!"));
    }
    reservedText = tokens->reservedText;
    serverAddress = tokens->serverAddress;
    shortcutName = tokens->shortcutName;
    // Any text other than "0" turns a flag on, even an empty one.
    noShortcut = tokens->noShortcut != QLatin1String("0");
    reservedFlag = tokens->reservedFlag != QLatin1String("0");
    gameExecutable = tokens->gameExecutable;
}

QString DataFilePath() {
    return platform::LauncherDirectory() +
           platform::ToPosixPath(platform::DirectoryPart(settings.gameExecutable)) +
           QStringLiteral("data.dat");
}

// A missing file counts as timestamp 0.0; one that exists but cannot be opened or read throws.
double ReadDataFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return 0.0;
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    char buffer[8] = {};
    if (file.read(buffer, sizeof buffer) < 0)
        throw platform::Exception(
            QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    // The file holds the double's bytes in little-endian order, as the launcher writes them.
    std::uint64_t bits = 0;
    // Byte 7 goes in first and ends up highest, whatever the host's byte order: 00 00 00 00 00 00
    // F0 3F becomes 0x3FF0000000000000, which is 1.0.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(buffer[i]);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void LoadSettings() {
    // A bad record throws here, before the shared settings change. They must be assigned before
    // DataFilePath() runs, because it takes the directory from settings.gameExecutable.
    const Settings loaded(platform::kSettingsResourceId, 0.0);
    settings = loaded;
    settings.lastTimestamp = ReadDataFile(DataFilePath());
}

} // namespace shell
