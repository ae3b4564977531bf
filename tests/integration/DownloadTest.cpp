// Whole updates: a tree published with the publisher, served by PHP's web server with the
// project's download.php, fetched by the real update run into a game directory.
#include "PhpServer.h"
#include "Publisher.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunFixture.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "update/local/DataFile.h"
#include "update/manifest/ManifestPaths.h"
#include "update/run/DownloadOutdated.h"
#include "update/run/DownloaderThread.h"
#include "update/run/SelfUpdate.h"
#include "update/transport/KeptDownload.h"
#include "update/transport/Requests.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

using namespace update;
using testing_support::PhpServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

class DownloadTest : public testing_support::UpdateRunFixture {
protected:
    QTemporaryDir source; // the operator's game directory
    std::unique_ptr<PhpServer> server;

    QString ServerAddress() const override { return server->address(); }

    void MakeFile(const QString& relative, std::size_t size, unsigned seed) {
        std::mt19937 rng(seed);
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        for (auto& c : data)
            c = static_cast<char>('a' + rng() % 4); // compressible, like game data
        QDir(source.path()).mkpath(QFileInfo(relative).path());
        WriteAll(source.filePath(relative), data);
    }

    void PublishAndServe() {
        publish::Options options;
        options.gameDir = source.path();
        options.webRoot = web.path();
        QString error;
        ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
        QFile::remove(web.filePath("download.php"));
        ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
        // The publisher switches a link to the new release; PHP's built-in server resolves
        // its document root once, so it starts anew after each publish.
        server.reset();
        server = std::make_unique<PhpServer>(web.path());
        ASSERT_TRUE(server->started());
    }

    // Every file of the source tree is in the game directory with the same content.
    void ExpectInSync() { ExpectSameFilesAs(source.path()); }

    int Requests(const QString& what) { return server->log().count(what); }
};

TEST_F(DownloadTest, UpdatesAnEmptyThenAPartlyOutdatedDirectory) {
    MakeFile("system/game", 2000, 1);
    MakeFile("data/big.pak", 10'000'000, 2); // compresses below the single-request size
    for (int i = 0; i < 40; ++i)
        MakeFile(QStringLiteral("maps/región %1/tile.dat").arg(i % 5) + QString::number(i),
                 3000 + i * 500, 10 + i);
    PublishAndServe();

    auto run = Run();
    EXPECT_FALSE(run->exitCode);
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    ExpectInSync();
    EXPECT_EQ(view.tag, 6);
    EXPECT_EQ(view.labels[StatusView::Label::Status], "Download complete, You may start the game");
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_GT(lastTimestamp, 0.0);
    EXPECT_EQ(ReadDataFile(DataFilePath("game")), lastTimestamp);

    // A second run finds everything current: no request for files.
    const int firstRunBatches = Requests("download.php");
    EXPECT_GE(firstRunBatches, 1);
    view.calls.clear();
    Run();
    EXPECT_EQ(view.tag, 7);
    EXPECT_EQ(Requests("download.php"), firstRunBatches);

    // Change two files, delete one locally; a republish gives the changed ones newer stamps.
    const double before = lastTimestamp;
    MakeFile("maps/región 1/tile.dat1", 7777, 99);
    MakeFile("system/game", 2100, 98);
    QFile::remove(game.filePath("maps/región 2/tile.dat2"));
    PublishAndServe();
    Run(true);
    EXPECT_TRUE(sink.messages().empty());
    ExpectInSync();
    EXPECT_GT(lastTimestamp, before);
    EXPECT_EQ(view.tag, 6);
}

