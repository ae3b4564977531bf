// Windows lets a running program be renamed but not replaced: the swap must work while the old
// launcher runs, and its removal must wait until it has ended.
#include "update/run/LauncherSwap.h"

#include "CoreTestFiles.h"
#include "update/core/LauncherStateNames.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RunningLauncherSwap, ARunningLauncherIsSwappedAndRemovedOnceItHasEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString running = dir.filePath(QStringLiteral("launcher.exe"));
    const QString incoming = running + QStringLiteral(".new");
    const QString aside = dir.filePath(QLatin1String(update::kReplacedLauncherName));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CHILD_PROBE_PATH), running));
    testing_support::WriteAll(incoming, "new");

    // The probe waits for its input: it runs until the write channel closes.
    QProcess old;
    old.start(running, {});
    ASSERT_TRUE(old.waitForStarted(30000)) << old.errorString().toStdString();

    QString failed;
    ASSERT_TRUE(update::SwapLauncher(running, incoming, running, aside, &failed))
        << failed.toStdString();
    EXPECT_EQ(testing_support::ReadAll(running), "new");
    EXPECT_TRUE(QFile::exists(aside));

    old.closeWriteChannel();
    ASSERT_TRUE(old.waitForFinished(30000));
    update::RemoveReplacedLauncher(dir.path() + QLatin1Char('/'));
    EXPECT_FALSE(QFile::exists(aside));
    EXPECT_EQ(testing_support::ReadAll(running), "new");
}

} // namespace
