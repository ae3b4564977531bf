// Whole update runs against a server that misbehaves the way real ones do. Each case checks
// what the player keeps: no damaged file at its final name, the launcher in place, data.dat
// advanced only after a complete phase, a bounded number of requests, an error shown.
#include "FaultServer.h"
#include "PublishedTree.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunFixture.h"
#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Processes.h"
#include "update/codec/CompressBz2.h"
#include "update/core/RunOrder.h"
#include "update/run/DownloadOutdated.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace update;
using platform::MessageRecord;
using testing_support::FaultServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

using testing_support::Noise;

namespace {

// The peak resident size of this process, in KiB.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

using Published = testing_support::PublishedFile;

class FaultRunTest : public testing_support::UpdateRunFixture {
protected:
    std::unique_ptr<FaultServer> server;
    std::vector<Published> files;

    QString ServerAddress() const override { return server->address(); }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        WriteAll(game.filePath("launcher"), "old launcher");
        transfer.connectTimeoutSeconds = 5;
        transfer.lowSpeedSeconds = 2;
        transfer.manifestLimit = 8 << 20;
        server = std::make_unique<FaultServer>(web.path());
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        server.reset();
        UpdateRunFixture::TearDown();
    }

    // The game as published: two small files (one batch) and, when asked, a large one (its
    // own GET); `self` adds a new launcher.
    void Publish(bool large, const QByteArray& self = QByteArray()) {
        files = {{"data\\one.dat", Noise(40000, 1)}, {"two.txt", "second file\n"}};
        if (large)
            files.push_back({"big.pak", Noise(60000, 2), true});
        WriteManifest(self);
    }

    void WriteManifest(const QByteArray& self = QByteArray()) {
        testing_support::WritePublishedTree(web.path(), files, self);
    }

    // Every published file is either absent or whole at its name; nothing unfinished is left.
    void ExpectNoDamage() {
        for (const Published& f : files) {
            const QString posix = QString(f.path).replace('\\', '/');
            if (QFile::exists(game.filePath(posix))) {
                EXPECT_EQ(ReadAll(game.filePath(posix)), f.content) << posix.toStdString();
            }
        }
        QDirIterator parts(game.path(), {"*.moravel-part", "*.new"}, QDir::Files,
                           QDirIterator::Subdirectories);
        EXPECT_FALSE(parts.hasNext()) << "left behind: " << parts.next().toStdString();
        EXPECT_EQ(ReadAll(game.filePath("launcher")), "old launcher");
        EXPECT_FALSE(QFile::exists(game.filePath("update.sh")));
    }

    void ExpectAllNew() {
        for (const Published& f : files)
            EXPECT_EQ(ReadAll(game.filePath(QString(f.path).replace('\\', '/'))), f.content)
                << f.path.toStdString();
    }

    bool DataFileWritten() { return QFile::exists(game.filePath("data.dat")); }

    // A fresh player's directory but for the launcher (the run's working directory stays).
    void ClearGame() {
        for (const QFileInfo& entry :
             QDir(game.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else if (entry.fileName() != "launcher")
                QFile::remove(entry.filePath());
        }
        lastTimestamp = 0.0;
    }

    // What the player saw: at least one error box, and the status line or the launcher's exit
    // tells of the failure.
    void ExpectFailureShown(const std::unique_ptr<TDownloaderThread>& run) {
        EXPECT_FALSE(sink.messages().empty());
        EXPECT_TRUE(view.tag == 3 || run->exitCode == 0) << "tag " << view.tag;
        EXPECT_NE(view.labels[StatusView::Label::Status],
                  "Download complete, You may start the game");
    }
};

struct Fault {
    const char* name;
    const char* mode;
    int n;
};

// The batch answer of download.php goes wrong.
TEST_F(FaultRunTest, BatchAnswerFaults) {
    struct Case {
        const char* name;
        const char* mode;
        int n;         // 0 for "inside the second stream"
        bool recovers; // the one retry (from the entry that failed) completes the phase
    };
    const Case cases[] = {
        {"empty 200", "empty", 0, false},
        {"500 without body (a PHP fatal error)", "status500", 0, false},
        {"500 with an error page", "status500body", 0, false},
        {"HTML page with 200", "html200", 0, false},
        {"cut inside the first stream", "cut", 3000, false},
        {"connection reset", "reset", 5000, false},
        {"trailing bytes after the last stream", "trailing", 300, false},
        // The retry asks for the second file alone, whose stream is shorter than the cut.
        {"cut inside the second stream", "cut", -1, true},
    };
    Publish(false);
    const int firstStream = files[0].stream.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearGame();
        server->SetRules(QStringLiteral("{\"/download.php\": {\"mode\": \"%1\", \"n\": %2}}")
                             .arg(c.mode)
                             .arg(c.n < 0 ? firstStream + 20 : c.n)
                             .toUtf8());
        sink.clear();
        const int before = server->Requests("POST /download.php");
        auto run = Run();
        ExpectNoDamage();
        // One batch, retried once at most.
        EXPECT_LE(server->Requests("POST /download.php") - before, 2);
        if (c.recovers) {
            EXPECT_TRUE(sink.messages().empty());
            ExpectAllNew();
            EXPECT_TRUE(DataFileWritten());
            EXPECT_EQ(view.tag, 6);
            continue;
        }
        ExpectFailureShown(run);
        EXPECT_FALSE(DataFileWritten());
        EXPECT_EQ(lastTimestamp, 0.0);
        for (const MessageRecord& m : sink.messages()) {
            for (const QChar ch : m.text) {
                EXPECT_TRUE(ch.isPrint() || ch == '\n') << "raw bytes in a box";
            }
        }
    }
}

