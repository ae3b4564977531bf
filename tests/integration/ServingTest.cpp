// Serving from elsewhere than one PHP server: addresses that moved (redirects, up to https and
// never back down), nginx with TLS and HTTP/2 trusted through SSL_CERT_FILE.
#include "PhpServer.h"
#include "Publisher.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "TestNginx.h"
#include "UpdateRunFixture.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/RunLog.h"
#include "update/core/LauncherStateNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using testing_support::ReadAll;
using testing_support::TestNginx;
using testing_support::WriteAll;

namespace {

// squid as a caching proxy on a free port, logging to `work`/squid-access.log; ends with this
// object.
class CachingProxy {
public:
    explicit CachingProxy(const QString& work) : work_(work) {
        // squid drops to its own user: the logs' directory must let it write.
        QFile::setPermissions(work, QFile::Permissions(0x7777));
        for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
            port_ = testing_support::UnusedPort();
            WriteAll(work + "/squid.conf",
                     QStringLiteral("http_port 127.0.0.1:%1\nhttp_access allow all\n"
                                    "cache_mem 32 MB\nmaximum_object_size_in_memory 4 MB\n"
                                    "pid_filename %2/squid.pid\n"
                                    "access_log stdio:%2/squid-access.log squid\n"
                                    "cache_log %2/squid-cache.log\ncoredump_dir %2\n"
                                    "shutdown_lifetime 0 seconds\npinger_enable off\n")
                         .arg(port_)
                         .arg(work)
                         .toUtf8());
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start("/usr/sbin/squid", {"-N", "-f", work + "/squid.conf"});
            if (!process_.waitForStarted(5000))
                break;
            QElapsedTimer timer;
            timer.start();
            while (!started_ && timer.elapsed() < 15000 && process_.state() == QProcess::Running) {
                QTcpSocket socket;
                socket.connectToHost("127.0.0.1", static_cast<quint16>(port_));
                started_ = socket.waitForConnected(200);
                if (!started_)
                    QThread::msleep(50);
            }
            if (!started_) {
                process_.kill();
                process_.waitForFinished(5000);
                output_ += QString::fromLocal8Bit(process_.readAll());
            }
        }
    }
    ~CachingProxy() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    bool started() const { return started_; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString log() const { return QString::fromUtf8(ReadAll(work_ + "/squid-access.log")); }
    QString errors() const { return output_; }

private:
    QString work_;
    QProcess process_;
    int port_ = 0;
    bool started_ = false;
    QString output_;
};

class ServingTest : public testing_support::UpdateRunFixture {
protected:
    QTemporaryDir source, work, state;
    testing_support::TestCa ca;

    // Each test names the address of its run (moved, over TLS, through a proxy) in Run.
    QString ServerAddress() const override { return {}; }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        platform::InstallRunLog(false);
    }
    void TearDown() override {
        QDir(web.path() + ".releases").removeRecursively(); // the publisher's releases
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("XDG_STATE_HOME");
        qunsetenv("http_proxy");
        UpdateRunFixture::TearDown();
    }

    // A small game published into `web`, with download.php beside it.
    void Publish(int files = 12) {
        QDir(source.path()).mkpath("data/maps");
        for (int i = 0; i < files; ++i)
            WriteAll(source.filePath(QStringLiteral("data/maps/m%1.dat").arg(i)),
                     testing_support::Noise(1000 + i * 700, i));
        publish::Options options;
        options.gameDir = source.path();
        options.webRoot = web.path();
        QString error;
        ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
        ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
    }

    void TrustTestCa() {
        ca = testing_support::MakeTestCa(work.path());
        ASSERT_TRUE(ca.error.isEmpty()) << ca.error.toStdString();
        qputenv("SSL_CERT_FILE", ca.caFile.toLocal8Bit());
    }
    QString Tls(const QString& port) const {
        return QStringLiteral("listen 127.0.0.1:%1 ssl http2;\n  ssl_certificate %2;\n"
                              "  ssl_certificate_key %3;\n")
            .arg(port, ca.certFile, ca.keyFile);
    }

    std::unique_ptr<update::TDownloaderThread> Run(const QString& address) {
        update::DownloadSettings settings = Settings();
        settings.serverAddress = address;
        return RunWith(settings);
    }

