// download.php under PHP's web server, fed the batch bodies the launcher itself builds.
#include "PhpServer.h"
#include "TestFiles.h"
#include "update/core/RunOrder.h"
#include "update/manifest/ManifestPaths.h"
#include "update/run/DownloadOutdated.h"
#include "update/transport/Requests.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::PhpServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
};

// Each case runs with PHP's allow_url_fopen on and off (a common hardening).
class DownloadPhpTest : public ::testing::TestWithParam<const char*> {
protected:
    QTemporaryDir web;
    QTemporaryDir work;
    std::unique_ptr<PhpServer> server;

    void SetUp() override {
        ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
        server = std::make_unique<PhpServer>(web.path(), QString(), QStringList{"-d", GetParam()});
        ASSERT_TRUE(server->started());
    }

    // A file of `size` bytes that costs no disk (the script only sends what it is asked for).
    void Sparse(const QString& relative, qint64 size) {
        QDir(web.path()).mkpath(QFileInfo(relative).path());
        QFile file(web.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }

    // POSTs the launcher's batch body for `listText`; the answer's body goes to a file, so
    // a large one is counted rather than held.
    Answer Post(const QByteArray& listText) {
        WriteAll(work.filePath("body"), update::BatchBody(listText));
        QProcess curl;
        curl.start("curl",
                   {"-s", "-o", work.filePath("answer"), "-w", "%{http_code}", "--data-binary",
                    "@" + work.filePath("body"), server->address() + "download.php"});
        EXPECT_TRUE(curl.waitForFinished(60000));
        return {curl.readAllStandardOutput().toInt(), ReadAll(work.filePath("answer"))};
    }
};

// The launcher's own check and the script's agree on which names stay inside.
TEST_P(DownloadPhpTest, LauncherAndScriptAgreeOnNames) {
    WriteAll(web.filePath("a.bz2"), "A");
    QDir(web.path()).mkpath("d/e");
    WriteAll(web.filePath("d/e/f.bz2"), "F");
    struct Case {
        const char* path; // as in the manifest
        bool accepted;
        const char* body;
    };
    const Case cases[] = {
        {"a", true, "A"},         {"d\\e\\f", true, "F"},    {"d/e/f", true, "F"},
        {".\\a", true, "A"},      {"d\\.\\e\\f", true, "F"}, {"d\\\\e\\f", true, "F"},
        {"d\\e\\\\f", true, "F"}, {"..\\a", false, ""},      {"d\\..\\a", false, ""},
        {"\\a", false, ""},       {"/a", false, ""},         {"C:a", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(update::StaysInside(c.path), c.accepted);
        const Answer answer = Post(QByteArray(c.path) + ".bz2");
        EXPECT_EQ(answer.status, c.accepted ? 200 : 400) << answer.body.toStdString();
        if (c.accepted) {
            EXPECT_EQ(answer.body, c.body);
        }
    }
}

// The largest batch the launcher sends: entries up to its batch limit, then one more below
// its single-request threshold.
TEST_P(DownloadPhpTest, TheLaunchersLargestBatchIsServedWhole) {
    const qint64 each = 3 * 1024 * 1024;
    QByteArray list;
    qint64 sum = 0;
    int n = 0;
    while (sum <= static_cast<qint64>(update::kBatchLimit)) {
        const QString name = QStringLiteral("data\\part%1.dat").arg(n++);
        Sparse(QString(name).replace('\\', '/') + ".bz2", each);
        list += (list.isEmpty() ? "" : "*") + name.toUtf8() + ".bz2";
        sum += each;
    }
    Sparse("data/last.dat.bz2", update::kSingleRequestThreshold);
    list += "*data\\last.dat.bz2";
    sum += update::kSingleRequestThreshold;
    const Answer answer = Post(list);
    EXPECT_EQ(answer.status, 200) << answer.body.left(200).toStdString();
    EXPECT_EQ(answer.body.size(), sum);
}

TEST_P(DownloadPhpTest, RepeatedNamesAndOversizedRequestsAreRefused) {
    Sparse("big.bz2", 1LL << 30);
    Sparse("a.bz2", 40 << 20);
    Sparse("b.bz2", 40 << 20);
    WriteAll(web.filePath("small.bz2"), "s");
    QByteArray amplified = "a.bz2";
    for (int i = 1; i < 100000; ++i)
        amplified += "*a.bz2";
    struct Case {
        const char* name;
        QByteArray list;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"one name many times", amplified, 400, "Named twice: a.bz2"},
        {"the same file under two spellings", "small.bz2*.\\small.bz2", 400, "Named twice"},
        {"one file over the cap", "big.bz2", 413, "too large"},
        {"files over the cap together", "a.bz2*b.bz2", 413, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = Post(c.list);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(answer.body.contains(c.text)) << answer.body.left(200).toStdString();
        EXPECT_LT(answer.body.size(), 200);
    }
    // Below the cap, each of them is served.
    EXPECT_EQ(Post("a.bz2*small.bz2").body.size(), (40 << 20) + 1);
}

// A name is at most 4,096 bytes; an answer echoes at most the first 200 of one, so a short
// request (a long name compresses to a few bytes) never buys a long answer.
TEST_P(DownloadPhpTest, LongNamesAreRefusedAndEchoesCut) {
    WriteAll(web.filePath("a.bz2"), "A");
    const QByteArray longName = QByteArray(3000, 'n') + ".bz2";
    struct Case {
        const char* name;
        QByteArray list;
        int status;
        QByteArray text; // the whole answer
    };
    const Case cases[] = {
        {"a name of 8 MiB", QByteArray((8 << 20) - 100, 'a') + ".bz2", 400,
         "Refused, a name longer than 4096 bytes: " + QByteArray(200, 'a') + "..."},
        {"a name just over the limit", QByteArray(4093, 'b') + ".bz2", 400,
         "Refused, a name longer than 4096 bytes: " + QByteArray(200, 'b') + "..."},
        {"a missing file with a long name", "a.bz2*" + longName, 200,
         "AMissing " + QByteArray(200, 'n') + "....bz2"},
        {"a refused long name", "..\\" + longName, 400,
         "Refused: ..\\" + QByteArray(197, 'n') + "..."},
        {"a short missing name, whole", "a.bz2*maps\\x.dat.bz2", 200, "AMissing maps\\x.dat.bz2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = Post(c.list);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.text);
    }
    // A name of exactly the limit is looked for like any other.
    const QByteArray limit = QByteArray(4092, 'c') + ".bz2";
    EXPECT_EQ(Post(limit).body, "Missing " + QByteArray(200, 'c') + "....bz2");
}

INSTANTIATE_TEST_SUITE_P(UrlFopen, DownloadPhpTest,
                         ::testing::Values("allow_url_fopen=1", "allow_url_fopen=0"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Allowed" : "Refused");
                         });

// What a php-fpm worker has by default: 128 MiB. A list that decompresses to 1 GiB of zeros
// (785 bytes) or to 2,796,202 names (392 bytes) is refused at the cap, and the same server
// answers the next request.
TEST(DownloadPhpLimits, BombsAreRefusedBeforeTheirMemoryIsSpent) {
    QTemporaryDir web;
    ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
    WriteAll(web.filePath("a.bz2"), "payload");
    PhpServer server(web.path(), QString(), {"-d", "memory_limit=128M", "-d", "allow_url_fopen=0"});
    ASSERT_TRUE(server.started());
    auto post = [&](const QByteArray& body) {
        QTemporaryDir work;
        WriteAll(work.filePath("body"), body);
        QProcess curl;
        curl.start("curl", {"-s", "-D", work.filePath("headers"), "-o", work.filePath("answer"),
                            "-w", "%{http_code}", "--data-binary", "@" + work.filePath("body"),
                            server.address() + "download.php"});
        EXPECT_TRUE(curl.waitForFinished(60000));
        return std::tuple(curl.readAllStandardOutput().toInt(), ReadAll(work.filePath("answer")),
                          ReadAll(work.filePath("headers")).toLower());
    };
    const struct {
        const char* fixture;
        const char* text;
    } bombs[] = {
        {"zeros-1gib.bz2", "The list is too long"},
        {"names-2796202.bz2", "Too many files"},
    };
    for (const auto& bomb : bombs) {
        const QByteArray compressed = ReadAll(QStringLiteral(SERVER_TEST_DATA "/") + bomb.fixture);
        ASSERT_FALSE(compressed.isEmpty()) << bomb.fixture;
        const auto [status, body, headers] = post("files=" + compressed.toPercentEncoding());
        EXPECT_EQ(status, 413) << bomb.fixture << ": " << body.left(300).toStdString();
        EXPECT_EQ(body, bomb.text) << bomb.fixture;
        EXPECT_TRUE(headers.contains("x-content-type-options: nosniff")) << headers.toStdString();
        EXPECT_FALSE(server.log().contains("memory size")) << server.log().toStdString();
        // Still serving.
        const auto [okStatus, okBody, okHeaders] = post(update::BatchBody("a.bz2"));
        (void)okHeaders;
        EXPECT_EQ(okStatus, 200) << bomb.fixture;
        EXPECT_EQ(okBody, "payload") << bomb.fixture;
    }
}

} // namespace
