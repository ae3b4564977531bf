#pragma once

// What every test of whole update runs starts from: a web root, a player's game directory as
// the working directory (the launcher's own directory), the recording view, box sink and
// exit observer, and runs against the server that the test starts.
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunSupport.h"
#include "WebRootDir.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testing_support {

class UpdateRunFixture : public ::testing::Test {
protected:
    WebRootDir web;
    QTemporaryDir game;
    QString savedCwd = QDir::currentPath();
    RecordingView view;
    platform::RecordingMessageSink sink;
    platform::ExitObserver exitObserver;
    double lastTimestamp = 0.0;
    update::TransferSettings transfer;

    // The address of the server the test started (ending in "/").
    virtual QString ServerAddress() const = 0;

    void SetUp() override {
        QDir::setCurrent(game.path());
        platform::SetExecutablePathForTesting(game.filePath("launcher"));
    }
    void TearDown() override {
        QDir::setCurrent(savedCwd);
        platform::SetExecutablePathForTesting(QString());
    }

    update::DownloadSettings Settings(bool fullCheck = false) const {
        update::DownloadSettings settings;
        settings.serverAddress = ServerAddress();
        settings.gameExecutable = "game";
        settings.fullCheck = fullCheck;
        settings.view = const_cast<RecordingView*>(&view);
        settings.texts = &kStatusTexts;
        settings.transfer = transfer;
        return settings;
    }

    std::unique_ptr<update::TDownloaderThread> Run(bool fullCheck = false) {
        return RunWith(Settings(fullCheck));
    }
    // A run with settings of the test's own (another address, a key, other transfer limits).
    std::unique_ptr<update::TDownloaderThread> RunWith(const update::DownloadSettings& settings) {
        return RunToEnd(settings, &lastTimestamp);
    }

    // The game file of a manifest path.
    QString Local(const QString& manifestPath) const {
        return game.filePath(QString(manifestPath).replace('\\', '/'));
    }

    // Every file below `source` is in the game directory with the same content, and no
    // unfinished file is left.
    void ExpectSameFilesAs(const QString& source) const {
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(source).relativeFilePath(path);
            EXPECT_EQ(ReadAll(game.filePath(relative)), ReadAll(path)) << relative.toStdString();
            ++files;
        }
        EXPECT_GT(files, 0);
        ExpectNoPartFiles();
    }

    void ExpectNoPartFiles() const {
        QDirIterator parts(game.path(), {"*.moravel-part"}, QDir::Files,
                           QDirIterator::Subdirectories);
        EXPECT_FALSE(parts.hasNext()) << "left behind: " << parts.next().toStdString();
    }
};

} // namespace testing_support