    void ExpectInSync() { ExpectSameFilesAs(source.path()); }
    QString RunLog() const { return QString::fromUtf8(ReadAll(platform::RunLogPath())); }
};

TEST_F(ServingTest, FollowsAMovedAddressUpToHttpsAndKeepsTheConfiguredOne) {
    Publish();
    TrustTestCa();
    // http /old/ -> http /mid/ -> https /game/. GETs meet 301 then 302; the batch POST meets 308
    // then 307, which keep it a POST with its body.
    const QString body =
        QStringLiteral(
            " server {\n  listen 127.0.0.1:%PORT0%;\n"
            "  location ~ ^/old/(.*)$ {\n   if ($request_method = POST) { return 308 /mid/$1; }\n"
            "   return 301 /mid/$1;\n  }\n"
            "  location ~ ^/mid/(.*)$ {\n"
            "   if ($request_method = POST) { return 307 https://127.0.0.1:%PORT1%/game/$1; }\n"
            "   return 302 https://127.0.0.1:%PORT1%/game/$1;\n  }\n }\n"
            " server {\n  %1  root %2;\n"
            "  location = /game/download.php {\n   fastcgi_pass unix:%FPM%;\n"
            "   include /etc/nginx/fastcgi_params;\n"
            "   fastcgi_param SCRIPT_FILENAME %2/download.php;\n  }\n"
            "  location /game/ { alias %2/; }\n }\n")
            .arg(Tls("%PORT1%"), web.path());
    TestNginx nginx(work.path(), body, 2, true);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();

    auto run = Run(QStringLiteral("http://127.0.0.1:%1/old/").arg(nginx.port(0)));
    EXPECT_FALSE(run->exitCode);
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    EXPECT_EQ(view.tag, 6);
    ExpectInSync();

    // Each POST's last hop is logged after its first.
    ASSERT_TRUE(nginx.WaitUntil([&] {
        const int first = nginx.Count("POST /old/download.php 308");
        return first > 0 && nginx.Count("POST /game/download.php 200") >= first;
    }));
    const QStringList lines = nginx.requests();
    // Each request went to the configured address first: none skipped to where it led.
    EXPECT_EQ(nginx.Count("GET /old/files.xml 301"), 1);
    EXPECT_EQ(nginx.Count("GET /mid/files.xml 302"), 1);
    EXPECT_EQ(nginx.Count("GET /game/files.xml 200 HTTP/2.0"), 1);
    EXPECT_GE(nginx.Count("POST /old/download.php 308"), 1);
    EXPECT_EQ(nginx.Count("POST /old/download.php 308"), nginx.Count("POST /mid/download.php 307"));
    EXPECT_EQ(nginx.Count("POST /old/download.php 308"),
              nginx.Count("POST /game/download.php 200 HTTP/2.0"));
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains("\"moravel-launcher/" PROJECT_VERSION "\""))
            << line.toStdString();
}

TEST_F(ServingTest, RefusesADowngradeToHttpAndEndlessRedirects) {
    Publish();
    TrustTestCa();
    // /down/ moved from https to plain http; /loop/ redirects to itself. The launcher follows
    // neither to the end and fetches nothing.
    const QString body = QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n }\n"
                                        " server {\n  %2  location ~ ^/down/(.*)$ {\n"
                                        "   return 301 http://127.0.0.1:%PORT0%/$1;\n  }\n"
                                        "  location ~ ^/loop/(.*)$ { return 302 /loop/$1; }\n }\n")
                             .arg(web.path(), Tls("%PORT1%"));
    TestNginx nginx(work.path(), body, 2);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();
    const struct {
        const char* path;
        QString logged;
    } cases[] = {
        {"down", QStringLiteral("redirect to http://127.0.0.1:%1/files.xml refused: an https "
                                "address is never left for plain http")
                     .arg(nginx.port(0))},
        {"loop", QStringLiteral("more than 5 redirects")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        sink.clear();
        auto run = Run(QStringLiteral("https://127.0.0.1:%1/%2/").arg(nginx.port(1)).arg(c.path));
        EXPECT_FALSE(run->exitCode);
        ASSERT_EQ(sink.messages().size(), 1u);
        EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
        EXPECT_EQ(view.tag, 3);
        EXPECT_FALSE(QFile::exists(game.filePath("data/maps/m0.dat")));
        EXPECT_TRUE(RunLog().contains(c.logged)) << RunLog().toStdString();
    }
    ASSERT_TRUE(nginx.WaitFor("GET /down/files.xml 301"));
    // The first request and 5 redirects.
    EXPECT_TRUE(nginx.WaitForCount("GET /loop/files.xml 302", 6));
    EXPECT_EQ(nginx.Count("GET /loop/files.xml 302"), 6);
    EXPECT_EQ(nginx.Count(" 200 "), 0) << nginx.requests().join('\n').toStdString();
}

