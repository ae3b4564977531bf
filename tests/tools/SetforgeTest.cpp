/*
 * Runs the command-line tool at SETFORGE_PATH on launcher files and checks the result from both
 * sides: what the tool prints and returns, and what the launcher's own loading code then reads
 * from the changed file. The fixture gives each test a fresh copy in a temporary directory, so the
 * file at LAUNCHER_PATH stays unchanged as a reference. To read a copy back, a test points the
 * process-wide executable path at it and calls the loaders in this process. Refusals are checked
 * by exit code, by a piece of the error text and by comparing the file's bytes before and after.
 */
#include "TestFiles.h"
#include "platform/MessageBox.h"
#include "platform/ModuleResources.h"
#include "platform/Paths.h"
#include "platform/ResourceArchive.h"
#include "platform/ResourceArchiveWriter.h"
#include "shell/game/RunnerSetting.h"
#include "shell/settings/Settings.h"
#include "update/transport/ServingMode.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::ReadAll;

namespace {

testing_support::ToolRun Setforge(const QStringList& args) {
    return testing_support::RunTool(SETFORGE_PATH, args);
}

class SetforgeTest : public ::testing::Test {
protected:
    // Must stay declared before launcher, whose initialiser asks it for a path: members are
    // initialised in the order of their declaration.
    QTemporaryDir dir;
    QString launcher = dir.filePath("launcher");

    // A failed copy is a fatal failure here, so gtest skips the test body instead of running the
    // tool on a file that is not there.
    void SetUp() override { ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, launcher)); }
    // The executable path is shared by the whole process; without this it would go on naming a
    // copy that is deleted together with dir.
    void TearDown() override { platform::SetExecutablePathForTesting(QString()); }
};

TEST_F(SetforgeTest, WritesSettingsThatTheLauncherReadsBack) {
    const testing_support::ToolRun run =
        Setforge({"--address", "http://127.0.0.1:8000/game/", "--game", "system/game.bin",
                  "--shortcut", "Moravel Gaming", launcher});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::permissions(launcher) & QFile::ExeOwner);

    platform::RecordingMessageSink sink;
    // The loaders read the file named here, so this comes before LoadSettings; the sink already
    // exists by then to record what the load reports.
    platform::SetExecutablePathForTesting(launcher);
    shell::LoadSettings();
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(shell::settings.serverAddress, "http://127.0.0.1:8000/game/");
    // Given as system/game.bin and read back with a backslash: the tool stores the path in the
    // Windows form, and --show prints it that way too.
    EXPECT_EQ(shell::settings.gameExecutable, "system\\game.bin");
    EXPECT_EQ(shell::settings.shortcutName, "Moravel Gaming");
    EXPECT_FALSE(shell::settings.noShortcut);

    const testing_support::ToolRun show = Setforge({"--show", launcher});
    ASSERT_EQ(show.code, 0);
    EXPECT_TRUE(show.out.contains("Server address: http://127.0.0.1:8000/game/"));
    EXPECT_TRUE(show.out.contains("Desktop shortcut: yes"));

    // Writing again replaces the record instead of adding one; the font stays.
    ASSERT_EQ(Setforge({"--address", "https://cdn.example.org/", "--game", "game", "--no-shortcut",
                        launcher})
                  .code,
              0);
    platform::SetExecutablePathForTesting(launcher);
    shell::LoadSettings();
    EXPECT_EQ(shell::settings.serverAddress, "https://cdn.example.org/");
    EXPECT_TRUE(shell::settings.noShortcut);
    // The start of the program must be byte for byte that of the unconfigured launcher, even after
    // two rewrites.
    EXPECT_TRUE(ReadAll(launcher).startsWith(ReadAll(LAUNCHER_PATH).left(4096)));
}

