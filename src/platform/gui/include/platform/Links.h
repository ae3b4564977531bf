#pragma once

#include <QUrl>

#include <functional>

namespace platform {

// Opens an address with the desktop's default browser; the result is not reported.
void OpenUrl(const QUrl& url);

// Tests record the addresses instead; an empty handler restores the browser.
void SetUrlOpener(std::function<void(const QUrl&)> opener);

} // namespace platform