TEST_F(ServingTest, AnUntrustedCertificateFailsTheRun) {
    Publish();
    TrustTestCa();
    qunsetenv("SSL_CERT_FILE"); // the system's bundle does not know the test CA
    TestNginx nginx(
        work.path(),
        QStringLiteral(" server {\n  %1  root %2;\n }\n").arg(Tls("%PORT0%"), web.path()), 1);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();
    Run(QStringLiteral("https://127.0.0.1:%1/").arg(nginx.port(0)));
    EXPECT_EQ(view.tag, 3);
    EXPECT_FALSE(QFile::exists(game.filePath("data/maps/m0.dat")));
    EXPECT_TRUE(RunLog().contains("SSL peer certificate")) << RunLog().toStdString();
}

// nginx serving only files, no PHP: over plain HTTP/1.1 a batch POST is answered 405 and the
// run goes on with GETs of their own; over TLS it multiplexes them on one HTTP/2 connection;
// a launcher told that the server is a static host never POSTs.
TEST_F(ServingTest, UpdatesFromAStaticHostWithoutPhp) {
    Publish(80); // download.php stays, as a plain file: a POST to it is answered 405
    TrustTestCa();
    const QString body = QStringLiteral(" include /etc/nginx/mime.types;\n gzip on;\n gzip_types "
                                        "text/xml application/xml;\n gzip_min_length 0;\n"
                                        " server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n }\n"
                                        " server {\n  %2  root %1;\n }\n")
                             .arg(web.path(), Tls("%PORT1%"));
    TestNginx nginx(work.path(), body, 2);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();
    const struct {
        const char* name;
        int port;
        bool staticHost;
        const char* protocol;
        int posts;
        int connections; // at most, for the .bz2 files
    } cases[] = {
        {"http/1.1", 0, false, "HTTP/1.1", 1, 4},
        {"http/2", 1, false, "HTTP/2.0", 1, 1},
        {"static host", 0, true, "HTTP/1.1", 0, 4},
    };
    int posts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(game.filePath("data")).removeRecursively();
        // Each protocol fetches the whole list, not a patch from the one the last case kept.
        QFile::remove(game.filePath(update::kKeptManifestName));
        lastTimestamp = 0.0;
        sink.clear();
        const int before = nginx.requests().size();
        update::DownloadSettings settings = Settings();
        settings.serverAddress = QStringLiteral("%1://127.0.0.1:%2/")
                                     .arg(c.port ? "https" : "http")
                                     .arg(nginx.port(c.port));
        settings.staticHost = c.staticHost;
        settings.transfer.decoders = 1; // one decoding thread: one multi handle
        auto run = RunWith(settings);
        EXPECT_FALSE(run->exitCode);
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        EXPECT_EQ(view.tag, 6);
        ExpectInSync();
        EXPECT_GT(lastTimestamp, 0.0);

        const QString fetched = QStringLiteral(".bz2 200 %1").arg(c.protocol);
        ASSERT_TRUE(nginx.WaitUntil(
            [&] { return nginx.requests().mid(before).join('\n').count(fetched) >= 80; }));
        QStringList lines = nginx.requests().mid(before);
        const QString joined = lines.join('\n');
        EXPECT_EQ(joined.count("POST /download.php 405"), c.posts);
        posts += c.posts;
        EXPECT_EQ(joined.count(QStringLiteral(".bz2 200 %1").arg(c.protocol)), 80);
        EXPECT_TRUE(joined.contains(QStringLiteral("GET /files.xml 200 %1").arg(c.protocol)));
        EXPECT_TRUE(joined.contains(QRegularExpression("GET /files.xml 200 .* gzip")));
        int connections = 0;
        for (int i = 0; i < 80; ++i) {
            const QString name = QStringLiteral("/data/maps/m%1.dat.bz2").arg(i);
            EXPECT_EQ(joined.count(name), 1) << name.toStdString();
        }
        QSet<QString> seen;
        for (const QString& line : lines)
            if (line.contains(".bz2"))
                seen.insert(line.section(' ', -2, -2));
        connections = seen.size();
        EXPECT_LE(connections, c.connections);
        EXPECT_GE(connections, 1);
    }
    EXPECT_TRUE(RunLog().contains("download.php answered HTTP 405: no batch script there"));
    EXPECT_EQ(nginx.Count("POST"), posts);
}