TEST_F(DownloadTest, BatchesSplitAtTheLimit) {
    // One entry over 9 MiB compressed, then six of about 5 MB: one single request, then
    // batches of four and two.
    auto incompressible = [&](const QString& relative, std::size_t size, unsigned seed) {
        std::mt19937 rng(seed);
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        for (auto& c : data)
            c = static_cast<char>(rng());
        QDir(source.path()).mkpath(QFileInfo(relative).path());
        WriteAll(source.filePath(relative), data);
    };
    incompressible("a/large.bin", 10'000'000, 1);
    for (int i = 0; i < 6; ++i)
        incompressible(QStringLiteral("b/part%1.bin").arg(i), 5'000'000, 2 + i);
    PublishAndServe();
    transfer.decoders = 1; // the six in one slice, so that only the limit cuts them
    Run();
    EXPECT_TRUE(sink.messages().empty());
    ExpectInSync();
    EXPECT_EQ(Requests("large.bin.bz2"), 1);
    EXPECT_EQ(Requests("POST /download.php"), 2);
}

TEST_F(DownloadTest, MissingFileIsRetriedOnceThenReported) {
    MakeFile("a.dat", 1000, 1);
    MakeFile("b.dat", 1000, 2);
    MakeFile("c.dat", 1000, 3);
    PublishAndServe();
    QFile::remove(web.filePath("b.dat.bz2"));
    auto run = Run();
    EXPECT_EQ(run->exitCode, 0); // a failed download closes the launcher
    EXPECT_EQ(Requests("POST /download.php"), 2);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
    EXPECT_EQ(sink.messages()[0].text, "b.dat\nPath is case-sensitive - try to correct it.");
    EXPECT_EQ(view.tag, 3);
    EXPECT_EQ(ReadAll(game.filePath("a.dat")), ReadAll(source.filePath("a.dat")));
    EXPECT_FALSE(QFile::exists(game.filePath("b.dat")));
    EXPECT_FALSE(QFile::exists(DataFilePath("game")));
}

TEST_F(DownloadTest, CorruptStreamAndHashMismatchNeverReplaceAFile) {
    MakeFile("a.dat", 5000, 1);
    MakeFile("b.dat", 5000, 2);
    PublishAndServe();
    // b.dat's stream decodes to other content; the old b.dat must survive.
    WriteAll(game.filePath("b.dat"), "old content");
    const QByteArray other = ReadAll(web.filePath("a.dat.bz2"));
    WriteAll(web.filePath("b.dat.bz2"), other);
    auto run = Run(true);
    EXPECT_EQ(run->exitCode, 0);
    ASSERT_GE(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "Hashes mismatch!");
    EXPECT_EQ(sink.messages()[0].caption, "b.dat");
    EXPECT_EQ(ReadAll(game.filePath("b.dat")), "old content");
    EXPECT_EQ(ReadAll(game.filePath("a.dat")), ReadAll(source.filePath("a.dat")));
    EXPECT_EQ(view.tag, 3);
    EXPECT_FALSE(QFile::exists(DataFilePath("game")));

    // A stream cut short: a decoder error, the target untouched.
    sink.clear();
    QByteArray cut = ReadAll(web.filePath("a.dat.bz2"));
    cut[cut.size() / 2] = static_cast<char>(cut[cut.size() / 2] ^ 0x55);
    WriteAll(web.filePath("b.dat.bz2"), cut);
    run = Run(true);
    EXPECT_EQ(run->exitCode, 0);
    EXPECT_EQ(ReadAll(game.filePath("b.dat")), "old content");
}

// The new launcher, as a script that leaves a mark when it starts.
const QByteArray kNewLauncher = "#!/bin/sh\ntouch started-by-new-launcher\n";

TEST_F(DownloadTest, SelfUpdateDownloadsTheNewLauncherAndWritesAWorkingScript) {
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
    sh.start("/bin/sh", {"update.sh"});
    ASSERT_TRUE(sh.waitForFinished(20000));
    QThread::msleep(300); // time for a start that should not happen
    EXPECT_EQ(ReadAll(dir.filePath("launcher")), oldLauncher);
    EXPECT_FALSE(QFile::exists(dir.filePath("started")));
    EXPECT_FALSE(QFile::exists(dir.filePath("update.sh")));
}

