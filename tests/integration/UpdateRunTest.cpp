// The real update run against PHP's built-in web server, reporting to a recording view.
#include "PhpServer.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "update/DownloaderThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace update;
using testing_support::PhpServer;
using testing_support::RecordingView;
using testing_support::WriteAll;
using Bar = StatusView::Bar;
using Label = StatusView::Label;

namespace {

const QStringList kTexts = {"font",
                            "Checking files, please wait...",
                            "Checking ",
                            "Could not update files",
                            "Downloading ",
                            "Extracting ",
                            "Download complete, You may start the game",
                            "All files are up to date, You may start the game",
                            "Downloading updates list",
                            "Update Failed",
                            "Loading...",
                            "FILE IN USE!",
                            "Path is case-sensitive - try to correct it."};

QString Md5(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

class UpdateRunTest : public ::testing::Test {
protected:
    QTemporaryDir web;  // the server's root
    QTemporaryDir game; // the game directory (the run's current directory)
    QString savedCwd = QDir::currentPath();
    RecordingView view;
    platform::RecordingMessageSink sink;
    double lastTimestamp = 0.0;

    void SetUp() override { QDir::setCurrent(game.path()); }
    void TearDown() override { QDir::setCurrent(savedCwd); }

    // Runs one update to its end, serving the run's calls onto this thread meanwhile.
    std::unique_ptr<TDownloaderThread> Run(const QString& address, bool fullCheck = false) {
        DownloadSettings settings;
        settings.serverAddress = address;
        settings.gameExecutable = "game";
        settings.fullCheck = fullCheck;
        settings.view = &view;
        settings.texts = &kTexts;
        auto thread = std::make_unique<TDownloaderThread>(settings, &lastTimestamp);
        thread->start();
        while (!thread->wait(QDeadlineTimer(10)))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return thread;
    }

    void ExpectEndOfRun() {
        EXPECT_EQ(view.position[Bar::File], 1);
        EXPECT_EQ(view.max[Bar::File], 1);
        EXPECT_EQ(view.position[Bar::Total], 1);
        EXPECT_EQ(view.max[Bar::Total], 1);
        EXPECT_FALSE(view.labelsVisible);
        EXPECT_EQ(view.labels[Label::Download], "");
        EXPECT_EQ(view.labels[Label::Speed], "");
        EXPECT_TRUE(view.buttonsEnabled);
        EXPECT_EQ(view.taskbar, StatusView::TaskbarState::NoProgress);
    }
};

TEST_F(UpdateRunTest, MissingServerEndsTheRunWithMessage3) {
    Run(QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::UnusedPort()));
    EXPECT_EQ(sink.messages(), (std::vector<platform::MessageRecord>{
                                   {"", "Unable to download...", platform::MessageIcon::Error}}));
    EXPECT_EQ(view.tag, 3);
    EXPECT_EQ(view.labels[Label::Status], "Could not update files");
    EXPECT_TRUE(view.calls.contains("buttons 0"));
    ExpectEndOfRun();
}

TEST_F(UpdateRunTest, AnErrorPageIsParsedAndRejected) {
    PhpServer server(web.path());
    ASSERT_TRUE(server.started());
    Run(server.address()); // files.xml is missing: the server's 404 page arrives instead
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].caption, "Error in XML file!");
    EXPECT_EQ(view.tag, 8); // the status keeps the transfer's message id
    ExpectEndOfRun();
}

TEST_F(UpdateRunTest, ContentLengthScalesTheBarsBeforeTheBody) {
    QByteArray padding;
    for (int i = 0; i < 50; ++i)
        padding += QByteArray(99, ' ') + "\n";
    const QByteArray manifest = "<files>" + padding + "</files>";
    WriteAll(web.filePath("files.xml"), manifest);
    // The same manifest sent without a length, in pieces.
    WriteAll(
        web.filePath("router.php"),
        "<?php if ($_SERVER['REQUEST_URI'] === '/chunked/files.xml') {"
        " echo '<files>'; flush(); echo str_repeat(str_repeat(' ', 99) . \"\\n\", 50); flush();"
        " echo '</files>';"
        " return true; } return false;");
    PhpServer server(web.path(), web.filePath("router.php"));
    ASSERT_TRUE(server.started());

    Run(server.address());
    for (const auto& m : sink.messages())
        ADD_FAILURE() << m.caption.toStdString() << ": " << m.text.toStdString();
    const QString length = QString::number(manifest.size());
    EXPECT_TRUE(view.calls.contains("max 1 " + length));
    EXPECT_TRUE(view.calls.contains("max 0 " + length));
    EXPECT_TRUE(view.calls.contains("position 1 " + length));
    EXPECT_TRUE(view.labels.count(Label::Download));
    ExpectEndOfRun();

    view.calls.clear();
    view.max[Bar::Total] = 77; // what the bar holds before the transfer
    Run(server.address() + "chunked/");
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(view.calls.contains("max 1 " + length));
    EXPECT_TRUE(view.calls.contains("label 1 0.0 MB of 0.0 MB"));
    ExpectEndOfRun();
}