TEST_F(ServingTest, AFileMissingFromAStaticHostFailsTheRunWithItsPath) {
    Publish(30);
    QFile::remove(web.filePath("download.php"));
    QFile::remove(web.filePath("data/maps/m17.dat.bz2"));
    TestNginx nginx(
        work.path(),
        QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n }\n").arg(web.path()),
        1);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();
    auto run = Run(QStringLiteral("http://127.0.0.1:%1/").arg(nginx.port(0)));
    EXPECT_EQ(run->exitCode, 0); // a failed download closes the launcher
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
    EXPECT_EQ(sink.messages()[0].text, "data\\maps\\m17.dat");
    EXPECT_EQ(view.tag, 3);
    EXPECT_FALSE(QFile::exists(game.filePath("data/maps/m17.dat")));
    ASSERT_TRUE(nginx.WaitFor("GET /data/maps/m17.dat.bz2 404"));
    EXPECT_EQ(nginx.Count("GET /data/maps/m17.dat.bz2 404"), 1); // a 404 is not asked again
    ExpectNoPartFiles();
}

// A caching proxy between launcher and a static host, found through http_proxy. Every file is
// "no-cache" (a .bz2 keeps its name when a release changes it): the second player's files come
// from the proxy's cache after the server answered "not modified", files.xml likewise.
TEST_F(ServingTest, UpdatesThroughACachingProxy) {
    Publish(20);
    QFile::remove(web.filePath("download.php"));
    const QString body = QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n"
                                        "  add_header Cache-Control no-cache;\n }\n")
                             .arg(web.path());
    TestNginx nginx(work.path(), body, 1);
    ASSERT_TRUE(nginx.started()) << nginx.errors().toStdString();
    QTemporaryDir proxyWork;
    CachingProxy proxy(proxyWork.path());
    ASSERT_TRUE(proxy.started()) << proxy.errors().toStdString();
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    qputenv("http_proxy", proxy.address().toLocal8Bit());

    update::DownloadSettings settings = Settings();
    settings.serverAddress = QStringLiteral("http://127.0.0.1:%1/").arg(nginx.port(0));
    settings.staticHost = true;
    for (int player = 0; player < 2; ++player) {
        SCOPED_TRACE(player);
        QDir(game.filePath("data")).removeRecursively();
        lastTimestamp = 0.0;
        RunWith(settings);
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        EXPECT_EQ(view.tag, 6);
        ExpectInSync();
    }
    // Each file's bytes left nginx once; the second player's came from squid's cache.
    ASSERT_TRUE(nginx.WaitForCount(".dat.bz2 304", 20));
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("GET /data/maps/m%1.dat.bz2").arg(i);
        EXPECT_EQ(nginx.Count(name + " 200"), 1) << name.toStdString();
        EXPECT_EQ(nginx.Count(name + " 304"), 1) << name.toStdString();
    }
    EXPECT_EQ(nginx.Count("GET /files.xml"), 2);
    // squid, too, logs a request as it ends.
    const QRegularExpression missed("TCP_MISS/200 \\d+ GET http://\\S+\\.bz2");
    const QRegularExpression refreshed("TCP_REFRESH_UNMODIFIED/200 \\d+ GET http://\\S+\\.bz2");
    QString log;
    ASSERT_TRUE(nginx.WaitUntil([&] {
        log = proxy.log();
        return log.count(missed) + log.count(refreshed) >= 40;
    })) << log.toStdString();
    EXPECT_EQ(log.count(missed), 20) << log.toStdString();
    EXPECT_EQ(log.count(refreshed), 20);
}

} // namespace
