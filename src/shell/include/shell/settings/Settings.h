#pragma once

#include <QString>

namespace shell {

// The operator's configuration, decoded from the settings resource, and the newest manifest
// timestamp already applied.
struct Settings {
    QString reservedText;
    QString serverAddress;
    QString shortcutName;
    QString gameExecutable;
    bool noShortcut = false;
    bool reservedFlag = false;
    double lastTimestamp = 0.0;

    Settings() = default;
    // Decodes the settings resource `resourceId` of the executable. A missing, unreadable or
    // truncated record shows "No settings. Please use Setforge.exe" and throws "No resource!".
    explicit Settings(int resourceId, double lastTimestamp = 0.0);
};

// The process-wide settings; filled once by LoadSettings.
extern Settings settings;

// Fills `settings` from the resource and reads data.dat beside the game executable.
void LoadSettings();

// Where data.dat lives: the launcher's directory plus the game executable's directory.
QString DataFilePath();

} // namespace shell