// A large file's own GET goes wrong.
TEST_F(FaultRunTest, SingleRequestFaults) {
    const Fault faults[] = {
        {"empty 200 (a 0-byte .bz2)", "empty", 0}, {"cut", "cut", 20000},
        {"connection reset", "reset", 20000},      {"500 without body", "status500", 0},
        {"404 page", "status404body", 0},          {"stall after some bytes", "stall", 20000},
    };
    Publish(true);
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        // A server without validators (no ETag, no ranges): a cut answer cannot be continued.
        server->SetRules(
            QStringLiteral("{\"/big.pak.bz2\": {\"mode\": \"%1\", \"n\": %2, \"plain\": true}}")
                .arg(f.mode)
                .arg(f.n)
                .toUtf8());
        sink.clear();
        const int before = server->Requests("GET /big.pak.bz2");
        QElapsedTimer timer;
        timer.start();
        auto run = Run();
        ExpectFailureShown(run);
        ExpectNoDamage();
        EXPECT_FALSE(DataFileWritten());
        EXPECT_LE(server->Requests("GET /big.pak.bz2") - before, 2);
        EXPECT_LT(timer.elapsed(), 30000); // a stall ends by the low-speed limit
    }
}

// files.xml itself goes wrong: the run ends with the transfer-failure path and the player can
// try again.
TEST_F(FaultRunTest, ManifestFaults) {
    const Fault faults[] = {
        {"404 page", "status404body", 0}, {"500 without body", "status500", 0}, {"cut", "cut", 10},
        {"stall", "stall", 10},           {"endless body", "endless", 0},
    };
    Publish(false);
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        server->SetRules(QStringLiteral("{\"/files.xml\": {\"mode\": \"%1\", \"n\": %2}}")
                             .arg(f.mode)
                             .arg(f.n)
                             .toUtf8());
        sink.clear();
        view.buttonsEnabled = false;
        const long peakBefore = PeakKiB();
        auto run = Run();
        EXPECT_EQ(sink.messages(), (std::vector<MessageRecord>{{"", "Unable to download...",
                                                                platform::MessageIcon::Error}}));
        EXPECT_EQ(view.tag, 3);
        EXPECT_TRUE(view.buttonsEnabled);
        ExpectNoDamage();
        EXPECT_FALSE(DataFileWritten());
        // The manifest limit (8 MiB here) bounds what an endless answer costs.
        EXPECT_LT(PeakKiB() - peakBefore, 64 * 1024);
    }
}

// The launcher's own .bz2 goes wrong: the running launcher stays, no script is written.
TEST_F(FaultRunTest, SelfUpdateFaults) {
    const Fault faults[] = {
        {"empty 200", "empty", 0},
        {"cut", "cut", 30},
        {"500 without body", "status500", 0},
        {"HTML page with 200", "html200", 0},
    };
    Publish(false, "new launcher " + Noise(5000, 3));
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        server->SetRules(QStringLiteral("{\"/launcher.bz2\": {\"mode\": \"%1\", \"n\": %2}}")
                             .arg(f.mode)
                             .arg(f.n)
                             .toUtf8());
        sink.clear();
        const int before = server->Requests("GET /launcher.bz2");
        auto run = Run();
        EXPECT_FALSE(run->selfUpdated);
        EXPECT_FALSE(sink.messages().empty());
        EXPECT_EQ(view.tag, 3);
        ExpectNoDamage(); // the old launcher in place, no launcher.new, no update.sh
        EXPECT_EQ(server->Requests("GET /launcher.bz2") - before, 1);
    }
}

// A launcher kept below a folder is requested at its path, the separator as it is.
TEST_F(FaultRunTest, ALauncherBelowAFolderSelfUpdates) {
    Publish(false, "new launcher " + Noise(5000, 3));
    QDir(web.path()).mkpath("bin");
    ASSERT_TRUE(QFile::rename(web.filePath("launcher.bz2"), web.filePath("bin/launcher.bz2")));
    QByteArray xml = ReadAll(web.filePath("files.xml"));
    xml.replace("<self path=\"launcher\"", "<self path=\"bin\\launcher\"");
    WriteAll(web.filePath("files.xml"), xml);
    QDir(game.path()).mkpath("bin");
    platform::SetDetachedStarter([](const QString&, const QStringList&, const QString&) {
        return true; // the script is not run here
    });
    auto run = Run();
    platform::SetDetachedStarter({});
    EXPECT_TRUE(run->selfUpdated);
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(server->Requests("GET /bin/launcher.bz2"), 1);
    EXPECT_EQ(ReadAll(game.filePath("bin/launcher")), "new launcher " + Noise(5000, 3));
}

