// The launcher killed with SIGKILL at points spread across a download over an older install:
// after each kill every file is old or new, never a mix, and a final run yields the published
// tree with nothing left behind.
#include "FaultServer.h"
#include "TestFiles.h"
#include "update/codec/CompressBz2.h"
#include "update/run/DownloadOutdated.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using testing_support::FaultServer;
using testing_support::ReadAll;
using testing_support::SpawnedProcess;
using testing_support::WriteAll;

using testing_support::Noise;

namespace {

struct Version {
    QString path;
    QByteArray old; // empty: not in the old install
    QByteArray now;
    bool large = false;
};

TEST(KillLoop, EveryFileIsOldOrNewAfterEachKill) {
    QTemporaryDir web;
    QTemporaryDir game;
    std::vector<Version> files;
    for (int i = 0; i < 6; ++i)
        files.push_back({QStringLiteral("data/part%1.dat").arg(i), i < 4 ? Noise(200000, i) : "",
                         Noise(300000, 100 + i)});
    files.push_back({"big.pak", Noise(100000, 50), Noise(600000, 51), true});

    QByteArray xml = "<files>\n";
    for (const Version& v : files) {
        const QByteArray stream = update::CompressBz2(v.now, 9, 0, 0);
        QDir(web.path()).mkpath(QFileInfo(web.filePath(v.path)).path());
        WriteAll(web.filePath(v.path + ".bz2"), stream);
        const qint64 size = v.large ? 10'000'000 : stream.size();
        xml += "<normal path=\"" + QString(v.path).replace('/', '\\').toUtf8() + "\" hash=\"" +
               QCryptographicHash::hash(v.now, QCryptographicHash::Md5).toHex() + "\" size=\"" +
               QByteArray::number(size) + "\" timestamp=\"41D8A3C2B0000000\" rawsize=\"" +
               QByteArray::number(v.now.size()) + "\"/>\n";
        if (!v.old.isEmpty()) {
            QDir(game.path()).mkpath(QFileInfo(game.filePath(v.path)).path());
            WriteAll(game.filePath(v.path), v.old);
        }
    }
    WriteAll(web.filePath("files.xml"), xml + "</files>\n");
    WriteAll(game.filePath("launcher"), "launcher");
    FaultServer server(web.path());
    ASSERT_TRUE(server.started());
    // Several seconds for the whole download (what a killed run kept, the next one continues),
    // so that the kills land all across it.
    server.SetRules(R"({"/download.php": {"mode": "slow", "n": 4000},
                       "/big.pak.bz2": {"mode": "slow", "n": 4000}})");

    auto checkOldOrNew = [&](int point) {
        for (const Version& v : files) {
            const QString path = game.filePath(v.path);
            if (!QFile::exists(path)) {
                EXPECT_TRUE(v.old.isEmpty())
                    << "point " << point << ": lost " << v.path.toStdString();
                continue;
            }
            const QByteArray content = ReadAll(path);
            EXPECT_TRUE(content == v.old || content == v.now)
                << "point " << point << ": mixed " << v.path.toStdString();
        }
        if (QFile::exists(game.filePath("data.dat"))) {
            for (const Version& v : files) {
                EXPECT_EQ(ReadAll(game.filePath(v.path)), v.now)
                    << "point " << point << ": data.dat advanced before " << v.path.toStdString();
            }
        }
    };

    int killed = 0;
    for (int point = 0; point < 20; ++point) {
        SpawnedProcess child(UPDATE_CHILD, {server.address(), game.path()});
        ASSERT_TRUE(child.started()) << child.error().toStdString();
        // Points from 50 ms to 1 s into the run, in a scattered order.
        QThread::msleep(50 + (point * 7 % 20) * 50);
        if (child.Running()) {
            child.Signal(SIGKILL);
            ++killed;
        }
        child.WaitForFinished(10000);
        checkOldOrNew(point);
    }
    EXPECT_GE(killed, 10); // most points fell inside a run

    SpawnedProcess last(UPDATE_CHILD, {server.address(), game.path()});
    ASSERT_TRUE(last.WaitForFinished(60000));
    EXPECT_EQ(last.exitCode(), 0);
    for (const Version& v : files)
        EXPECT_EQ(ReadAll(game.filePath(v.path)), v.now) << v.path.toStdString();
    // data.dat is written only by a run that downloaded the newest entry; when the kills left
    // every file new already, the last run finds nothing to do and writes none.
    checkOldOrNew(20);
    QDirIterator parts(game.path(), {"*.moravel-part"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(parts.hasNext()) << "left behind: " << parts.next().toStdString();
}

} // namespace
