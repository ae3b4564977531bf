// Paths a manifest names, judged before anything is requested or written: paths leading out of
// the game directory, the launcher's own files, one file named twice in two spellings.
#include "PublishedGameFixture.h"
#include "TestFiles.h"
#include "platform/MessageBox.h"
#include "update/core/LauncherStateNames.h"
#include "update/manifest/ManifestPaths.h"
#include "update/run/DownloaderThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace update;
using testing_support::PhpServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

class ManifestPathTest : public testing_support::PublishedGameFixture {};

// A manifest may not write the launcher's own files: its record of the release installed
// (a lower one would undo the replay protection), the bytes it keeps of cut downloads (their
// validator goes back to the server), its lock and part files. The player sees the path with
// "Unable to download..." and "Could not update files", as for a path leading outside; nothing
// is requested or written.
TEST_F(ManifestPathTest, EntriesNamingTheLaunchersOwnFilesAreRefused) {
    QFile::copy(DOWNLOAD_PHP, web.filePath("download.php"));
    server = std::make_unique<PhpServer>(web.path());
    const QByteArray kept = QByteArray(kKeptDirectory) + "\\" +
                            QCryptographicHash::hash("big.pak", QCryptographicHash::Sha1).toHex();
    for (const QByteArray& path :
         {QByteArray("release.dat"), QByteArray("DATA.DAT"), QByteArray(".\\data.dat"),
          QByteArray("Data.Chunks"), QByteArray("data.MANIFEST"), kept + ".meta", kept + ".bz2",
          QByteArray(".launcher.lock"), QByteArray("maps\\a.map.moravel-part")}) {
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

TEST_F(ManifestPathTest, PathsLeavingTheGameDirectoryAreRefused) {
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

TEST_F(ManifestPathTest, OneFileNamedTwiceInAnotherSpellingIsRefused) {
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
