#pragma once

#include <QImage>

namespace shell {

// The skin's picture resource that holds the launcher's icon.
inline constexpr const char* kIconResourceName = "LauncherIcon";

// The launcher's icon: the skin's picture when the pack carries one, else the built-in one.
QImage LauncherIcon();

// The icon drawn by the program itself, for a skin without one.
QImage BuiltInIcon();

} // namespace shell
