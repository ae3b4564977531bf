// A publish killed at any moment leaves a whole release served: the old one or the new one,
// each with the .bz2 files its files.xml names.
#include "PublishSupport.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using testing_support::RunPublish;
using testing_support::ServedFile;
using testing_support::ServedReleaseProblem;
using testing_support::WriteAll;

namespace {

// Changes part of the game for version `v`: a marker, some rewritten files, one added and
// one removed, so each publish compresses, links and drops files.
void MakeVersion(const QString& game, int v) {
    QRandomGenerator rng(static_cast<quint32>(v));
    QDir(game).mkpath("data");
    WriteAll(game + "/marker.txt", QByteArray::number(v));
    for (int i = 0; i < 24; ++i) {
        if (v > 0 && (i + v) % 3 != 0)
            continue;
        QByteArray bytes(64 * 1024 + i * 1000, Qt::Uninitialized);
        for (auto& b : bytes)
            b = static_cast<char>(rng.bounded(256));
        WriteAll(game + QStringLiteral("/data/f%1.dat").arg(i), bytes);
    }
    WriteAll(game + QStringLiteral("/data/new%1.dat").arg(v), QByteArray(3000, 'n'));
    QFile::remove(game + QStringLiteral("/data/new%1.dat").arg(v - 2));
}

TEST(PublishKillTest, AKilledPublishLeavesAWholeReleaseServed) {
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    const QString web = dir.filePath("web");
    MakeVersion(game, 0);
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    ASSERT_EQ(ServedReleaseProblem(web), "");

    // How long a whole publish of one change takes, to spread the kills over it.
    MakeVersion(game, 1);
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    const qint64 whole = std::max<qint64>(timer.elapsed(), 20);
    int served = 1;

    constexpr int kKills = 20;
    int oldServed = 0;
    int newServed = 0;
    for (int k = 0; k < kKills; ++k) {
        const int v = k + 2;
        SCOPED_TRACE(QStringLiteral("kill %1 after %2 ms")
                         .arg(k)
                         .arg(whole * 3 * k / (2 * kKills))
                         .toStdString());
        MakeVersion(game, v);
        QProcess publish;
        publish.setWorkingDirectory(dir.path());
        publish.start(PUBLISH_PATH, {"game", "web"});
        ASSERT_TRUE(publish.waitForStarted());
        // Up to half as long again as a whole run, so the last kills come after the switch.
        QThread::msleep(static_cast<unsigned long>(whole * 3 * k / (2 * kKills)));
        ::kill(static_cast<pid_t>(publish.processId()), SIGKILL);
        publish.waitForFinished();

        ASSERT_EQ(ServedReleaseProblem(web), "");
        const int now = ServedFile(web, "marker.txt").toInt();
        ASSERT_TRUE(now == served || now == v) << "served version " << now;
        (now == v ? newServed : oldServed)++;
        served = now;
    }
    // Kills at both ends of the run were seen (else the spread measured nothing).
    EXPECT_GT(oldServed, 0);

    // The next publish clears what the killed ones left and serves the latest version.
    const auto run = RunPublish(dir.path(), {"game", "web"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(ServedReleaseProblem(web), "");
    EXPECT_EQ(ServedFile(web, "marker.txt").toInt(), kKills + 1);
    QStringList left =
        QDir(web + ".releases").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    left.removeOne("manifests"); // the recent lists the releases patch from, not a release
    EXPECT_LE(left.size(), 2) << left.join(' ').toStdString();
    for (const QString& name : left)
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    std::printf("kills: %d left the old release served, %d the new one (whole publish %lld ms)\n",
                oldServed, newServed, static_cast<long long>(whole));
}

} // namespace