// Follows the static-host choice through its life: absent, switched on, kept through an unrelated
// change, removed, and finally holding a value the launcher does not recognise. It lives under
// kServingResourceId, apart from the settings record, so switching it must not alter that record.
TEST_F(SetforgeTest, StaticHostIsAnEntryOfItsOwnThatTheLauncherReads) {
    ASSERT_EQ(
        Setforge({"--address", "https://cdn.example.org/game/", "--game", "game", launcher}).code,
        0);
    // Opens the archive anew on each call because the tool rewrites the file in between. An empty
    // result covers a file whose archive cannot be opened as well as a missing entry.
    const auto entry = [&](std::int32_t id) -> std::optional<QByteArray> {
        const auto archive = platform::ResourceArchive::Open(launcher);
        const auto* found = archive ? archive->Find(platform::ResourceType::RawData, id) : nullptr;
        return found ? archive->Load(*found) : std::nullopt;
    };
    // The resources are reset on both sides of the query: the file changes between calls, and
    // anything kept from an earlier reading would answer for the old bytes.
    const auto launcherReads = [&] {
        platform::SetExecutablePathForTesting(launcher);
        platform::ResetModuleResources();
        const bool staticHost = update::LauncherServesStatically();
        platform::ResetModuleResources();
        return staticHost;
    };
    // Taken before the first switch, as the baseline for the byte comparison below.
    const auto record = entry(platform::kSettingsResourceId);
    ASSERT_TRUE(record);
    EXPECT_FALSE(launcherReads());
    EXPECT_TRUE(Setforge({"--show", launcher}).out.contains("Static host: no"));

    // Neither address nor game is needed here, because the launcher already holds both from the
    // first call.
    ASSERT_EQ(Setforge({"--static-host", launcher}).code, 0);
    EXPECT_TRUE(launcherReads());
    EXPECT_EQ(entry(platform::kSettingsResourceId), record); // its bytes and layout kept
    EXPECT_TRUE(Setforge({"--show", launcher}).out.contains("Static host: yes"));
    // Other settings change without touching it.
    ASSERT_EQ(Setforge({"--shortcut", "Game", launcher}).code, 0);
    EXPECT_TRUE(launcherReads());

    // The two options contradict each other, which is a usage error (2) and not a bad value (1).
    EXPECT_EQ(Setforge({"--static-host", "--no-static-host", launcher}).code, 2);
    ASSERT_EQ(Setforge({"--no-static-host", launcher}).code, 0);
    // Switching off removes the entry; no "off" value is stored, so this launcher ends up like one
    // that never had the option.
    EXPECT_FALSE(entry(platform::kServingResourceId));
    EXPECT_FALSE(launcherReads());

    // A mode this launcher does not know (a later Setforge's) leaves it on batches.
    platform::ResourceArchiveWriter writer;
    QString error;
    // Loads the launcher's present entries first, so that the Set below changes one of them and
    // the rewritten archive still holds the settings that --show reads at the end.
    ASSERT_TRUE(writer.LoadExisting(launcher, &error)) << error.toStdString();
    writer.Set(platform::ResourceType::RawData, platform::kServingResourceId, "mirrors");
    ASSERT_TRUE(writer.WriteTo(launcher, launcher, &error)) << error.toStdString();
    EXPECT_FALSE(launcherReads());
    EXPECT_TRUE(Setforge({"--show", launcher}).out.contains("Static host: unknown entry"));
}

// With --output the tool only reads the launcher it is given and puts the result in the named
// file. The two --show calls tell them apart: 1 for the source, still without settings, and 0 for
// the copy.
TEST_F(SetforgeTest, OutputOptionLeavesTheSourceUntouched) {
    const QByteArray before = ReadAll(launcher);
    const QString copy = dir.filePath("configured");
    ASSERT_EQ(Setforge({"--address", "http://h/", "--game", "g", "--output", copy, launcher}).code,
              0);
    EXPECT_EQ(ReadAll(launcher), before);
    EXPECT_EQ(Setforge({"--show", launcher}).code, 1); // the build itself has no settings
    EXPECT_EQ(Setforge({"--show", copy}).code, 0);
}

// One launcher serves all the rows, since none of them may change it. A row that slipped through
// would also show in the byte comparison after the loop.
TEST_F(SetforgeTest, RefusesBadInputAndLeavesTheFileAlone) {
    const QString text = dir.filePath("notes.txt");
    testing_support::WriteAll(text, "not a program");
    struct Case {
        const char* name;
        QStringList args;
        // A fragment to be found anywhere in the error output, so the wording around it may
        // change.
        const char* message;
    };
    // The two "missing" rows depend on a launcher that was never configured: in one that holds
    // settings, the stored address or game would fill the gap and the call would succeed.
    const Case cases[] = {
        {"address without slash",
         {"--address", "http://h/game", "--game", "g", launcher},
         "must end with \"/\""},
        {"missing address", {"--game", "g", launcher}, "address is missing"},
        {"not http", {"--address", "ftp://h/", "--game", "g", launcher}, "http://"},
        {"missing game", {"--address", "http://h/", launcher}, "game executable is missing"},
        {"absolute game",
         {"--address", "http://h/", "--game", "/usr/bin/game", launcher},
         "relative"},
        {"escaping game", {"--address", "http://h/", "--game", "../game", launcher}, "\"..\""},
        {"not a launcher", {"--address", "http://h/", "--game", "g", text}, "not a launcher"},
        {"no such file",
         {"--address", "http://h/", "--game", "g", dir.filePath("none")},
         "none: no such file"},
        {"two files", {"--address", "http://h/", "--game", "g", launcher, text}, "exactly one"},
    };
    const QByteArray launcherBefore = ReadAll(launcher);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::ToolRun run = Setforge(c.args);
        EXPECT_NE(run.code, 0);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
    EXPECT_EQ(ReadAll(launcher), launcherBefore);
    EXPECT_EQ(ReadAll(text), "not a program");
    // A mistyped path must not bring a new file into being.
    EXPECT_FALSE(QFile::exists(dir.filePath("none")));
}

