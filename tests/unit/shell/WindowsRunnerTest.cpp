/*
 * Checks how the launcher chooses a program to run Windows games with, and the Wine prefix and
 * environment meant for that program. A runner setting is encoded, stored as a launcher resource,
 * decoded with a fallback, and looked up on PATH. Another group of tests derives a prefix
 * directory from the game directory and builds an environment around a prefix. Environment
 * variables and the executable path are process-wide, so the tests replace them for a while and
 * put them back.
 */
#include "TestFiles.h"
#include "platform/Paths.h"
#include "shell/game/RunnerSetting.h"
#include "shell/game/WinePrefix.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace shell;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is read in the initialisers, before the body overwrites it. The name is kept
    // as a pointer, so it has to outlive the object; the callers pass literals.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // qgetenv gives an empty array for an unset and for an empty variable, so had_ decides
        // between restoring and removing.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(RunnerSetting, WhatSetforgeStoresAndTheLauncherReadsBack) {
    struct Case {
        QString runner;
        bool stored;
    };
    // The 5001-character path is absolute, so its refusal is about length and not about being
    // relative.
    const Case cases[] = {
        {"wine", true},
        {"umu-run", true},
        {"/opt/My Runner/run game", true},
        {"", true},                // no runner: Windows programs start directly
        {"runners/proton", false}, // relative to what? refused
        {"./run", false},
        {"wine\n--debug", false},
        {QString("wi") + QChar(0) + "ne", false},
        {"/" + QString(5000, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runner.toStdString());
        QString error;
        const auto bytes = EncodeRunner(c.runner, &error);
        EXPECT_EQ(bytes.has_value(), c.stored);
        if (bytes)
            EXPECT_EQ(DecodeRunner(*bytes), c.runner);
        else
            EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(DecodeRunner("\xff\xfe"));
    // Reading applies the path rule again, so bytes that EncodeRunner would not write are refused
    // too.
    EXPECT_FALSE(DecodeRunner("relative/run"));
}

TEST(RunnerSetting, TheLauncherFallsBackToWineUnlessTheEntrySaysOtherwise) {
    QTemporaryDir dir;
    const QString launcher = dir.filePath("launcher");
    const QByteArray marker = "runner-entry-bytes";
    struct Case {
        const char* name;
        std::optional<QByteArray> entry;
        bool damage;
        QString runner;
    };
    // A missing entry means wine, while an empty one means no runner. An entry that cannot be used
    // counts as missing.
    const Case cases[] = {
        {"no entry", std::nullopt, false, "wine"},
        {"named runner", QByteArray("umu-run"), false, "umu-run"},
        {"turned off", QByteArray(), false, ""},
        {"damaged data", marker, true, "wine"},
        {"not UTF-8", QByteArray("\xc3\x28"), false, "wine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testing_support::Resource> resources = {
            {platform::ResourceType::RawData, "Font", "font"}};
        if (c.entry)
            resources.push_back({platform::ResourceType::RawData, 64834, *c.entry});
        testing_support::WriteProgram(launcher, "program", resources);
        if (c.damage) {
            QByteArray bytes = testing_support::ReadAll(launcher);
            const auto at = bytes.indexOf(marker);
            ASSERT_GE(at, 0);
            // The entry now reads Xunner-entry-bytes, still valid UTF-8 and a plain name, so wine
            // comes back only if the damage to the stored bytes is noticed.
            bytes[at] = 'X';
            testing_support::WriteAll(launcher, bytes);
        }
        platform::SetExecutablePathForTesting(launcher);
        EXPECT_EQ(LauncherRunner(), c.runner);
    }
    platform::SetExecutablePathForTesting(QString());
}

TEST(RunnerSetting, FindsTheRunnerOnPathOrAtItsAbsolutePath) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("bin");
    QDir(dir.path()).mkpath("bin/folder");
    const auto makeFile = [&](const QString& name, bool executable) {
        const QString path = dir.filePath(name);
        // Written before the permissions are set, because neither set lets the owner write.
        testing_support::WriteAll(path, "#!/bin/sh\n");
        QFile::setPermissions(path,
                              executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
        return path;
    };
    const QString runner = makeFile("bin/my-runner", true);
    makeFile("bin/plain", false);
    const QString absolute = makeFile("elsewhere", true);
    const QString absolutePlain = makeFile("elsewhere-plain", false);
    // Only the temporary bin directory is searched, so a Wine installed on this machine cannot
    // affect the result.
    const ScopedEnv path("PATH", dir.filePath("bin").toUtf8());
    EXPECT_EQ(FindRunner("my-runner"), runner);
    EXPECT_EQ(FindRunner("plain"), "");
    // A directory may carry execute permission as well, but it still is not a runner.
    EXPECT_EQ(FindRunner("folder"), "");
    EXPECT_EQ(FindRunner("wine"), ""); // not on this PATH
    EXPECT_EQ(FindRunner(absolute), absolute);
    EXPECT_EQ(FindRunner(absolutePlain), "");
    EXPECT_EQ(FindRunner(dir.filePath("bin")), "");
    EXPECT_EQ(FindRunner(dir.filePath("missing")), "");
    EXPECT_EQ(FindRunner(""), "");

    for (const char* wine : {"/usr/bin/wine", "/usr/lib/wine/wine64", "/opt/wine-staging/bin/wine"})
        EXPECT_TRUE(IsWineRunner(wine)) << wine;
    // The name run-wine contains the word but does not begin with it, so finding wine somewhere in
    // the path is not enough.
    for (const char* other : {"/usr/bin/umu-run", "/opt/proton/proton", "/home/me/run-wine"})
        EXPECT_FALSE(IsWineRunner(other)) << other;
}

TEST(WinePrefix, OnePerGameDirectoryUnderTheDataHome) {
    QTemporaryDir dir;
    const ScopedEnv data("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    QDir(dir.path()).mkpath("a/My Game!");
    QDir(dir.path()).mkpath("b/My Game!");
    ASSERT_TRUE(QFile::link(dir.filePath("a/My Game!"), dir.filePath("link")));

    const QString prefix = WinePrefixFor(dir.filePath("a/My Game!") + "/");
    EXPECT_TRUE(prefix.startsWith(dir.filePath("data/moravel-launcher/prefixes/My_Game_-")))
        << prefix.toStdString();
    // The space and the exclamation mark each become an underscore, and 16 more characters follow
    // the hyphen. Both directories are called My Game!, so those 16 have to tell them apart.
    EXPECT_EQ(prefix.size(), dir.filePath("data/moravel-launcher/prefixes/My_Game_-").size() + 16);
    // Stable, whichever way the directory is reached; another game gets its own.
    EXPECT_EQ(WinePrefixFor(dir.filePath("a/My Game!")), prefix);
    EXPECT_EQ(WinePrefixFor(dir.filePath("link") + "/"), prefix);
    EXPECT_NE(WinePrefixFor(dir.filePath("b/My Game!")), prefix);

    {
        const ScopedEnv noData("XDG_DATA_HOME", "");
        // An empty XDG_DATA_HOME counts as unset, so the path falls back to .local/share under
        // HOME.
        const ScopedEnv home("HOME", dir.filePath("home").toUtf8());
        EXPECT_TRUE(WinePrefixFor(dir.filePath("a/My Game!"))
                        .startsWith(dir.filePath("home/.local/share/moravel-launcher/prefixes/")));
    }

    EXPECT_FALSE(IsPrefixPrepared(prefix));
    QDir().mkpath(prefix + "/drive_c"); // a creation that was cut short
    EXPECT_FALSE(IsPrefixPrepared(prefix));
    // The timestamp file, and not drive_c, marks a finished prefix.
    testing_support::WriteAll(prefix + "/.update-timestamp", "1676758571\n");
    EXPECT_TRUE(IsPrefixPrepared(prefix));
}

TEST(WinePrefix, RunnerEnvironmentKeepsThePlayersDebugChoice) {
    // This value must give way to the prefix passed in, while the unrelated variable below passes
    // through.
    const ScopedEnv prefix("WINEPREFIX", "/home/player/.wine");
    const ScopedEnv other("GAME_SETTING", "kept");
    struct Case {
        std::optional<QByteArray> playerDebug;
        QString debug;
    };
    const Case cases[] = {{std::nullopt, "-all"}, {QByteArray(), "-all"}, {"+relay", "+relay"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug.toStdString());
        std::optional<ScopedEnv> debug;
        if (c.playerDebug)
            debug.emplace("WINEDEBUG", *c.playerDebug);
        else
            qunsetenv("WINEDEBUG");
        const QProcessEnvironment environment = RunnerEnvironment("/data/prefixes/game-0011");
        EXPECT_EQ(environment.value("WINEPREFIX"), "/data/prefixes/game-0011");
        EXPECT_EQ(environment.value("WINEDEBUG"), c.debug);
        EXPECT_EQ(environment.value("GAME_SETTING"), "kept");
    }
}

} // namespace
