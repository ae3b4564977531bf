// A large file's download cut short continues where it stopped: within the run after a cut
// connection, and in a later run after a failed one or a kill -9. The server counts the bytes
// it sent; a changed file on the server is fetched whole, never mixed with the kept bytes.
#include "FaultServer.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "TestNginx.h"
#include "UpdateRunFixture.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/codec/CompressBz2.h"
#include "update/run/DownloadOutdated.h"
#include "update/transport/KeptDownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>

using namespace update;
using testing_support::FaultServer;
using testing_support::Noise;
using testing_support::ReadAll;
using testing_support::SpawnedProcess;
using testing_support::WriteAll;

namespace {

QByteArray Md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Where the bytes of a cut download of `path` are kept.
QString KeptBytes(const QString& game, const QString& path) {
    return game + "/" + kKeptDirectory + "/" +
           QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex() + ".bz2";
}

// Writes `files` (path -> content) with their .bz2 streams into `web`; big.pak is announced
// above the single-request size, so it comes by a GET of its own.
void PublishGame(const QString& web, const std::map<QString, QByteArray>& files) {
    QByteArray xml = "<files>\n";
    for (const auto& [path, content] : files) {
        const QByteArray stream = CompressBz2(content, 9, 0, 0);
        WriteAll(web + "/" + path + ".bz2", stream);
        const qint64 size = path == "big.pak" ? 10'000'000 : stream.size();
        xml += "<normal path=\"" + path.toUtf8() + "\" hash=\"" + Md5Hex(content) + "\" size=\"" +
               QByteArray::number(size) + "\" timestamp=\"41D8A3C2B0000000\"/>\n";
    }
    WriteAll(web + "/files.xml", xml + "</files>\n");
}

struct Sent {
    qint64 from;
    qint64 count;
};

class ResumeTest : public testing_support::UpdateRunFixture {
protected:
    std::unique_ptr<FaultServer> server;
    QByteArray big = Noise(1'200'000, 7); // bzip2 cannot shrink it: about as large compressed
    QByteArray stream = CompressBz2(big, 9, 0, 0);

    QString ServerAddress() const override { return server->address(); }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        transfer.connectTimeoutSeconds = 5;
        transfer.lowSpeedSeconds = 5;
        transfer.resumeBackoff = std::chrono::milliseconds(10);
        PublishGame(web.path(), {{"big.pak", big}, {"small.txt", "small\n"}});
        server = std::make_unique<FaultServer>(web.path());
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        server.reset();
        UpdateRunFixture::TearDown();
    }

    // A run from a clean slate of boxes and timestamp.
    void Run() {
        sink.clear();
        lastTimestamp = 0.0;
        UpdateRunFixture::Run();
    }

    // The answers for big.pak since the last call: where each began and how much it sent.
    std::vector<Sent> SentSinceLast() {
        std::vector<Sent> sent;
        const QStringList lines = QString::fromUtf8(ReadAll(web.filePath("sent.log"))).split('\n');
        static const QRegularExpression pattern("^GET /big.pak.bz2 from=(\\d+) sent=(\\d+)$");
        for (qsizetype i = seenLines_; i < lines.size(); ++i)
            if (const auto m = pattern.match(lines[i]); m.hasMatch())
                sent.push_back({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
        seenLines_ = std::max<qsizetype>(0, lines.size() - 1);
        return sent;
    }
    qint64 Kept() const { return QFileInfo(KeptBytes(game.path(), "big.pak")).size(); }
    bool KeptAnything() const { return QDir(game.filePath(kKeptDirectory)).exists(); }

private:
    qsizetype seenLines_ = 0;
};

TEST_F(ResumeTest, ACutAnswerContinuesWhereItStopped) {
    server->SetRules(R"({"/big.pak.bz2": {"mode": "cut", "n": 300000, "times": 2}})");
    Run();
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    EXPECT_EQ(view.tag, 6);
    EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
    const std::vector<Sent> sent = SentSinceLast();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].from, 0);
    EXPECT_EQ(sent[1].from, 300000);
    EXPECT_EQ(sent[2].from, 600000);
    EXPECT_EQ(sent[0].count + sent[1].count + sent[2].count, stream.size()); // no byte twice
    EXPECT_FALSE(KeptAnything());
    ExpectNoPartFiles();
}