TEST_F(SetforgeTest, WarnsWhenPlainHttpFromAnotherMachineMeetsNoKey) {
    const struct {
        const char* address;
        bool warns;
    } cases[] = {
        {"http://updates.example.org/", true}, {"HTTP://10.0.0.5:8080/game/", true},
        {"http://127.evil.example/", true},    {"https://updates.example.org/", false},
        {"http://127.0.0.1:8000/", false},     {"http://localhost/", false},
        {"http://[::1]:8000/", false},
    };
    // Each call replaces the address left by the one before, so the warning must follow the
    // address of this call alone. It is only a warning: the exit code stays 0.
    for (const auto& c : cases) {
        const auto run = Setforge({"--address", c.address, "--game", "g", launcher});
        ASSERT_EQ(run.code, 0) << c.address << run.err.toStdString();
        EXPECT_EQ(run.err.contains("plain HTTP and the launcher holds no public key"), c.warns)
            << c.address << ": " << run.err.toStdString();
    }
}

// The steps build on one another: each starts from the launcher the previous one left. The
// expected text therefore repeats all four lines, which catches a step that changes a field it was
// not given.
TEST_F(SetforgeTest, ChangesOnlyTheFieldsGivenAndSaysNothingUnlessAsked) {
    const auto first = Setforge(
        {"--address", "https://h/", "--game", "bin/game", "--shortcut", "My Game", launcher});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    struct Step {
        QStringList args;
        const char* expected; // the --show listing's lines that must hold afterwards
    };
    // Name and switch are separate. --no-shortcut turns the shortcut off but keeps "My Game";
    // --shortcut Other then sets the new name and turns the shortcut on again.
    const Step steps[] = {
        {{"--address", "https://cdn.example.org/"},
         "Server address: https://cdn.example.org/\nGame executable: bin\\game\n"
         "Shortcut name: My Game\nDesktop shortcut: yes\n"},
        {{"--no-shortcut"},
         "Server address: https://cdn.example.org/\nGame executable: bin\\game\n"
         "Shortcut name: My Game\nDesktop shortcut: no\n"},
        {{"--shortcut", "Other"},
         "Server address: https://cdn.example.org/\nGame executable: bin\\game\n"
         "Shortcut name: Other\nDesktop shortcut: yes\n"},
        {{"--game", "game2", "--verbose"},
         "Server address: https://cdn.example.org/\nGame executable: game2\n"
         "Shortcut name: Other\nDesktop shortcut: yes\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args.join(' ').toStdString());
        const auto run = Setforge(step.args + QStringList{launcher});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        // Output is empty exactly when the step lacks --verbose, so both silence and speech are
        // checked.
        EXPECT_EQ(run.out.isEmpty(), !step.args.contains("--verbose")) << run.out.toStdString();
        const auto show = Setforge({"--show", launcher});
        // Compares only the beginning, since the listing goes on with other lines such as the
        // static host and the Windows runner.
        EXPECT_TRUE(show.out.startsWith(step.expected)) << show.out.toStdString();
    }
}

TEST_F(SetforgeTest, ConflictingOrEmptyRequestsAreUsageErrors) {
    const QByteArray before = ReadAll(launcher);
    // The last row is empty, so the tool gets the launcher's path alone: a call that asks for
    // nothing is refused too.
    const QStringList cases[] = {
        {"--address", "http://h/", "--game", "g", "--shortcut", "A", "--no-shortcut"},
        {"--show", "--address", "http://h/"},
        {"--show", "--output", dir.filePath("copy")},
        {},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto run = Setforge(args + QStringList{launcher});
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.startsWith("setforge: ")) << run.err.toStdString();
    }
    EXPECT_EQ(ReadAll(launcher), before);
    EXPECT_FALSE(QFile::exists(dir.filePath("copy")));
}

