#pragma once

#include "TestFiles.h"
#include "platform/Exit.h"
#include "platform/Links.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/ResourceArchiveWriter.h"
#include "shell/settings/Settings.h"
#include "shell/settings/SettingsRecord.h"
#include "shell/window/MainForm.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A copy of the built launcher (with the default skin) in a temporary directory, pointed at
// as the running executable, with the message, exit and browser seams installed.
class LauncherFixture : public ::testing::Test {
protected:
    // Must stay above launcher, whose initialiser uses it.
    QTemporaryDir dir;
    QString launcher = dir.filePath("launcher");
    platform::RecordingMessageSink sink;
    platform::ExitObserver exitObserver;
    std::vector<QUrl> opened;

    void SetUp() override {
        ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, launcher));
        QFile::setPermissions(launcher, QFile::permissions(LAUNCHER_PATH));
        platform::SetExecutablePathForTesting(launcher);
        platform::SetUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        shell::settings = shell::Settings();
        // The desktop entry goes to this test's own desktop directory.
        QDir(dir.path()).mkpath("home/Desktop");
        qputenv("HOME", dir.filePath("home").toUtf8());
        // The XDG variables take precedence over HOME, so values from the user's session would
        // otherwise draw the files there.
        qputenv("XDG_CONFIG_HOME", dir.filePath("home/.config").toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath("home/.local/share").toUtf8());
    }

    void TearDown() override {
        // The foreground is a child of MainForm and goes first; in the other order the parent
        // would delete it and this line would delete it again.
        delete shell::MainFormFG;
        delete shell::MainForm;
        shell::MainForm = shell::MainFormFG = nullptr;
        shell::dragHit = false;
        platform::SetUrlOpener({});
        platform::SetExecutablePathForTesting(QString());
    }

    // The boxes the window showed, without the one its run may already have shown for the
    // fixture's server, which is never there: the run asks for the list as soon as it starts.
    std::vector<platform::MessageRecord> WindowMessages() const {
        std::vector<platform::MessageRecord> shown;
        for (const platform::MessageRecord& m : sink.messages())
            if (m.caption != QLatin1String("Unable to download..."))
                shown.push_back(m);
        return shown;
    }

    void Configure(const QString& shortcut = "Moravel", const QString& game = "system\\game",
                   const QString& noShortcut = "0",
                   const QString& address = "http://127.0.0.1:1/") {
        platform::ResourceArchiveWriter writer;
        QString error;
        // A failed ASSERT leaves only this helper, and the test itself runs on.
        ASSERT_TRUE(writer.LoadExisting(launcher, &error));
        // Only this record is replaced; the skin loaded above is written back with it.
        writer.Set(platform::ResourceType::RawData, 64832,
                   *shell::EncodeSettingsRecord({"", address, shortcut, noShortcut, "0", game}));
        ASSERT_TRUE(writer.WriteTo(launcher, launcher, &error)) << error.toStdString();
        platform::SetExecutablePathForTesting(launcher);
    }

    void SetResource(platform::ResourceType type, const platform::ResourceKey& key,
                     const QByteArray& data) {
        platform::ResourceArchiveWriter writer;
        QString error;
        ASSERT_TRUE(writer.LoadExisting(launcher, &error));
        writer.Set(type, key, data);
        ASSERT_TRUE(writer.WriteTo(launcher, launcher, &error));
        platform::SetExecutablePathForTesting(launcher);
    }
};
