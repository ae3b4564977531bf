/*
 * Builds a launcher file whose resources may hold a settings record, points the executable path at
 * it and resets the global settings before each test, so a test writes the launcher first and
 * loads afterwards.
 */
#pragma once

#include "TestFiles.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "shell/settings/Settings.h"
#include "shell/settings/SettingsRecord.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A fake launcher in a temporary directory, pointed at as the running executable.
class SettingsFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Initialised from dir, so it has to be declared after it.
    QString launcher = dir.filePath("launcher");
    platform::RecordingMessageSink sink;

    void SetUp() override {
        shell::settings = shell::Settings();
        platform::SetExecutablePathForTesting(launcher);
    }
    void TearDown() override { platform::SetExecutablePathForTesting(QString()); }

    static shell::SettingsTokens Tokens(const QString& noShortcut = "0",
                                        const QString& game = "system\\game.exe") {
        return {"reserved", "http://127.0.0.1:8080/game/", "Moravel", noShortcut, "1", game};
    }

    void writeLauncher(const std::optional<QByteArray>& record) {
        // The font entry is there either way, so a launcher without a settings record still has
        // resources.
        std::vector<testing_support::Resource> resources = {
            {platform::ResourceType::RawData, "Font", "font"}};
        if (record)
            resources.push_back({platform::ResourceType::RawData, 64832, *record});
        testing_support::WriteProgram(launcher, "program", resources);
    }
    void writeLauncher(const shell::SettingsTokens& tokens) {
        writeLauncher(shell::EncodeSettingsRecord(tokens));
    }
};
