// Whole update runs against a server that misbehaves the way real ones do. Each case checks
// what the player keeps: no damaged file at its final name, the launcher in place, data.dat
// advanced only after a complete phase, a bounded number of requests, an error shown.
#include "FaultServer.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/DownloadOutdated.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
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

QString Md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The peak resident size of this process, in KiB.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Published {
    QString path; // manifest path
    QByteArray content;
    bool large = false; // announced above the single-request size: fetched by GET
    bool withRawSize = true;
    QByteArray stream = {}; // what the server holds (default: the content compressed)
};

class FaultRunTest : public ::testing::Test {
protected:
    QTemporaryDir web;
    QTemporaryDir game;
    QString savedCwd = QDir::currentPath();
    testing_support::RecordingView view;
    platform::RecordingMessageSink sink;
    platform::ExitObserver exitObserver;
    double lastTimestamp = 0.0;
    std::unique_ptr<FaultServer> server;
    std::vector<Published> files;
    TransferSettings transfer;

    void SetUp() override {
        QDir::setCurrent(game.path());
        platform::SetExecutablePathForTesting(game.filePath("launcher"));
        WriteAll(game.filePath("launcher"), "old launcher");
        transfer.connectTimeoutSeconds = 5;
        transfer.lowSpeedSeconds = 2;
        transfer.manifestLimit = 8 << 20;
        server = std::make_unique<FaultServer>(web.path());
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        server.reset();
        QDir::setCurrent(savedCwd);
        platform::SetExecutablePathForTesting(QString());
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
        QByteArray xml = "<?xml version=\"1.0\"?>\n<files>\n";
        if (!self.isEmpty()) {
            const QByteArray stream = CompressBz2(self, 9, 0, 0);
            WriteAll(web.filePath("launcher.bz2"), stream);
            xml += "<self path=\"launcher\" hash=\"" + Md5Hex(self).toUtf8() + "\" size=\"" +
                   QByteArray::number(stream.size()) + "\"/>\n";
        }
        for (Published& f : files) {
            if (f.stream.isEmpty())
                f.stream = CompressBz2(f.content, 9, 0, 0);
            const QString posix = QString(f.path).replace('\\', '/');
            QDir(web.path()).mkpath(QFileInfo(posix).path());
            WriteAll(web.filePath(posix + ".bz2"), f.stream);
            const qint64 size = f.large ? 10'000'000 : f.stream.size();
            xml += "<normal path=\"" + f.path.toUtf8() + "\" hash=\"" + Md5Hex(f.content).toUtf8() +
                   "\" size=\"" + QByteArray::number(size) + "\" timestamp=\"41D8A3C2B0000000\"";
            if (f.withRawSize)
                xml += " rawsize=\"" + QByteArray::number(f.content.size()) + "\"";
            xml += "/>\n";
        }
        WriteAll(web.filePath("files.xml"), xml + "</files>\n");
    }

    std::unique_ptr<TDownloaderThread> Run(bool fullCheck = false) {
        DownloadSettings settings;
        settings.serverAddress = server->address();
        settings.gameExecutable = "game";
        settings.fullCheck = fullCheck;
        settings.view = &view;
        settings.texts = &testing_support::kStatusTexts;
        settings.transfer = transfer;
        return testing_support::RunToEnd(settings, &lastTimestamp);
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
        // A fresh player's directory (the run's working directory stays the same).
        for (const QFileInfo& entry :
             QDir(game.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else if (entry.fileName() != "launcher")
                QFile::remove(entry.filePath());
        }
        lastTimestamp = 0.0;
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

} // namespace