TEST_F(UpdateRunTest, QuickAndFullChecksAgainstRealFiles) {
    struct GameFile {
        QString path;
        QByteArray local;     // empty: missing
        QByteArray published; // the manifest's content
        QString extra;        // attributes
    };
    const GameFile files[] = {
        {"0zero.txt", "", "Z", " size=\"0\""}, // no download size: never downloaded
        {"a.txt", "A", "A", " timestamp=\"3FF0000000000000\""},         // 1.0
        {"b.txt", "B-old", "B-new", " timestamp=\"4008000000000000\""}, // 3.0
        {"c.txt", "", "C", " timestamp=\"3FF0000000000000\""},
        {"d.txt", "D-old", "D-new", " timestamp=\"3FF0000000000000\""}, // critical
        {"e.txt", "E-old", "E-new", " once=\"once\""},
        {"sub\\f.txt", "F-old", "F-new", " timestamp=\"3FF0000000000000\""},
    };
    QByteArray manifest = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<files>\r\n";
    for (const auto& f : files) {
        if (!f.local.isEmpty()) {
            const QString posix = QString(f.path).replace('\\', '/');
            QDir(game.path()).mkpath(QFileInfo(posix).path());
            WriteAll(game.filePath(posix), f.local);
        }
        const bool critical = f.path == "d.txt";
        const QString size = f.extra.contains("size=") ? "" : " size=\"100\"";
        manifest +=
            QStringLiteral("<%1 path=\"%2\" hash=\"%3\"%4%5/>\r\n")
                .arg(critical ? "critical" : "normal", f.path, Md5(f.published), size, f.extra)
                .toUtf8();
    }
    manifest += "</files>\r\n";
    WriteAll(web.filePath("files.xml"), manifest);
    PhpServer server(web.path());
    ASSERT_TRUE(server.started());

    auto paths = [](const std::vector<File>& list) {
        QStringList out;
        for (const auto& f : list)
            out << f.path;
        return out;
    };
    lastTimestamp = 2.0;
    auto quick = Run(server.address());
    EXPECT_TRUE(sink.messages().empty());
    // Critical first; quick: only the critical file is read, the rest judged by timestamps.
    EXPECT_EQ(paths(quick->downloadList), (QStringList{"d.txt", "b.txt", "c.txt", ""}));
    EXPECT_EQ(quick->totalBytes, 300u);
    EXPECT_TRUE(view.calls.contains("tag 1"));
    ExpectEndOfRun();

    auto full = Run(server.address(), true);
    EXPECT_EQ(paths(full->downloadList),
              (QStringList{"d.txt", "b.txt", "c.txt", "sub\\f.txt", ""}));
    EXPECT_EQ(full->totalBytes, 400u);

    // Everything current: the list comes back empty, without a terminator.
    for (const auto& f : files)
        if (f.path != "0zero.txt")
            WriteAll(game.filePath(QString(f.path).replace('\\', '/')), f.published);
    auto clean = Run(server.address(), true);
    EXPECT_TRUE(clean->downloadList.empty());
    EXPECT_EQ(clean->totalBytes, 0u);
    EXPECT_EQ(lastTimestamp, 2.0); // nothing downloaded: data.dat and the value stay
    EXPECT_FALSE(QFile::exists(game.filePath("data.dat")));
}

TEST_F(UpdateRunTest, AddressWithoutSlashEndsWithCode1) {
    platform::ExitObserver observer;
    DownloadSettings settings;
    settings.serverAddress = "http://127.0.0.1/game";
    settings.view = &view;
    settings.texts = &kTexts;
    try {
        TDownloaderThread thread(settings, &lastTimestamp);
        ADD_FAILURE();
    } catch (const platform::ExitRequested& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(sink.messages().at(0).text,
              "Address is not ending with \"/\"! (Did you use Setforge?)");
}

} // namespace
