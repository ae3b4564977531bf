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

std::unique_ptr<TaskbarProgress> TaskbarProgress::Create(const QString& desktopId) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    // One round trip before the first update: a connection's very first signal can
    // otherwise reach the bus after the ones sent right behind it.
    if (QDBusConnectionInterface* daemon = bus.interface())
        daemon->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return std::unique_ptr<TaskbarProgress>(
        new TaskbarProgress(QStringLiteral("application://") + desktopId));
}

void TaskbarProgress::SetProgressState(State state) {
    state_ = state;
    Send();
}

void TaskbarProgress::SetProgressValue(std::uint64_t completed, std::uint64_t total) {
    progress_ = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(completed) / total);
    if (state_ == State::NoProgress)
        state_ = State::Normal; // as on Windows, a value makes the progress visible
    Send();
}

void TaskbarProgress::Send() {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress_);
    properties.insert(QStringLiteral("progress-visible"), state_ != State::NoProgress);
    properties.insert(QStringLiteral("urgent"), state_ == State::Error);
    signal << appUri_ << properties;
    QDBusConnection::sessionBus().send(signal);
}

} // namespace platform
