#pragma once

// Whole updates of a published game: the operator's tree, published with the publisher and
// served by PHP's web server with the project's download.php (DOWNLOAD_PHP), fetched by the
// real update run.
#include "PhpServer.h"
#include "Publisher.h"
#include "TestFiles.h"
#include "UpdateRunFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <random>

namespace testing_support {

class PublishedGameFixture : public UpdateRunFixture {
protected:
    QTemporaryDir source; // the operator's game directory
    std::unique_ptr<PhpServer> server;

    QString ServerAddress() const override { return server->address(); }

    void MakeFile(const QString& relative, std::size_t size, unsigned seed) {
        std::mt19937 rng(seed);
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        for (auto& c : data)
            c = static_cast<char>('a' + rng() % 4); // compressible, like game data
        QDir(source.path()).mkpath(QFileInfo(relative).path());
        WriteAll(source.filePath(relative), data);
    }

    void PublishAndServe() {
        publish::Options options;
        options.gameDir = source.path();
        options.webRoot = web.path();
        QString error;
        ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
        QFile::remove(web.filePath("download.php"));
        ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
        // The publisher switches a link to the new release; PHP's built-in server resolves
        // its document root once, so it starts anew after each publish.
        server.reset();
        server = std::make_unique<PhpServer>(web.path());
        ASSERT_TRUE(server->started());
    }

    // Every file of the source tree is in the game directory with the same content.
    void ExpectInSync() { ExpectSameFilesAs(source.path()); }

    int Requests(const QString& what) { return server->log().count(what); }
};

} // namespace testing_support
