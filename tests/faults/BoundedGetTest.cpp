#include "update/transport/BoundedGet.h"
#include "FaultServer.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <curl/curl.h>

#include <gtest/gtest.h>

using namespace update;
using namespace testing_support;

namespace {

struct RecordingProgress : BoundedGetProgress {
    std::vector<qint64> announced;
    qint64 bodyBytes = 0;
    void Announced(qint64 length) override { announced.push_back(length); }
    void Received(const QByteArray& body, bool) override { bodyBytes = body.size(); }
};

// A length is read whatever the case of its header's name: an answer that announces more than
// the limit is refused before any of its body is taken, and one within it sets the bars.
TEST(BoundedGet, ReadsTheLengthInAnyCase) {
    QTemporaryDir web;
    WriteAll(web.filePath("files.xml"), QByteArray(5000, 'x'));
    FaultServer server(web.path());
    ASSERT_TRUE(server.started());
    struct Case {
        const char* name;
        qint64 limit;
        bool tooLarge;
    };
    const Case cases[] = {{"over the limit", 1000, true}, {"within it", 8000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetRules(R"({"/files.xml": {"mode": "lowerlength", "n": 5000}})");
        CURL* handle = curl_easy_init();
        RecordingProgress progress;
        const BoundedAnswer answer =
            BoundedGet(handle, (server.address() + "files.xml").toUtf8(), c.limit, &progress);
        curl_easy_cleanup(handle);
        EXPECT_EQ(answer.tooLarge, c.tooLarge);
        if (c.tooLarge) {
            EXPECT_EQ(progress.bodyBytes, 0);
            EXPECT_TRUE(progress.announced.empty());
            EXPECT_NE(answer.curlResult, CURLE_OK);
        } else {
            EXPECT_EQ(progress.announced, std::vector<qint64>{5000});
            EXPECT_EQ(answer.body, QByteArray(5000, 'x'));
            EXPECT_EQ(answer.status, 200);
        }
    }
}

} // namespace
