// The same update through nginx and php-fpm, as operators deploy download.php.
#include "PhpServer.h"
#include "Publisher.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

// nginx serving `web` on a free port, handing download.php to a php-fpm of its own.
class NginxServer {
public:
    NginxServer(const QString& web, const QString& work) {
        port_ = testing_support::UnusedPort();
        const QString user = ::geteuid() == 0 ? "root" : "";
        WriteAll(work + "/php-fpm.conf",
                 QStringLiteral("[global]\npid = %1/php-fpm.pid\nerror_log = %1/php-fpm.log\n"
                                "daemonize = no\n[www]\nlisten = %1/php-fpm.sock\n%2"
                                "pm = static\npm.max_children = 2\n")
                     .arg(work, user.isEmpty() ? "" : "user = root\ngroup = root\n")
                     .toUtf8());
        WriteAll(
            work + "/nginx.conf",
            QStringLiteral(
                "%4daemon off;\npid %1/nginx.pid;\nerror_log %1/nginx-error.log;\n"
                "events {}\nhttp {\n access_log %1/access.log;\n"
                " client_body_temp_path %1/body;\n fastcgi_temp_path %1/fastcgi;\n"
                " server {\n  listen 127.0.0.1:%2;\n  root %3;\n"
                "  location = /download.php {\n   fastcgi_pass unix:%1/php-fpm.sock;\n"
                "   include /etc/nginx/fastcgi_params;\n"
                "   fastcgi_param SCRIPT_FILENAME $document_root/download.php;\n"
                "   fastcgi_buffering off;\n  }\n  location / { try_files $uri =404; }\n }\n}\n")
                .arg(work)
                .arg(port_)
                .arg(web, user.isEmpty() ? "" : "user root;\n")
                .toUtf8());
        fpm_.start("/usr/sbin/php-fpm8.2", {"-R", "-F", "-y", work + "/php-fpm.conf"});
        nginx_.start("/usr/sbin/nginx", {"-c", work + "/nginx.conf", "-p", work});
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", static_cast<quint16>(port_));
            if (socket.waitForConnected(200) && QFile::exists(work + "/php-fpm.sock")) {
                started_ = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    ~NginxServer() {
        nginx_.terminate();
        fpm_.terminate();
        nginx_.waitForFinished(5000);
        fpm_.waitForFinished(5000);
    }
    bool started() const { return started_; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

private:
    QProcess fpm_;
    QProcess nginx_;
    int port_ = 0;
    bool started_ = false;
};

TEST(NginxTest, UpdatesThroughNginxAndPhpFpm) {
    if (!QFile::exists("/usr/sbin/nginx") || !QFile::exists("/usr/sbin/php-fpm8.2"))
        GTEST_FAIL() << "nginx and php-fpm are installed by scripts/setup.sh";
    QTemporaryDir source, web, game, work;
    for (int i = 0; i < 20; ++i) {
        QDir(source.path()).mkpath("data");
        WriteAll(source.filePath(QStringLiteral("data/f%1.dat").arg(i)),
                 QByteArray(5000 + i * 100, static_cast<char>('a' + i)));
    }
    publish::Options options;
    options.gameDir = source.path();
    options.webRoot = web.path();
    QString error;
    ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
    ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
    NginxServer server(web.path(), work.path());
    ASSERT_TRUE(server.started()) << ReadAll(work.filePath("nginx-error.log")).toStdString()
                                  << ReadAll(work.filePath("php-fpm.log")).toStdString();

    const QString saved = QDir::currentPath();
    QDir::setCurrent(game.path());
    platform::SetExecutablePathForTesting(game.filePath("launcher"));
    platform::RecordingMessageSink sink;
    platform::ExitObserver exitObserver;
    testing_support::RecordingView view;
    update::DownloadSettings settings;
    settings.serverAddress = server.address();
    settings.gameExecutable = "game";
    settings.view = &view;
    settings.texts = &testing_support::kStatusTexts;
    double last = 0.0;
    auto run = testing_support::RunToEnd(settings, &last);
    QDir::setCurrent(saved);
    platform::SetExecutablePathForTesting(QString());

    EXPECT_FALSE(run->exitCode);
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    EXPECT_EQ(view.tag, 6);
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("data/f%1.dat").arg(i);
        EXPECT_EQ(ReadAll(game.filePath(name)), ReadAll(source.filePath(name)));
    }
    EXPECT_TRUE(ReadAll(work.filePath("access.log")).contains("POST /download.php"));
}

} // namespace
