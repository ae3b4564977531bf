// Download phases whose transfers run at once: several large files by GETs of their own and
// the small ones cut into several batch slices, each decoded on a thread of its own. What
// the player keeps and sees must be what one transfer at a time gave.
#include "FaultServer.h"
#include "PublishedTree.h"
#include "TestFiles.h"
#include "UpdateRunFixture.h"
#include "update/codec/CompressBz2.h"
#include "update/run/DownloadOutdated.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace update;
using testing_support::FaultServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

using testing_support::Noise;

namespace {

using Entry = testing_support::PublishedFile;

class ParallelRunTest : public testing_support::UpdateRunFixture {
protected:
    std::unique_ptr<FaultServer> server;
    std::vector<Entry> entries;

    QString ServerAddress() const override { return server->address(); }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        transfer.connectTimeoutSeconds = 5;
        // Long enough that a stalled transfer can end early only by being stopped.
        transfer.lowSpeedSeconds = 100;
        transfer.decoders = 3;
        server = std::make_unique<FaultServer>(web.path());
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        server.reset();
        UpdateRunFixture::TearDown();
    }

    // `large` files of 60 KB announced as 10 MB (fetched by GET), `small` files of 80 KB
    // (incompressible, so that their batches are worth several slices).
    void Publish(int large, int small) {
        for (int i = 0; i < large; ++i)
            entries.push_back({QStringLiteral("big%1.pak").arg(i), Noise(60000, 100 + i), true});
        for (int i = 0; i < small; ++i)
            entries.push_back(
                {QStringLiteral("data\\part%1.dat").arg(i, 2, 10, QChar('0')), Noise(80000, i)});
        testing_support::WritePublishedTree(web.path(), entries);
    }

    QString Local(const Entry& e) const { return UpdateRunFixture::Local(e.path); }

    // The largest value the window was given by calls starting with `prefix` ("max 0 ").
    std::int64_t Largest(const QString& prefix) {
        std::int64_t largest = 0;
        for (const QString& call : view.calls)
            if (call.startsWith(prefix))
                largest = std::max<std::int64_t>(largest, call.mid(prefix.size()).toLongLong());
        return largest;
    }

    // The status lines the player saw, in order.
    QStringList StatusLines() {
        QStringList lines;
        const QString prefix = QStringLiteral("label %1 ").arg(int(StatusView::Label::Status));
        for (const QString& call : view.calls)
            if (call.startsWith(prefix) || call.startsWith("tag "))
                lines << call;
        return lines;
    }
};

TEST_F(ParallelRunTest, LargeFilesByConcurrentGetsAndSmallOnesBySeveralPostsAllArrive) {
    Publish(5, 40);
    // Slow answers keep the transfers in flight together.
    QByteArray rules = "{";
    for (int i = 0; i < 5; ++i)
        rules += QStringLiteral("\"/big%1.pak.bz2\": {\"mode\": \"slow\", \"n\": 8192},")
                     .arg(i)
                     .toUtf8();
    rules += "\"/download.php\": {\"mode\": \"slow\", \"n\": 65536}}";
    server->SetRules(rules);

    auto run = Run();
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    for (const Entry& e : entries)
        EXPECT_EQ(ReadAll(Local(e)), e.content) << e.path.toStdString();
    ExpectNoPartFiles();
    EXPECT_EQ(view.tag, 6);
    EXPECT_GT(lastTimestamp, 0.0);
    EXPECT_TRUE(QFile::exists(game.filePath("data.dat")));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server->Requests(QStringLiteral("GET /big%1.pak.bz2").arg(i)), 1);
    // 3.2 MB of small entries: one slice per decoder, each one batch.
    EXPECT_EQ(server->Requests("POST /download.php"), 3);
    // The file bar counts the entries in flight: above one entry's size only while several
    // were decoded at once.
    EXPECT_GT(Largest(QStringLiteral("max %1 ").arg(int(StatusView::Bar::File))), 10'000'000)
        << "no two large files were decoded at once";
    // The total bar reached the bytes of every transfer together (the run's end then sets it
    // to 1 of 1).
    std::int64_t received = 0;
    for (const Entry& e : entries)
        received += CompressBz2(e.content, 9, 0, 0).size();
    EXPECT_EQ(Largest(QStringLiteral("position %1 ").arg(int(StatusView::Bar::Total))), received);
}

