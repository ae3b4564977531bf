// Runs twice: under dbus-run-session (a real session bus) and with no bus at all.
#include "platform/TaskbarProgress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

using platform::TaskbarProgress;

namespace {

class Listener : public QObject {
    Q_OBJECT
public:
    std::vector<std::pair<QString, QVariantMap>> updates;
public Q_SLOTS:
    void update(const QString& app, const QVariantMap& properties) {
        updates.emplace_back(app, properties);
    }
};

// Each call sends one signal with the whole state. Signals are awaited one by one: the bus
// may deliver a connection's first signal after the ones sent right behind it.
TEST(BusTaskbarProgress, TheDockReceivesProgressUpdates) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    Listener listener;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(
        QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &listener,
        SLOT(update(QString, QVariantMap))));
    auto taskbar = TaskbarProgress::Create("moravel-launcher.desktop");
    ASSERT_NE(taskbar, nullptr);
    auto awaitUpdate = [&](std::size_t count) {
        QElapsedTimer timer;
        timer.start();
        while (listener.updates.size() < count && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return listener.updates.size() == count;
    };
    taskbar->SetProgressState(TaskbarProgress::State::Normal);
    ASSERT_TRUE(awaitUpdate(1));
    taskbar->SetProgressValue(30, 60);
    ASSERT_TRUE(awaitUpdate(2));
    taskbar->SetProgressState(TaskbarProgress::State::NoProgress);
    ASSERT_TRUE(awaitUpdate(3));
    EXPECT_EQ(listener.updates[0].first, "application://moravel-launcher.desktop");
    EXPECT_TRUE(listener.updates[0].second["progress-visible"].toBool());
    EXPECT_DOUBLE_EQ(listener.updates[1].second["progress"].toDouble(), 0.5);
    EXPECT_TRUE(listener.updates[1].second["progress-visible"].toBool());
    EXPECT_FALSE(listener.updates[2].second["progress-visible"].toBool());
    EXPECT_DOUBLE_EQ(listener.updates[2].second["progress"].toDouble(), 0.5);
    // Nothing more arrives than was sent.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(listener.updates.size(), 3u);
}

TEST(NoBusTaskbarProgress, WithoutASessionBusThereIsNoTaskbar) {
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_EQ(TaskbarProgress::Create("moravel-launcher.desktop"), nullptr);
}

} // namespace

#include "TaskbarProgressTest.moc"
