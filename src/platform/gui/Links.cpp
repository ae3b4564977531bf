#include "platform/Links.h"
#include "platform/ThreadSync.h"

#include <QDesktopServices>

#include <mutex>

namespace platform {

namespace {
platform::Mutex gOpenerMutex;
std::function<void(const QUrl&)> gOpener;
} // namespace

void OpenUrl(const QUrl& url) {
    std::function<void(const QUrl&)> opener;
    {
        std::lock_guard lock(gOpenerMutex);
        opener = gOpener;
    }
    // Called on a copy after the lock is released, so a handler may itself call SetUrlOpener
    // without deadlocking.
    if (opener)
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

void SetUrlOpener(std::function<void(const QUrl&)> opener) {
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

} // namespace platform