TEST_F(ResumeTest, AnswersCutTooOftenFailTheRunAndTheNextRunFetchesOnlyTheRest) {
    transfer.resumeAttempts = 2;
    server->SetRules(R"({"/big.pak.bz2": {"mode": "cut", "n": 200000}})");
    Run();
    // The first request, two continuations, then the one repeat every request gets.
    EXPECT_EQ(server->Requests("GET /big.pak.bz2"), 4);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "big.pak");
    EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
    EXPECT_EQ(view.tag, 3);
    EXPECT_FALSE(QFile::exists(game.filePath("big.pak")));
    ExpectNoPartFiles();
    EXPECT_EQ(Kept(), 800000);
    const std::vector<Sent> first = SentSinceLast();
    ASSERT_EQ(first.size(), 4u);

    server->SetRules("{}");
    Run();
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
    const std::vector<Sent> second = SentSinceLast();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].from, 800000);
    EXPECT_EQ(second[0].count, stream.size() - 800000);
    EXPECT_FALSE(KeptAnything());
}

// After a run that kept part of big.pak, the server's copy changes in one of several ways:
// the launcher never decodes the kept bytes into the new file.
TEST_F(ResumeTest, AChangedFileOnTheServerIsFetchedWholeOrNotAtAll) {
    const QByteArray changed = Noise(900'000, 8);
    const struct {
        const char* name;
        std::function<void()> change;
        QByteArray expected; // big.pak afterwards; empty: not downloaded
        std::size_t answers; // for big.pak
    } cases[] = {
        // Same content, new ETag: the range request is answered 200 with the whole file.
        {"validator changed",
         [&] { server->SetRules(R"({"/big.pak.bz2": {"mode": "serve", "etag": "v2"}})"); }, big, 1},
        // A new release of the file: the kept bytes belong to the old one and go unasked.
        {"new release",
         [&] {
             server->SetRules("{}");
             PublishGame(web.path(), {{"big.pak", changed}, {"small.txt", "small\n"}});
         },
         changed, 1},
        // The file left the manifest: its kept bytes are removed.
        {"no longer published",
         [&] {
             server->SetRules("{}");
             PublishGame(web.path(), {{"small.txt", "small 2\n"}});
         },
         {},
         0},
    };
    transfer.resumeAttempts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(game.filePath("big.pak"));
        PublishGame(web.path(), {{"big.pak", big}, {"small.txt", "small\n"}});
        server->SetRules(R"({"/big.pak.bz2": {"mode": "cut", "n": 200000}})");
        Run();
        ASSERT_EQ(Kept(), 400000); // the request and its one repeat
        SentSinceLast();

        c.change();
        Run();
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        EXPECT_EQ(view.tag, 6);
        const std::vector<Sent> sent = SentSinceLast();
        ASSERT_EQ(sent.size(), c.answers);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(ReadAll(game.filePath("big.pak")), c.expected);
            EXPECT_EQ(sent[0].from, 0);
            EXPECT_EQ(sent[0].count, CompressBz2(c.expected, 9, 0, 0).size());
        } else {
            EXPECT_FALSE(QFile::exists(game.filePath("big.pak")));
        }
        EXPECT_FALSE(KeptAnything());
        ExpectNoPartFiles();
    }
}

