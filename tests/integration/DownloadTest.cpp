// Whole updates: a tree published with the publisher, served by PHP's web server with the
// project's download.php, fetched by the real update run into a game directory.
#include "PublishedGameFixture.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "update/core/LauncherStateNames.h"
#include "update/local/DataFile.h"
#include "update/run/DownloadOutdated.h"
#include "update/run/DownloaderThread.h"
#include "update/transport/Requests.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

using namespace update;
using testing_support::PhpServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

class DownloadTest : public testing_support::PublishedGameFixture {};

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

    // Change two files, delete one locally, add one in a new folder; a republish gives the
    // changed ones newer stamps. A replaced file keeps the mode the player gave it, and an
    // interrupted run's part file in an existing folder goes; in the new folder there is
    // nothing to replace.
    const double before = lastTimestamp;
    MakeFile("maps/región 1/tile.dat1", 7777, 99);
    MakeFile("system/game", 2100, 98);
    MakeFile("maps/nueva/tile.new", 5000, 97);
    QFile::remove(game.filePath("maps/región 2/tile.dat2"));
    const QString replaced = game.filePath("maps/región 1/tile.dat1");
    const QByteArray replacedPath = QFile::encodeName(replaced);
    ASSERT_EQ(::chmod(replacedPath.constData(), 0700), 0);
    WriteAll(replaced + kPartSuffix, "left by a killed run");
    PublishAndServe();
    Run(true);
    EXPECT_TRUE(sink.messages().empty());
    ExpectInSync(); // no part file either
    auto mode = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(replaced), 0700u);
    EXPECT_EQ(mode(game.filePath("maps/nueva/tile.new")),
              mode(game.filePath("maps/región 3/tile.dat3")));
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

} // namespace