TEST_F(DownloadTest, DownloadPhpServesOnlyItsOwnFiles) {
    WriteAll(web.filePath("a.dat.bz2"), "AAA");
    QDir(web.path()).mkpath("sub");
    WriteAll(web.filePath("sub/b.dat.bz2"), "BB");
    QTemporaryDir outside;
    WriteAll(outside.filePath("secret.bz2"), "SECRET");
    ASSERT_TRUE(QFile::link(outside.filePath("secret.bz2"), web.filePath("link.bz2")));
    ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
    server = std::make_unique<PhpServer>(web.path());
    ASSERT_TRUE(server->started());

    auto post = [&](const QByteArray& body, const QStringList& extra = {}) {
        WriteAll(outside.filePath("body"), body);
        QProcess curl;
        curl.start("curl",
                   QStringList{"-s", "-w", "\n%{http_code}", "--data-binary",
                               "@" + outside.filePath("body"), server->address() + "download.php"} +
                       extra);
        curl.waitForFinished(20000);
        return QString::fromUtf8(curl.readAllStandardOutput());
    };
    auto list = [](const QByteArray& text) { return update::BatchBody(text); };
    struct Case {
        const char* name;
        QByteArray body;
        QString answer; // body, a line feed, the status
    };
    const Case cases[] = {
        {"two files in order", list("sub\\b.dat.bz2*a.dat.bz2"), "BBAAA\n200"},
        {"first missing stops the answer", list("a.dat.bz2*none.bz2*sub\\b.dat.bz2"),
         "AAAMissing none.bz2\n200"},
        {"parent directory", list("..\\x.bz2"), "Refused: ..\\x.bz2\n400"},
        {"absolute", list("/etc/passwd.bz2"), "Refused: /etc/passwd.bz2\n400"},
        {"drive letter", list("C:\\x.bz2"), "Refused: C:\\x.bz2\n400"},
        {"not a .bz2", list("download.php"), "Refused: download.php\n400"},
        {"link leading outside", list("link.bz2"), "Refused: link.bz2\n400"},
        {"no field", "other=1", "Missing field: files\n400"},
        {"not bzip2", "files=abc", "The list is not bzip2 data\n400"},
        {"decompression bomb", list(QByteArray(9 << 20, 'a')), "The list is too long\n413"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(c.body), c.answer) << c.name;
    EXPECT_EQ(post({}, {"-G"}), "Only POST requests are answered here\n405");
}

// A manifest may not write the launcher's own files: its record of the release installed
// (a lower one would undo the replay protection), the bytes it keeps of cut downloads (their
// validator goes back to the server), its lock and part files. The player sees the path with
// "Unable to download..." and "Could not update files", as for a path leading outside; nothing
// is requested or written.
TEST_F(DownloadTest, EntriesNamingTheLaunchersOwnFilesAreRefused) {
    QFile::copy(DOWNLOAD_PHP, web.filePath("download.php"));
    server = std::make_unique<PhpServer>(web.path());
    const QByteArray kept = QByteArray(kKeptDirectory) + "\\" +
                            QCryptographicHash::hash("big.pak", QCryptographicHash::Sha1).toHex();
    for (const QByteArray& path :
         {QByteArray("release.dat"), QByteArray("DATA.DAT"), QByteArray(".\\data.dat"),
          QByteArray("Data.Chunks"), kept + ".meta", kept + ".bz2", QByteArray(".launcher.lock"),
          QByteArray("maps\\a.map.moravel-part")}) {
        SCOPED_TRACE(path.toStdString());
        sink.clear();
        WriteAll(web.filePath("files.xml"), "<files><normal path=\"" + path + "\" hash=\"" +
                                                QByteArray(32, '0') + "\" size=\"10\"/></files>");
        auto run = Run();
        EXPECT_EQ(run->exitCode, 0);
        ASSERT_EQ(sink.messages().size(), 1u);
        EXPECT_EQ(sink.messages()[0].text, QString::fromUtf8(path));
        EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
        EXPECT_EQ(view.tag, 3);
        EXPECT_EQ(Requests("bz2"), 0);
    }
    EXPECT_TRUE(QDir(game.path())
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

TEST_F(DownloadTest, PathsLeavingTheGameDirectoryAreRefused) {
    for (const char* path : {"..\\escape.dll", "\\abs.dll", "C:\\x.dll", "a\\..\\..\\b"}) {
        sink.clear();
        WriteAll(web.filePath("files.xml"), QByteArray("<files><normal path=\"") + path +
                                                "\" hash=\"" + QByteArray(32, '0') +
                                                "\" size=\"10\"/></files>");
        QFile::copy(DOWNLOAD_PHP, web.filePath("download.php"));
        if (!server)
            server = std::make_unique<PhpServer>(web.path());
        auto run = Run();
        EXPECT_EQ(run->exitCode, 0) << path;
        ASSERT_EQ(sink.messages().size(), 1u) << path;
        EXPECT_EQ(sink.messages()[0].text, path);
        EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
        EXPECT_EQ(Requests("bz2"), 0);
        EXPECT_EQ(Requests("download.php"), 0);
    }
    EXPECT_TRUE(QDir(game.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // A file outside that already matches is refused all the same: the path is judged before
    // the local check looks at it.
    const QByteArray content = "outside";
    const QString outsideName = QFileInfo(game.path()).fileName() + "-outside.dat";
    const QString outside = QFileInfo(game.path()).dir().filePath(outsideName);
    WriteAll(outside, content);
    sink.clear();
    const QByteArray path = "..\\" + outsideName.toUtf8();
    WriteAll(web.filePath("files.xml"),
             "<files><normal path=\"" + path + "\" hash=\"" +
                 QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() +
                 "\" size=\"10\"/></files>");
    auto run = Run(true);
    QFile::remove(outside);
    EXPECT_EQ(run->exitCode, 0);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, QString::fromUtf8(path));
}

TEST_F(DownloadTest, OneFileNamedTwiceInAnotherSpellingIsRefused) {
    MakeFile("a/b.txt", 100, 1);
    PublishAndServe();
    const QByteArray published = ReadAll(web.filePath("files.xml"));
    const QRegularExpression entry("<normal path=\"a\\\\b.txt\"[^>]*/>");
    const QString line = entry.match(QString::fromUtf8(published)).captured(0);
    ASSERT_FALSE(line.isEmpty()) << published.toStdString();
    for (const char* spelling : {"a/b.txt", "a\\.\\b.txt", "a\\\\b.txt", "A\\B.TXT/"}) {
        sink.clear();
        view.labels.clear();
        QString twice = QString(line).replace("a\\b.txt", spelling);
        WriteAll(web.filePath("files.xml"),
                 QString::fromUtf8(published).replace(line, line + twice).toUtf8());
        const qsizetype before = server->log().size();
        auto run = Run();
        EXPECT_FALSE(run->exitCode) << spelling;
        ASSERT_EQ(sink.messages().size(), 1u) << spelling;
        EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
        EXPECT_EQ(view.labels[StatusView::Label::Status], "Could not update files") << spelling;
        EXPECT_FALSE(server->log().mid(before).contains(".bz2")) << spelling;
        EXPECT_FALSE(QFile::exists(game.filePath("a/b.txt"))) << spelling;
    }
}

TEST(ManifestPaths, SpellingsOfOnePathNormaliseAlike) {
    const struct {
        const char* path;
        const char* normalised;
    } cases[] = {
        {"a\\b", "a\\b"}, {"a/b", "a\\b"},      {"a\\.\\b", "a\\b"}, {"a\\\\b", "a\\b"},
        {"./a/", "a"},    {"a/./.\\b", "a\\b"}, {".", ""},           {"a..b\\.c", "a..b\\.c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalisedPath(c.path), c.normalised) << c.path;
}

} // namespace
