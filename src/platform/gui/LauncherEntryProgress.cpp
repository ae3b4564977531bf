/*
 * Shows progress by broadcasting a D-Bus signal that carries the whole current state, so no update
 * depends on an earlier one. Create yields an object only when the session bus is connected; after
 * that, the setters shared by all systems change the state and call Send.
 */
#include "platform/TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace platform {

namespace {
const QString kPath = QStringLiteral("/com/moravel/launcher");
const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
} // namespace

struct TaskbarProgress::Native {
    QString appUri;
};

TaskbarProgress::TaskbarProgress(std::unique_ptr<Native> native) : native_(std::move(native)) {}
TaskbarProgress::~TaskbarProgress() = default;

std::unique_ptr<TaskbarProgress> TaskbarProgress::Create(const QString& desktopId) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    // One round trip before the first update: a connection's very first signal can
    // otherwise reach the bus after the ones sent right behind it.
    if (QDBusConnectionInterface* daemon = bus.interface())
        daemon->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return std::unique_ptr<TaskbarProgress>(new TaskbarProgress(
        std::make_unique<Native>(Native{QStringLiteral("application://") + desktopId})));
}

void TaskbarProgress::Send() {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress_);
    // The fraction is sent even while hidden; this flag alone decides whether it shows.
    properties.insert(QStringLiteral("progress-visible"), state_ != State::NoProgress);
    properties.insert(QStringLiteral("urgent"), state_ == State::Error);
    signal << native_->appUri << properties;
    QDBusConnection::sessionBus().send(signal);
}

} // namespace platform
