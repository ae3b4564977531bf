#pragma once

#include <QImage>
#include <QString>

namespace shell {

// Where the launcher puts itself on the player's desktop.
struct DesktopPlaces {
    QString dataHome; // $XDG_DATA_HOME (~/.local/share): applications/ and icons/hicolor/
    QString desktop;  // the user's desktop directory
    static DesktopPlaces ForUser();
};

// The icon sizes installed under icons/hicolor/<size>x<size>/apps/.
inline constexpr int kIconSizes[] = {48, 64, 128, 256};

// Installs the launcher for the player: the icon as PNGs under the icon theme, the entry
// `id`.desktop in the applications menu and `name`.desktop on the desktop, each written only
// when its contents change; the entries name `windowClass` as the window's WM_CLASS class.
// False when something could not be written.
bool InstallDesktopIntegration(const DesktopPlaces& places, const QString& id,
                               const QString& target, const QString& name,
                               const QString& workingDirectory, const QString& description,
                               const QImage& icon, const QString& windowClass);

} // namespace shell
