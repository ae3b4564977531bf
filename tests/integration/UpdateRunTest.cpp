// The real update run against PHP's built-in web server, reporting to a recording view.
#include "PhpServer.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunFixture.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "update/local/LocalCheck.h"
#include "update/run/DownloaderThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace update;
using testing_support::PhpServer;
using testing_support::RecordingView;
using testing_support::WriteAll;
using Bar = StatusView::Bar;
using Label = StatusView::Label;

namespace {

QString Md5(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

class UpdateRunTest : public testing_support::UpdateRunFixture {
protected:
    // Each test names the server of its run (none, or one of its own) in Run.
    QString ServerAddress() const override { return {}; }

    // Runs one update against `address` to its end.
    std::unique_ptr<TDownloaderThread> Run(const QString& address, bool fullCheck = false) {
        DownloadSettings settings = Settings(fullCheck);
        // ServerAddress() above is empty, so the address has to be put in here for each run.
        settings.serverAddress = address;
        return RunWith(settings);
    }

    // The state that failed and successful runs alike must leave behind: both bars at 1 of 1,
    // labels hidden and emptied, buttons usable again. Whatever depends on the outcome, such as
    // the tag, is left to the test.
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
    // UnusedPort() has released the port by the time it returns, so the connection finds no
    // listener and the manifest request fails.
    Run(QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::UnusedPort()));
    EXPECT_EQ(sink.messages(), (std::vector<platform::MessageRecord>{
                                   {"", "Unable to download...", platform::MessageIcon::Error}}));
    EXPECT_EQ(view.tag, 3);
    EXPECT_EQ(view.labels[Label::Status], "Could not update files");
    // ExpectEndOfRun sees the buttons enabled, so only the call log can show that they were
    // disabled during the run.
    EXPECT_TRUE(view.calls.contains("buttons 0"));
    ExpectEndOfRun();
}

TEST_F(UpdateRunTest, AnErrorStatusOnTheManifestIsATransferFailure) {
    PhpServer server(web.path());
    ASSERT_TRUE(server.started());
    Run(server.address()); // files.xml is missing: the server's 404 page is not a manifest
    EXPECT_EQ(sink.messages(), (std::vector<platform::MessageRecord>{
                                   {"", "Unable to download...", platform::MessageIcon::Error}}));
    EXPECT_EQ(view.tag, 3);
    EXPECT_EQ(view.labels[Label::Status], "Could not update files");
    ExpectEndOfRun();
}

// The list comes down while the window is still busy (being made, under Wine for a third of a
// second): the run's first status does not hold it up; it is shown once the window comes to it.
TEST_F(UpdateRunTest, TheListIsAskedForWhileTheWindowIsStillBusy) {
    WriteAll(web.filePath("files.xml"), "<files></files>");
    PhpServer server(web.path());
    ASSERT_TRUE(server.started());
    DownloadSettings settings = Settings();
    settings.serverAddress = server.address();
    auto thread = std::make_unique<TDownloaderThread>(settings, &lastTimestamp);
    thread->start();
    // This thread serves the window: it takes no events until the server saw the request.
    bool asked = false;
    for (int i = 0; i < 500 && !asked; ++i) {
        asked = server.log().contains("/files.xml");
        if (!asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(asked) << server.log().toStdString();
    // Nothing shown yet: the window has not come to it.
    EXPECT_FALSE(view.calls.contains("buttons 0"));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    if (!thread->isFinished())
        loop.exec();
    thread->Join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.calls.contains("buttons 0"));
    EXPECT_TRUE(sink.messages().empty());
    ExpectEndOfRun();
}

TEST_F(UpdateRunTest, ContentLengthScalesTheBarsBeforeTheBody) {
    QByteArray padding;
    for (int i = 0; i < 50; ++i)
        padding += QByteArray(99, ' ') + "\n";
    const QByteArray manifest = "<files>" + padding + "</files>";
    WriteAll(web.filePath("files.xml"), manifest);
    // The manifest with its length, then the same without a length, each with a pause before
    // (the rest of) its body: progress is shown with its latest values, so a pause is what lets
    // the window see a state the run moves on from.
    WriteAll(
        web.filePath("router.php"),
        "<?php if ($_SERVER['REQUEST_URI'] === '/slow/files.xml') {"
        " $b = file_get_contents(__DIR__ . '/files.xml'); header('Content-Length: ' . strlen($b));"
        " echo substr($b, 0, 7); flush(); usleep(300000); echo substr($b, 7);"
        " return true; }"
        " if ($_SERVER['REQUEST_URI'] === '/chunked/files.xml') {"
        " echo '<files>'; flush(); usleep(300000);"
        " echo str_repeat(str_repeat(' ', 99) . \"\\n\", 50); flush();"
        " echo '</files>';"
        " return true; } return false;");
    PhpServer server(web.path(), web.filePath("router.php"));
    ASSERT_TRUE(server.started());

    Run(server.address() + "slow/");
    for (const auto& m : sink.messages())
        ADD_FAILURE() << m.caption.toStdString() << ": " << m.text.toStdString();
    const QString length = QString::number(manifest.size());
    // While the body waits, the bars are scaled to the announced length.
    EXPECT_TRUE(view.calls.contains("max 1 " + length)) << view.calls.join(", ").toStdString();
    EXPECT_TRUE(view.calls.contains("max 0 " + length));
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
        std::int64_t size;
        double timestamp;
        bool critical, once;
    };
    const GameFile files[] = {
        {"0zero.txt", "", "Z", 0, 1.0, false, false}, // no download size: never downloaded
        {"a.txt", "A", "A", 100, 1.0, false, false},
        {"b.txt", "B-old", "B-new", 100, 3.0, false, false},
        {"c.txt", "", "C", 100, 1.0, false, false},
        {"d.txt", "D-old", "D-new", 100, 1.0, true, false},
        {"e.txt", "E-old", "E-new", 100, 0.0, false, true},
        {"sub\\f.txt", "F-old", "F-new", 100, 1.0, false, false},
    };
    std::vector<File> manifest; // in the manifest's path order
    for (const auto& f : files) {
        if (!f.local.isEmpty()) {
            const QString posix = QString(f.path).replace('\\', '/');
            QDir(game.path()).mkpath(QFileInfo(posix).path());
            WriteAll(game.filePath(posix), f.local);
        }
        // The hash comes from the published content while the disk holds the local one, so unequal
        // pairs are the outdated files. The size is just an announced 100, which makes the totals
        // easy to count.
        manifest.emplace_back(f.critical, f.once, f.path, Md5(f.published), f.size, f.timestamp);
    }
    DownloadSettings settings;
    // No server is needed: CheckLocalFiles is called directly and run only lends it a context. The
    // address still has to end with "/", or the constructor would request an exit.
    settings.serverAddress = "http://127.0.0.1/";
    settings.view = &view;
    settings.texts = &testing_support::kStatusTexts;
    TDownloaderThread run(settings, &lastTimestamp);
    auto check = [&](bool quick) {
        // The check edits the list in place, so each call starts from a fresh copy of all seven
        // entries.
        std::vector<File> list = manifest;
        std::thread worker([&] { CheckLocalFiles(run.context(), list, quick, 2.0); });
        while (!view.calls.contains("label 0 ") || list.size() == manifest.size() + 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The worker holds list by reference, so it must be finished before the paths are read and
        // the list goes out of scope.
        worker.join();
        // Otherwise the next call would find this call's "label 0 " and stop waiting at once.
        view.calls.clear();
        QStringList paths;
        for (const auto& f : list)
            paths << f.path;
        return paths;
    };
    // Critical first; quick: only the critical file is read, the rest judged by timestamps;
    // the entry without a download size neither stops the check nor is downloaded.
    EXPECT_EQ(check(true), (QStringList{"d.txt", "b.txt", "c.txt", ""}));
    // Three files of 100 each; the nameless last entry is the terminator and adds nothing.
    EXPECT_EQ(run.context().totalBytes, 300u);
    EXPECT_EQ(view.tag, 1);
    EXPECT_EQ(view.position[Bar::Total], 7);
    EXPECT_EQ(view.max[Bar::Total], 7);
    EXPECT_EQ(check(false), (QStringList{"d.txt", "b.txt", "c.txt", "sub\\f.txt", ""}));
    EXPECT_EQ(run.context().totalBytes, 400u);
    EXPECT_TRUE(sink.messages().empty());

    // Everything current: the list comes back empty, without a terminator.
    for (const auto& f : files)
        if (f.size != 0)
            WriteAll(game.filePath(QString(f.path).replace('\\', '/')), f.published);
    // 0zero.txt is still missing here, yet its zero size keeps it off the list.
    EXPECT_TRUE(check(false).isEmpty());
    EXPECT_EQ(run.context().totalBytes, 0u);
}

TEST_F(UpdateRunTest, AddressWithoutSlashEndsWithCode1) {
    // With the observer in scope, the constructor's exit request reaches the test as an
    // ExitRequested exception that carries the code.
    platform::ExitObserver observer;
    DownloadSettings settings;
    settings.serverAddress = "http://127.0.0.1/game";
    settings.view = &view;
    settings.texts = &testing_support::kStatusTexts;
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