// What another user or a repacked archive may put where the kept bytes live is never followed
// nor emptied: a link in place of the folder, a folder of someone else, names the launcher does
// not give. The update itself goes on (a cut answer is then asked for again from its start).
TEST_F(ResumeTest, TheKeptFolderIsNeverFollowedAndHoldsOnlyWhatTheLauncherPutThere) {
    QTemporaryDir outside;
    // A name of the launcher's own form, the kept bytes of a file no longer published.
    const QString keptForm =
        QCryptographicHash::hash("gone.pak", QCryptographicHash::Sha1).toHex() + ".bz2";
    const QString folder = game.filePath(kKeptDirectory);
    const struct {
        const char* name;
        std::function<void()> plant;
        QString looked; // the folder whose files must stay
    } cases[] = {
        {"a link to another folder", [&] { ASSERT_TRUE(QFile::link(outside.path(), folder)); },
         outside.path()},
        {"a folder holding names the launcher does not give",
         [&] { ASSERT_TRUE(QDir().mkpath(folder)); }, folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(game.filePath("big.pak"));
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        c.plant();
        WriteAll(c.looked + "/important.txt", "keep me\n");
        WriteAll(c.looked + "/" + keptForm.toUpper(), "not ours\n");
        QDir().mkpath(c.looked + "/" + keptForm.left(40) + ".meta");
        server->SetRules(R"({"/big.pak.bz2": {"mode": "cut", "n": 300000, "times": 1}})");
        Run();
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
        EXPECT_EQ(ReadAll(c.looked + "/important.txt"), "keep me\n");
        EXPECT_EQ(ReadAll(c.looked + "/" + keptForm.toUpper()), "not ours\n");
        EXPECT_TRUE(QFileInfo(c.looked + "/" + keptForm.left(40) + ".meta").isDir());
        EXPECT_EQ(
            QDir(c.looked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
            3);
        ExpectNoPartFiles();
    }
    EXPECT_TRUE(QFileInfo(outside.path()).isDir());

    // A folder another user owns (only root can make one here) is left as it is.
    if (::geteuid() == 0) {
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        WriteAll(folder + "/" + keptForm, "theirs\n");
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        QFile::remove(game.filePath("big.pak"));
        server->SetRules(R"({"/big.pak.bz2": {"mode": "cut", "n": 300000, "times": 1}})");
        Run();
        EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
        EXPECT_EQ(ReadAll(folder + "/" + keptForm), "theirs\n");
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

// A stream longer than the update list gives it is refused as it arrives, and what was kept
// of it goes: a server (or anyone on plain http) cannot fill the disk with kept bytes.
TEST_F(ResumeTest, KeptAndReceivedBytesNeverPassTheListedStreamSize) {
    const QByteArray huge = Noise(9'500'000, 12);
    const QByteArray hugeStream = CompressBz2(huge, 9, 0, 0);
    const qint64 listed = 9'450'000; // above the single-request size, below the stream's
    ASSERT_GT(hugeStream.size(), listed);
    WriteAll(web.filePath("big.pak.bz2"), hugeStream);
    WriteAll(web.filePath("files.xml"), "<files>\n<normal path=\"big.pak\" hash=\"" + Md5Hex(huge) +
                                            "\" size=\"" + QByteArray::number(listed) +
                                            "\" timestamp=\"41D8A3C2B0000000\"/>\n</files>\n");
    // Cut just before its end: every answer would otherwise be kept, and the next one
    // continue behind it.
    server->SetRules(QStringLiteral(R"({"/big.pak.bz2": {"mode": "cut", "n": %1}})")
                         .arg(hugeStream.size() - 1000)
                         .toUtf8());
    transfer.resumeAttempts = 2;
    Run();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text,
              "big.pak\nThe file is larger than the update list says; it was not saved.");
    EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
    EXPECT_EQ(view.tag, 3);
    EXPECT_EQ(server->Requests("GET /big.pak.bz2"), 1);
    EXPECT_FALSE(QFile::exists(game.filePath("big.pak")));
    EXPECT_FALSE(KeptAnything());
    ExpectNoPartFiles();
}

// A server whose range answers do not fit its whole ones:
// the continued answer does not decode, the kept bytes go and the file starts over once, so no
// later run replays the same bytes to fail the same way.
TEST_F(ResumeTest, AContinuedAnswerThatDoesNotDecodeStartsTheFileOverOnce) {
    transfer.resumeAttempts = 0;
    server->SetRules(R"({"/big.pak.bz2": {"mode": "cut", "n": 200000}})");
    Run();
    ASSERT_EQ(Kept(), 400000);
    SentSinceLast();

    // Range answers from a broken copy: the stream's beginning, then bytes that hold no block.
    WriteAll(web.filePath("broken.bin"), stream.left(400000) + Noise(3'000'000, 10));
    server->SetRules(R"({"/big.pak.bz2": {"mode": "serve", "range_file": "broken.bin"}})");
    Run();
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().caption.toStdString();
    EXPECT_EQ(view.tag, 6);
    EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
    const std::vector<Sent> sent = SentSinceLast();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].from, 400000);
    EXPECT_EQ(sent[1].from, 0);
    EXPECT_FALSE(KeptAnything());
    ExpectNoPartFiles();
}

// The validator kept beside the bytes goes back to the server in If-Range: only a short
// printable one is ever sent; any other makes the kept bytes go and the file start over.
TEST_F(ResumeTest, OnlyShortPrintableValidatorsAreSentBack) {
    const QByteArray tag =
        '"' + QCryptographicHash::hash(stream, QCryptographicHash::Md5).toHex() + '"';
    const struct {
        const char* name;
        QByteArray validator;
        qint64 from; // where the answer starts
    } cases[] = {
        {"a header line behind it", tag + "\r\nX-Injected: yes", 0},
        {"a lone carriage return", tag + "\rX-Injected: yes", 0},
        {"a control character", "\"a\x01b\"", 0},
        {"too long", '"' + QByteArray(300, 'a') + '"', 0},
        {"the server's own", tag, 300000},
    };
    const QString meta = KeptBytes(game.path(), "big.pak").chopped(4) + ".meta";
    const QByteArray identity = "path big.pak\nmd5 " + Md5Hex(big) + "\nsize 10000000\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(game.filePath("big.pak"));
        QFile::remove(web.filePath("headers.log"));
        QDir().mkpath(game.filePath(kKeptDirectory));
        WriteAll(KeptBytes(game.path(), "big.pak"), stream.left(300000));
        WriteAll(meta, identity + "validator " + c.validator + "\n");
        if (QFile::exists(web.filePath("sent.log")))
            SentSinceLast();
        Run();
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
        const QByteArray headers = ReadAll(web.filePath("headers.log"));
        EXPECT_FALSE(headers.contains("X-Injected")) << headers.toStdString();
        const std::vector<Sent> sent = SentSinceLast();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].from, c.from);
        EXPECT_FALSE(KeptAnything());
    }
}

