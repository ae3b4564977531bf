// The launcher's own update: the new launcher published beside the game, fetched first by a
// real run against PHP's web server, and the script that puts it in place of the old one.
#include "update/run/SelfUpdate.h"
#include "PublishedGameFixture.h"
#include "TestFiles.h"
#include "platform/MessageBox.h"
#include "platform/Processes.h"
#include "update/run/DownloaderThread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace update;
using testing_support::PhpServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

class SelfUpdateTest : public testing_support::PublishedGameFixture {};

// The new launcher, as a script that leaves a mark when it starts.
const QByteArray kNewLauncher = "#!/bin/sh\ntouch started-by-new-launcher\n";

TEST_F(SelfUpdateTest, DownloadsTheNewLauncherAndWritesAWorkingScript) {
    MakeFile("data.dat0", 100, 1);
    QTemporaryDir build;
    WriteAll(build.filePath("launcher"), kNewLauncher);
    WriteAll(game.filePath("launcher"), "old launcher");
    publish::Options options;
    options.gameDir = source.path();
    options.webRoot = web.path();
    options.launcher = build.filePath("launcher");
    QString error;
    ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
    QFile::copy(DOWNLOAD_PHP, web.filePath("download.php"));
    server = std::make_unique<PhpServer>(web.path());

    std::vector<QStringList> starts;
    platform::SetDetachedStarter(
        [&](const QString& program, const QStringList& args, const QString& dir) {
            starts.push_back(QStringList{program} + args + QStringList{dir});
            return true;
        });
    auto run = Run();
    platform::SetDetachedStarter({});
    EXPECT_TRUE(run->selfUpdated);
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(ReadAll(game.filePath("launcher.new")), kNewLauncher);
    EXPECT_EQ(ReadAll(game.filePath("launcher")), "old launcher"); // swapped by the script
    EXPECT_FALSE(QFile::exists(game.filePath("data.dat0")));       // no game file in this run
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (QStringList{"/bin/sh", game.filePath("update.sh"), game.path() + "/"}));
    const QString script = QString::fromUtf8(ReadAll(game.filePath("update.sh")));
    EXPECT_TRUE(
        script.contains("if mv -f 'launcher.new' 'launcher' && chmod +x 'launcher'; then\n"));

    // Run the script for real against a stand-in for the old launcher's process.
    QProcess old;
    old.start("sleep", {"60"});
    ASSERT_TRUE(old.waitForStarted());
    WriteAll(game.filePath("update.sh"),
             update::SelfUpdateScript("launcher", "launcher", old.processId(), true).toUtf8());
    QProcess sh;
    sh.setWorkingDirectory(game.path());
    sh.start("/bin/sh", {"update.sh"});
    ASSERT_TRUE(sh.waitForFinished(20000));
    EXPECT_TRUE(old.waitForFinished(5000)); // ended by the script
    EXPECT_EQ(ReadAll(game.filePath("launcher")), kNewLauncher);
    EXPECT_FALSE(QFile::exists(game.filePath("launcher.new")));
    EXPECT_FALSE(QFile::exists(game.filePath("update.sh")));
    EXPECT_TRUE(QFileInfo(game.filePath("launcher")).isExecutable());
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(game.filePath("started-by-new-launcher")) && timer.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(game.filePath("started-by-new-launcher")));

    // Now current: the next run goes straight on to the game files.
    sink.clear();
    auto next = Run();
    EXPECT_FALSE(next->selfUpdated);
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(ReadAll(game.filePath("data.dat0")), ReadAll(source.filePath("data.dat0")));
}

TEST(SelfUpdate, RefusedPathsAndScriptQuoting) {
    const std::pair<QString, bool> cases[] = {
        {"launcher", true},    {"bin\\launcher", true},
        {"my launcher", true}, {"..\\launcher", false},
        {"\\launcher", false}, {"C:launcher", false},
        {"la\"uncher", false}, {"la%uncher", false},
        {"la'uncher", false},  {"la\nuncher", false},
        {"", false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(update::SafeSelfPath(path), safe) << path.toStdString();
    const QString script = update::SelfUpdateScript("my launcher", "bin/my launcher", 42, false);
    EXPECT_TRUE(script.contains("if chmod +x 'bin/my launcher' && rm -f 'my launcher'; then\n"));
    EXPECT_FALSE(script.contains("mv -f"));
    EXPECT_TRUE(script.contains("'bin/my launcher' </dev/null"));
    EXPECT_TRUE(script.contains("kill 42 "));
}

// When the new launcher cannot take the old one's place, the script deletes nothing and starts
// nothing: the old launcher stays, and no restart loop begins.
TEST(SelfUpdate, ScriptThatCannotReplaceTheLauncherStartsNothing) {
    QTemporaryDir dir;
    const QByteArray oldLauncher = "#!/bin/sh\ntouch started\n";
    WriteAll(dir.filePath("launcher"), oldLauncher);
    QFile::setPermissions(dir.filePath("launcher"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No launcher.new: the rename fails.
    WriteAll(dir.filePath("update.sh"),
             update::SelfUpdateScript("launcher", "launcher", 999999, true).toUtf8());
    QProcess sh;
    sh.setWorkingDirectory(dir.path());
    // Sourced, then `wait`: the shell ends only after whatever the script started in the
    // background, so a start that should not happen would have left its mark.
    sh.start("/bin/sh", {"-c", ". ./update.sh; wait"});
    ASSERT_TRUE(sh.waitForFinished(20000));
    EXPECT_EQ(ReadAll(dir.filePath("launcher")), oldLauncher);
    EXPECT_FALSE(QFile::exists(dir.filePath("started")));
    EXPECT_FALSE(QFile::exists(dir.filePath("update.sh")));
}

} // namespace
