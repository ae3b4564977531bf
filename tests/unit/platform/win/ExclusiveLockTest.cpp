// The publish lock between processes: another process is refused while the holder runs, and
// the system frees the lock of a holder that is killed without releasing it.
#include "platform/ExclusiveLock.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <windows.h>

using platform::ExclusiveLock;

TEST(WindowsExclusiveLock, AnotherProcessIsRefusedUntilTheHolderIsKilled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral(".lock"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SystemRoot"), qEnvironmentVariable("SystemRoot"));
    environment.insert(QStringLiteral("PROBE_LOCK"), QDir::toNativeSeparators(path));
    QString error;
    auto holder = platform::ChildProcess::Start(QStringLiteral(CHILD_PROBE_PATH), {}, dir.path(),
                                                environment, {}, &error);
    ASSERT_TRUE(holder) << error.toStdString();
    QElapsedTimer timer;
    timer.start();
    while (!holder->Captured().contains("locked\n") && timer.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(holder->Captured().endsWith("\nlocked\n")) << holder->Captured().toStdString();

    ExclusiveLock::Outcome outcome = ExclusiveLock::Outcome::Held;
    EXPECT_FALSE(ExclusiveLock::TryHold(path, &outcome).isHeld());
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Busy);

    const HANDLE process =
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(holder->pid()));
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(::TerminateProcess(process, 9));
    EXPECT_EQ(::WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    ::CloseHandle(process);

    // The system frees a dead holder's locks soon after it ends, not at a promised moment.
    ExclusiveLock lock;
    timer.restart();
    for (;;) {
        lock = ExclusiveLock::TryHold(path, &outcome);
        if (outcome != ExclusiveLock::Outcome::Busy || timer.elapsed() > 60000)
            break;
        QThread::msleep(10);
    }
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Held);
    EXPECT_TRUE(lock.isHeld());
}