// The launcher killed with SIGKILL at several points of a large file served slowly by nginx:
// each next run asks for the rest only, and the last one completes the file.
TEST(ResumeAfterKill, EachRunAsksOnlyForWhatTheKilledOnesDidNotKeep) {
    QTemporaryDir web, game, work;
    const QByteArray big = Noise(2'000'000, 11);
    const qint64 size = CompressBz2(big, 9, 0, 0).size();
    PublishGame(web.path(), {{"big.pak", big}});
    testing_support::TestNginx nginx(
        work.path(),
        QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n"
                       "  location = /big.pak.bz2 { limit_rate 600k; }\n }\n")
            .arg(web.path()),
        1);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(nginx.port(0));
    const QString kept = KeptBytes(game.path(), "big.pak");

    std::vector<qint64> keptAfterKill;
    for (const double point : {0.2, 0.5, 0.8}) {
        SpawnedProcess child(UPDATE_CHILD, {address, game.path()});
        ASSERT_TRUE(child.started()) << child.error().toStdString();
        QElapsedTimer timer;
        timer.start();
        while (QFileInfo(kept).size() < point * size && timer.elapsed() < 30000 && child.Running())
            QThread::msleep(10);
        ASSERT_TRUE(child.Running()) << "the run ended before " << point;
        child.Signal(SIGKILL);
        child.WaitForFinished(10000);
        EXPECT_FALSE(QFile::exists(game.filePath("big.pak")));
        keptAfterKill.push_back(QFileInfo(kept).size());
        EXPECT_GE(keptAfterKill.back(), point * size);
    }

    SpawnedProcess last(UPDATE_CHILD, {address, game.path()});
    ASSERT_TRUE(last.WaitForFinished(60000));
    EXPECT_EQ(last.exitCode(), 0);
    EXPECT_EQ(ReadAll(game.filePath("big.pak")), big);
    EXPECT_FALSE(QDir(game.filePath(kKeptDirectory)).exists());

    // Each run after a kill asked for the bytes from where the kept ones ended; the last one
    // was sent only those (plus its headers).
    ASSERT_TRUE(nginx.WaitForCount("GET /big.pak.bz2", 4));
    QStringList answers;
    for (const QString& line : nginx.requests())
        if (line.startsWith("GET /big.pak.bz2"))
            answers << line;
    ASSERT_EQ(answers.size(), 4) << answers.join('\n').toStdString();
    EXPECT_TRUE(answers[0].contains(" 200 ") && answers[0].contains(" - c"));
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(answers[i].contains(QStringLiteral(" 206 ")));
        EXPECT_TRUE(answers[i].contains(QStringLiteral(" bytes=%1- ").arg(keptAfterKill[i - 1])))
            << answers[i].toStdString();
    }
    const qint64 lastSent = answers[3].section(' ', 5, 5).toLongLong();
    EXPECT_GE(lastSent, size - keptAfterKill[2]);
    EXPECT_LT(lastSent, size - keptAfterKill[2] + 1000);
}

} // namespace
