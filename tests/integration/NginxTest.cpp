// The same update through nginx and php-fpm, as operators deploy download.php.
#include "Publisher.h"
#include "TestFiles.h"
#include "TestNginx.h"
#include "UpdateRunFixture.h"
#include "platform/MessageBox.h"
#include "update/run/DownloaderThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using testing_support::TestNginx;
using testing_support::WriteAll;

namespace {

// Runs one whole update against a server that the test starts itself. The address comes from the
// running nginx, so the order is fixed: publish into the web root, start nginx, then run.
class NginxTest : public testing_support::UpdateRunFixture {
protected:
    QTemporaryDir source, work;
    // Declared after the directories, so it is destroyed while they still exist.
    std::unique_ptr<TestNginx> nginx;

    QString ServerAddress() const override {
        return QStringLiteral("http://127.0.0.1:%1/").arg(nginx->port(0));
    }
};

TEST_F(NginxTest, UpdatesThroughNginxAndPhpFpm) {
    // A missing server program fails the test instead of skipping it.
    if (!QFile::exists("/usr/sbin/nginx") || !QFile::exists("/usr/sbin/php-fpm8.2"))
        GTEST_FAIL() << "nginx and php-fpm are installed by scripts/setup.sh";
    for (int i = 0; i < 20; ++i) {
        QDir(source.path()).mkpath("data");
        // Sizes run from 5000 to 6900 bytes and fills from 'a' to 't', so no two files can be
        // mistaken for each other.
        WriteAll(source.filePath(QStringLiteral("data/f%1.dat").arg(i)),
                 QByteArray(5000 + i * 100, static_cast<char>('a' + i)));
    }
    publish::Options options;
    options.gameDir = source.path();
    options.webRoot = web.path();
    QString error;
    ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
    // Copied after publishing, which puts a new release behind the web root.
    ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
    // download.php handed to php-fpm, every other file served as it is.
    nginx = std::make_unique<TestNginx>(
        work.path(),
        QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n"
                       "  location = /download.php {\n   fastcgi_pass unix:%FPM%;\n"
                       "   include /etc/nginx/fastcgi_params;\n"
                       "   fastcgi_param SCRIPT_FILENAME $document_root/download.php;\n"
                       "   fastcgi_buffering off;\n  }\n  location / { try_files $uri =404; }\n }")
            .arg(web.path()),
        1, true);
    ASSERT_TRUE(nginx->started()) << nginx->errors().toStdString();

    auto run = Run();
    EXPECT_FALSE(run->exitCode);
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    // 6 means files were fetched; a run with nothing to fetch ends with 7.
    EXPECT_EQ(view.tag, 6);
    ExpectSameFilesAs(source.path());
    // Matching files alone would not prove the batch script ran, since a refused POST falls back
    // to single GETs. The log line may arrive after the run ends, hence the wait.
    EXPECT_TRUE(nginx->WaitFor("POST /download.php 200"))
        << nginx->requests().join('\n').toStdString();
}

} // namespace