TEST_F(SetforgeTest, NamesOrTurnsOffTheRunnerOfWindowsGames) {
    ASSERT_EQ(Setforge({"--address", "http://h/", "--game", "system/game.exe", launcher}).code, 0);
    // Cuts one line out of the listing without its newline. If the line is missing the result is
    // an empty string, which matches no expected text and fails the comparison.
    const auto runnerLine = [&] {
        const QString out = Setforge({"--show", launcher}).out;
        const auto at = out.indexOf("Windows runner: ");
        return at < 0 ? QString() : out.mid(at, out.indexOf('\n', at) - at);
    };
    // Asks the launcher's own code in this process, so each step checks what is shown and what
    // would really be used.
    const auto launcherRunner = [&] {
        platform::SetExecutablePathForTesting(launcher);
        return shell::LauncherRunner();
    };
    EXPECT_EQ(runnerLine(), "Windows runner: wine (the default)");
    EXPECT_EQ(launcherRunner(), "wine");
    struct Step {
        QStringList args;
        QString shown;
        QString runner;
    };
    // Also one after another: the address change in the second row must keep umu-run. The last row
    // names wine explicitly and is shown without "(the default)", so a stored choice is told apart
    // from no choice, though the launcher uses wine in both cases.
    const Step steps[] = {
        {{"--runner", "umu-run"}, "Windows runner: umu-run", "umu-run"},
        {{"--address", "https://cdn.example.org/"}, "Windows runner: umu-run", "umu-run"},
        {{"--runner", "/opt/My Proton/run"},
         "Windows runner: /opt/My Proton/run",
         "/opt/My Proton/run"},
        {{"--no-runner"}, "Windows runner: none (Windows programs start directly)", ""},
        {{"--runner", "wine"}, "Windows runner: wine", "wine"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args.join(' ').toStdString());
        const auto run = Setforge(step.args + QStringList{launcher});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(runnerLine(), step.shown);
        EXPECT_EQ(launcherRunner(), step.runner);
    }
    EXPECT_TRUE(
        Setforge({"--show", launcher})
            .out.startsWith(
                "Server address: https://cdn.example.org/\nGame executable: system\\game.exe\n"));

    // Taken after the steps, so the refusals are measured against a fully configured launcher.
    const QByteArray before = ReadAll(launcher);
    struct Refusal {
        QStringList args;
        int code;
        const char* message;
    };
    // A runner is either a bare name, like umu-run, or an absolute path; runners/proton is
    // neither. Bad values give 1, contradictory options 2.
    const Refusal refusals[] = {
        {{"--runner", "runners/proton"}, 1, "absolute path"},
        {{"--runner", ""}, 1, "--no-runner"},
        {{"--runner", "umu-run", "--no-runner"}, 2, "no-runner"},
        {{"--show", "--no-runner"}, 2, "show"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const auto run = Setforge(r.args + QStringList{launcher});
        EXPECT_EQ(run.code, r.code);
        EXPECT_TRUE(run.err.contains(r.message)) << run.err.toStdString();
    }
    EXPECT_EQ(ReadAll(launcher), before);
}

} // namespace

namespace {

// A Windows program's headers (an MZ header pointing at "PE\0\0") followed by the launcher's
// resource archive, as a Windows launcher is laid out; and a signed one, whose certificate
// table (named by the PE security directory) follows the archive.
QByteArray WindowsProgramHead() {
    // Zeros everywhere else mean that the headers name no certificate table, so this program
    // counts as unsigned.
    QByteArray head(0x200, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    // The field at 0x3C is a 32-bit little-endian offset to the PE header. 0x80 fits in its lowest
    // byte, and the other three are already zero.
    head[0x3C] = char(0x80);
    // The length is given because the mark contains zero bytes; a plain C string would end after
    // "PE".
    head.replace(0x80, 4, QByteArray("PE\0\0", 4));
    return head;
}

} // namespace

TEST_F(SetforgeTest, ConfiguresAWindowsLauncherAsALinuxOne) {
    const QString windows = dir.filePath("launcher.exe");
    testing_support::WriteAll(windows, WindowsProgramHead());
    platform::ResourceArchiveWriter writer;
    // One entry is enough to give the file an archive behind its headers before the tool sees it.
    writer.Set(platform::ResourceType::RawData, platform::kRunnerResourceId, QByteArray());
    QString error;
    // The same path is source and destination: the headers already in the file are kept and the
    // archive goes after them.
    ASSERT_TRUE(writer.WriteTo(windows, windows, &error)) << error.toStdString();

    const auto set = Setforge({"--address", "https://updates.example.org/", "--game",
                               "system/game.exe", "--no-shortcut", windows});
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    // The headers name no certificate table, so there is no signature for the tool to mention.
    EXPECT_FALSE(set.err.contains("signature")) << set.err.toStdString();
    const auto show = Setforge({"--show", windows});
    ASSERT_EQ(show.code, 0) << show.err.toStdString();
    EXPECT_TRUE(show.out.contains("https://updates.example.org/")) << show.out.toStdString();
    EXPECT_TRUE(show.out.contains("system\\game.exe")) << show.out.toStdString();
    // The program's own bytes stay in front of the archive.
    EXPECT_TRUE(ReadAll(windows).startsWith(WindowsProgramHead()));
}