// The player's status line: the tag first, each "Downloading" line names a file of the list,
// nothing of the download after its end line.
TEST_F(ParallelRunTest, StatusLinesKeepTheirOrder) {
    Publish(3, 30);
    server->SetRules(R"({"/big0.pak.bz2": {"mode": "slow", "n": 8192},
                         "/big1.pak.bz2": {"mode": "slow", "n": 8192},
                         "/download.php": {"mode": "slow", "n": 65536}})");
    Run();
    ASSERT_TRUE(sink.messages().empty());
    const QStringList lines = StatusLines();
    const QString status = QStringLiteral("label %1 ").arg(int(StatusView::Label::Status));
    const qsizetype tagPath = lines.indexOf("tag -4");
    const qsizetype end = lines.indexOf(status + "Download complete, You may start the game");
    ASSERT_GE(tagPath, 0);
    ASSERT_GT(end, tagPath);
    EXPECT_EQ(lines.indexOf("tag 6"), end - 1);
    EXPECT_EQ(lines.size(), end + 1) << lines.join('\n').toStdString();
    QStringList named;
    for (qsizetype i = tagPath + 1; i < end - 1; ++i) {
        ASSERT_TRUE(lines[i].startsWith(status + "Downloading ")) << lines[i].toStdString();
        named << lines[i].mid(status.size() + 12);
    }
    ASSERT_FALSE(named.isEmpty());
    for (const QString& path : named)
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.path == path;
        })) << path.toStdString();
    // Only the labels' order is ours to keep; the run shows them before the first file.
    EXPECT_LT(view.calls.indexOf("visible 1"),
              view.calls.indexOf(status + "Downloading " + named[0]));
}

// One transfer fails while the others are stalled in flight: they are stopped at once, their
// unfinished files go, one box tells of the first failure and data.dat stays as it was.
TEST_F(ParallelRunTest, FirstFailureStopsTheOtherTransfers) {
    struct Case {
        const char* name;
        QByteArray failing; // rule of big2.pak.bz2
        QString text;       // of the one box
        QString caption;
    };
    const Case cases[] = {
        {"error status", R"({"mode": "status500body"})", "big2.pak", "Unable to download..."},
        {"damaged stream", R"({"mode": "corrupt"})", QString(), "BZ_Error: -4"},
    };
    Publish(4, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QFileInfo& f :
             QDir(game.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            f.isDir() ? (void)QDir(f.filePath()).removeRecursively()
                      : (void)QFile::remove(f.filePath());
        sink.clear();
        lastTimestamp = 0.0;
        if (QByteArray(c.failing).contains("corrupt")) {
            // The stream's middle bytes are garbage: the decoder refuses them.
            QByteArray stream = CompressBz2(entries[2].content, 9, 0, 0);
            for (int i = stream.size() / 2; i < stream.size() / 2 + 64; ++i)
                stream[i] = static_cast<char>(stream[i] ^ 0x5a);
            WriteAll(web.filePath("big2.pak.bz2"), stream);
        }
        const QByteArray failing =
            c.failing.contains("corrupt") ? QByteArray(R"({"mode": "serve"})") : c.failing;
        server->SetRules(R"({"/big0.pak.bz2": {"mode": "stall", "n": 5000},
                             "/big1.pak.bz2": {"mode": "stall", "n": 5000},
                             "/big2.pak.bz2": )" +
                         failing + "}");
        QElapsedTimer timer;
        timer.start();
        auto run = Run();
        // Not a speed figure: without the stop, the stalled transfers would hold the run for
        // their whole low-speed limit.
        EXPECT_LT(timer.elapsed(), transfer.lowSpeedSeconds * 1000 / 2);
        ASSERT_EQ(sink.messages().size(), 1u);
        if (!c.text.isNull()) {
            EXPECT_EQ(sink.messages()[0].text, c.text);
        }
        EXPECT_EQ(sink.messages()[0].caption, c.caption);
        EXPECT_EQ(view.tag, 3);
        EXPECT_EQ(view.labels[StatusView::Label::Status], "Could not update files");
        EXPECT_EQ(run->exitCode, 0); // a failed download closes the launcher
        ExpectNoPartFiles();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(QFile::exists(Local(entries[i]))) << i;
        EXPECT_FALSE(QFile::exists(game.filePath("data.dat")));
        // Whatever was completed before the stop is whole.
        for (const Entry& e : entries) {
            if (QFile::exists(Local(e))) {
                EXPECT_EQ(ReadAll(Local(e)), e.content) << e.path.toStdString();
            }
        }
        WriteAll(web.filePath("big2.pak.bz2"), CompressBz2(entries[2].content, 9, 0, 0));
    }
}

// A file missing from one slice's batch: that slice retries once from it, then the phase
// fails with the shortened server text, and the files of the other slices stay whole.
TEST_F(ParallelRunTest, MissingFileInOneSliceFailsThePhaseOnce) {
    Publish(0, 40);
    QFile::remove(web.filePath("data/part33.dat.bz2"));
    auto run = Run();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text,
              "data\\part33.dat\nPath is case-sensitive - try to correct it.");
    EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
    EXPECT_EQ(view.tag, 3);
    ExpectNoPartFiles();
    EXPECT_FALSE(QFile::exists(game.filePath("data.dat")));
    EXPECT_FALSE(QFile::exists(Local(entries[33])));
    // Three slices, the last one asked twice (the retry from the missing entry).
    const int posts = server->Requests("POST /download.php");
    EXPECT_GE(posts, 2);
    EXPECT_LE(posts, 4);
    for (const Entry& e : entries) {
        if (QFile::exists(Local(e))) {
            EXPECT_EQ(ReadAll(Local(e)), e.content) << e.path.toStdString();
        }
    }
}

} // namespace