// A small stream that decodes to far more than its entry: stopped at the decoded size, or by
// the free-space margin when the manifest gives no decoded size.
TEST_F(FaultRunTest, DecompressionBombs) {
    for (const bool withRawSize : {true, false}) {
        SCOPED_TRACE(withRawSize ? "decoded size given" : "no decoded size");
        files = {{"bomb.dat", QByteArray(1000, 'x')}};
        files[0].withRawSize = withRawSize;
        files[0].stream = CompressBz2(QByteArray(64 << 20, '\0'), 9, 0, 0);
        WriteManifest();
        if (!withRawSize)
            transfer.freeSpaceMargin = std::int64_t(1) << 60; // no disk has that much
        sink.clear();
        auto run = Run();
        ExpectFailureShown(run);
        ASSERT_FALSE(sink.messages().empty());
        EXPECT_TRUE(sink.messages()[0].text.startsWith("bomb.dat\n"))
            << sink.messages()[0].text.toStdString();
        EXPECT_FALSE(QFile::exists(game.filePath("bomb.dat")));
        ExpectNoDamage();
        EXPECT_FALSE(DataFileWritten());
    }
}

// After an exception in the run (here: a manifest timestamp that is no number), Full check is
// enabled again so that the player can retry.
TEST_F(FaultRunTest, FullCheckComesBackAfterAnException) {
    WriteAll(web.filePath("files.xml"),
             "<files><normal path=\"a\" hash=\"0123456789abcdef0123456789abcdef\" "
             "timestamp=\"zz\"/></files>");
    auto run = Run();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "'0xzz' is not a valid integer value");
    EXPECT_TRUE(view.fullCheckEnabled);
    EXPECT_TRUE(view.calls.contains("full check 1"));
}

// A run stopped in the middle of a slow transfer (a large file's GET, a batch) ends promptly,
// says nothing, exits nothing and leaves no file unfinished or at its final name.
TEST_F(FaultRunTest, StopEndsASlowTransferPromptly) {
    struct Case {
        const char* name;
        const char* path; // the slow request
        const char* file; // the file it is writing
    };
    const Case cases[] = {
        {"large file's GET", "/big.pak.bz2", "big.pak"},
        {"batch", "/download.php", "data/one.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(true);
        ClearGame();
        // About 100 bytes per 20 ms: minutes for the whole answer.
        server->SetRules(
            QStringLiteral("{\"%1\": {\"mode\": \"slow\", \"n\": 100}}").arg(c.path).toUtf8());
        sink.clear();
        auto run = std::make_unique<TDownloaderThread>(Settings(), &lastTimestamp);
        run->start();
        // Serve the run's calls until the slow transfer is writing its part file.
        QElapsedTimer waited;
        waited.start();
        const QString part = game.filePath(QString(c.file) + ".moravel-part");
        while (!QFile::exists(part) && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(QFile::exists(part));
        ASSERT_FALSE(run->isFinished());

        QElapsedTimer stopping;
        stopping.start();
        run->Stop();
        while (!run->wait(QDeadlineTimer(10)))
            QCoreApplication::processEvents();
        EXPECT_LT(stopping.elapsed(), 1000);
        EXPECT_FALSE(run->exitCode);
        run.reset();
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        EXPECT_FALSE(DataFileWritten());
        EXPECT_FALSE(QFile::exists(game.filePath(c.file)));
        ExpectNoDamage();
    }
}

// A failure thrown inside curl's write callback (here: a text list without the download
// message) ends the phase on its own thread as an exception: no std::terminate, every worker
// joined, nothing unfinished left behind.
TEST_F(FaultRunTest, AnExceptionInsideATransferReachesTheRunsThread) {
    Publish(true);
    const QStringList shortTexts = testing_support::kStatusTexts.mid(0, 4);
    DownloadSettings settings = Settings();
    settings.texts = &shortTexts;
    RunContext run(settings, &lastTimestamp);
    std::vector<File> list;
    for (const Published& f : files)
        list.emplace_back(false, false, f.path, testing_support::Md5Hex(f.content),
                          f.large ? 10'000'000 : f.stream.size(), 1.0);
    LargeEntriesFirst(list);
    list.emplace_back();
    run.totalBytes = 1;
    try {
        DownloadOutdated(run, list);
        ADD_FAILURE() << "the phase ended without the exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "List index out of bounds (4)");
    }
    EXPECT_TRUE(sink.messages().empty());
    ExpectNoDamage();
}

} // namespace
