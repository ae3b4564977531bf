/*
 * Checks how pressing Play starts a Windows game on Linux through a runner such as Wine, and when
 * the program is started directly instead. The fixture builds a fake game and shell scripts that
 * stand in for runners, so the tests judge a start by what those scripts wrote, by the run log and
 * by the message boxes in the sink. A test stores a runner, opens the window, presses Play, then
 * waits for the game start's finished signal before it reads the results. The order matters: the
 * runner must be stored before the window opens, and the signal must be connected before the event
 * loop turns again.
 */
#include "LauncherFixture.h"

#include "platform/Processes.h"
#include "platform/RunLog.h"
#include "shell/game/WindowsGameStart.h"
#include "shell/game/WinePrefix.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <csignal>
#include <functional>

#include <unistd.h>

using namespace shell;
using platform::MessageIcon;
using platform::MessageRecord;
namespace {

// A file's bytes; empty while it does not exist.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kPreparing = "Preparing Wine for the game's first start, please wait...";

// A Windows game (MZ header pointing at a PE signature) and scripts standing in for runners,
// with the run log and PATH of the test's own.
class WindowsGameTest : public LauncherFixture {
protected:
    // Read while the fixture is constructed, so it holds the real PATH before SetUp, or a test
    // that narrows it further, changes the variable.
    QByteArray savedPath = qgetenv("PATH");
    QString bin = dir.filePath("bin");
    QString game;

    // The base fixture comes first. The environment is changed before the run log is installed and
    // before a window exists, so both see the test's own directories.
    void SetUp() override {
        LauncherFixture::SetUp();
        QDir(dir.path()).mkpath("bin");
        QDir(dir.path()).mkpath("system");
        qputenv("XDG_STATE_HOME", dir.filePath("home/.local/state").toUtf8());
        qputenv("PATH", (bin + ":/usr/bin:/bin").toUtf8());
        platform::InstallRunLog(false);
        // The smallest file that passes for a Windows program: the four bytes at 0x3C give the
        // offset of the PE signature, little-endian. Only the lowest is set, to 0x40, so the
        // signature is looked for at 64, well inside the 256 bytes.
        QByteArray pe(0x100, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = 0x40;
        // The length is given because the signature contains zero bytes; without it the array
        // would end after "PE".
        pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
        game = dir.filePath("system/game.exe");
        testing_support::WriteAll(game, pe);
    }

    void TearDown() override {
        // Ends the verbose logging that a test may have turned on, so it does not carry over to
        // the next one.
        platform::InstallRunLog(false);
        qputenv("PATH", savedPath);
        qunsetenv("XDG_STATE_HOME");
        LauncherFixture::TearDown();
    }

    // Configures the launcher for system\game.exe with `runner` stored (none: the default).
    void configureRunner(const std::optional<QByteArray>& runner,
                         const QString& game = "system\\game.exe") {
        // The parameter hides the member of the same name: the launcher is configured with the
        // relative path in Windows spelling, while the member holds the absolute path that the
        // runner is expected to receive.
        Configure("Moravel", game);
        // No value and an empty value differ. With std::nullopt nothing is stored and wine is the
        // default; an empty array is stored and turns the runner off.
        if (runner)
            SetResource(platform::ResourceType::RawData, 64834, *runner);
    }

    // Writes an executable shell script, replacing one already at that path, and returns the path
    // so that it can be stored as the runner. Without the owner's execute bit the launcher would
    // report the runner as not executable.
    QString script(const QString& path, const QByteArray& body) {
        testing_support::WriteAll(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A runner that notes each call (its arguments, directory and Wine variables) in `record`.
    QString recordingRunner(const QString& path, const QString& record) {
        // printf repeats its format for each argument, so two arguments would give two "arg:"
        // lines. The block is appended, so a second call would show up as a second block in the
        // record.
        return script(path, "{ printf 'arg:%s\\n' \"$@\"; echo \"cwd:$(pwd)\"; "
                            "echo \"prefix:$WINEPREFIX\"; echo \"debug:$WINEDEBUG\"; } >> '" +
                                record.toUtf8() + "'\n");
    }

    // Turns the event loop in short slices, since the launcher's timers and process signals arrive
    // only through it. The condition is asked once more at the end, so one that became true in the
    // last slice still counts; it may be called many times and must not change anything.
    static bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

    // The window after its update run has ended (against no server: Play gets enabled).
    void openWindow() {
        CreateMainForms();
        ASSERT_TRUE(WaitFor([] { return MainFormFG->StartBtn->Enabled(); }));
        // Drops the box about the unreachable server, so that later checks of the sink see only
        // what Play caused.
        sink.clear();
    }

    // Lets one test open several windows in turn. References and pointers into the old window are
    // dead afterwards; the cleared globals are filled again by openWindow.
    void closeWindow() {
        delete MainFormFG;
        delete MainForm;
        MainForm = MainFormFG = nullptr;
    }

    // Sends a press and a release to the middle of the button. sendEvent delivers them before it
    // returns, so whatever Play does at once can be checked on the next line.
    static void ClickPlay() {
        skin::TImgBtn* play = MainFormFG->StartBtn;
        const QPointF at(play->width() / 2.0, play->height() / 2.0);
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // Qt's held buttons exclude the one just let go: the press reports the left button as
            // held, the release reports none.
            QMouseEvent event(type, at, play->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(play, &event);
        }
    }

    // Goes to the window, not to the button, so it tests the keyboard's way to Play.
    static void PressEnter() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(MainForm, &press);
    }

    // Whether the game start has finished watching the runner.
    static std::function<bool()> Finished() {
        // Call this after Play and before the event loop turns again: earlier there is no
        // gameStart to connect to, later the signal may already have been missed. With no
        // gameStart the answer stays false and WaitFor runs into its time limit. The flag is
        // shared because both lambdas outlive this function.
        auto done = std::make_shared<bool>(false);
        if (MainFormFG->gameStart)
            QObject::connect(MainFormFG->gameStart, &WindowsGameStart::finished,
                             [done] { *done = true; });
        return [done] { return *done; };
    }

    QString runLog() const { return ReadAll(platform::RunLogPath()); }
};

TEST_F(WindowsGameTest, ANamedRunnerGetsTheGameInTheLauncherDirectoryWithItsOwnPrefix) {
    const QString record = dir.filePath("record");
    const QString runner = recordingRunner(dir.filePath("run-game"), record);
    configureRunner(runner.toUtf8());
    openWindow();
    ClickPlay();
    // The window goes at once; the launcher stays a moment to watch the runner.
    EXPECT_FALSE(MainForm->isVisible());
    ASSERT_NE(MainFormFG->gameStart, nullptr);
    // Connected while the signal cannot have been handled yet, as no events have run since the
    // click.
    const auto finished = Finished();
    ASSERT_TRUE(WaitFor(finished));

    const QString prefix = WinePrefixFor(platform::LauncherDirectory());
    EXPECT_TRUE(prefix.startsWith(dir.filePath("home/.local/share/moravel-launcher/prefixes/")));
    EXPECT_TRUE(QFileInfo(prefix).dir().exists());
    // One call: no prefix preparation for a runner that is not Wine.
    EXPECT_EQ(QString::fromUtf8(ReadAll(record)),
              "arg:" + game + "\ncwd:" + dir.path() + "\nprefix:" + prefix + "\ndebug:-all\n");
    EXPECT_TRUE(runLog().contains("starts through " + runner));
    EXPECT_TRUE(sink.messages().empty());
    // The desktop entry still starts the launcher.
    const QString entry = QString::fromUtf8(
        ReadAll(dir.filePath("home/.local/share/applications/moravel-launcher.desktop")));
    EXPECT_TRUE(entry.contains("Exec=\"" + launcher + "\"\n")) << entry.toStdString();
}

TEST_F(WindowsGameTest, FirstStartThroughWinePreparesThePrefixOnceWhilePlayWaits) {
    // A stand-in for wine on PATH: its prefix preparation waits until the test lets it end.
    const QString calls = dir.filePath("calls");
    const QString release = dir.filePath("release");
    // Each call is noted as one line of arguments. The wineboot branch also leaves the
    // .update-timestamp file that Wine keeps in a finished prefix, which is what the second start
    // further down builds on.
    script(bin + "/wine", "echo \"$*\" >> '" + calls.toUtf8() +
                              "'\n"
                              "if [ \"$1\" = wineboot ]; then\n"
                              "  while [ ! -e '" +
                              release.toUtf8() +
                              "' ]; do sleep 0.05; done\n"
                              "  mkdir -p \"$WINEPREFIX\" && date +%s > "
                              "\"$WINEPREFIX/.update-timestamp\"\n"
                              "fi\n");
    configureRunner(std::nullopt);
    openWindow();
    TMainForm& fg = *MainFormFG;
    PressEnter();
    ASSERT_TRUE(WaitFor([&] { return ReadAll(calls) == "wineboot --init\n"; }));
    EXPECT_EQ(fg.lblStatus->text(), kPreparing);
    EXPECT_EQ(Tag(fg.lblStatus), 0);
    EXPECT_FALSE(fg.StartBtn->Enabled());
    EXPECT_FALSE(fg.FullCheckBtn->Enabled());
    EXPECT_TRUE(MainForm->isVisible());

    // Play again, by key and by a direct press, changes nothing meanwhile.
    PressEnter();
    // Calls the handler itself, so the disabled button does not stand in the way. That neither
    // attempt did anything shows later in the list of calls, which has one wineboot line and one
    // game line.
    fg.StartBtnClick();
    // The status line follows a language switch.
    fg.secondlangBtnClick();
    EXPECT_EQ(fg.lblStatus->text(), "Preparando o Wine para o primeiro início do jogo, aguarde...");
    // Both texts fit the status line.
    const auto fits = [&] {
        return fg.lblStatus->fontMetrics().horizontalAdvance(fg.lblStatus->text()) <=
               fg.lblStatus->width();
    };
    EXPECT_TRUE(fits());
    fg.engBtnClick();
    EXPECT_EQ(fg.lblStatus->text(), kPreparing);
    EXPECT_TRUE(fits());

    // The connection is made before the gate opens; the other way round, a quick end could slip
    // past it.
    const auto finished = Finished();
    testing_support::WriteAll(release, "");
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(ReadAll(calls), "wineboot --init\n" + game.toUtf8() + "\n");
    EXPECT_FALSE(MainForm->isVisible());
    const QString log = runLog();
    EXPECT_TRUE(log.contains("creating the Wine prefix")) << log.toStdString();
    EXPECT_TRUE(log.contains("the Wine prefix is ready")) << log.toStdString();
    EXPECT_TRUE(sink.messages().empty());

    // The next start finds the prefix ready and starts the game straight away.
    closeWindow();
    // fg referred to the deleted window, so the rest of the test goes through the globals. The
    // launcher directory is unchanged, and with it the prefix.
    openWindow();
    ClickPlay();
    ASSERT_TRUE(WaitFor(Finished()));
    EXPECT_EQ(ReadAll(calls), "wineboot --init\n" + game.toUtf8() + "\n" + game.toUtf8() + "\n");
}

TEST_F(WindowsGameTest, AMissingRunnerIsExplainedAndPlayStaysAvailable) {
    // Nothing exists at this path during the loop. The last part of the test creates the runner
    // there.
    const QString later = dir.filePath("later/run");
    struct Case {
        const char* name;
        std::optional<QByteArray> runner;
        QString box;
        QString log;
    };
    const Case cases[] = {
        {"wine, the default", std::nullopt,
         "This game is a Windows program: on Linux it needs Wine, which was not found.\n\n"
         "Install the package \"wine\" with your system's package manager (for example: sudo apt "
         "install wine), then press Play again.",
         "its runner wine is not on PATH (" + bin + ")"},
        {"a runner named by the operator", QByteArray("umu-run"),
         "This game needs the program \"umu-run\" to start, which was not found.\n\n"
         "Install it, then press Play again.",
         "its runner umu-run is not on PATH"},
        {"an absolute runner", later.toUtf8(),
         "This game needs the program \"" + later +
             "\" to start, which was not found.\n\nInstall it, then press Play again.",
         "its runner " + later + " is not an executable file"},
    };
    // The machine's own wine must not be found.
    qputenv("PATH", bin.toUtf8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configureRunner(c.runner);
        openWindow();
        ClickPlay();
        // Compared as a whole list, so a second box would fail the case as well. The refusal comes
        // during the click, with no need to wait.
        EXPECT_EQ(sink.messages(), (std::vector<MessageRecord>{
                                       {c.box, "Cannot start the game", MessageIcon::Error}}));
        EXPECT_TRUE(runLog().contains("cannot start the Windows program " + game + " - " + c.log))
            << runLog().toStdString();
        EXPECT_TRUE(MainForm->isVisible());
        EXPECT_TRUE(MainFormFG->StartBtn->Enabled());
        EXPECT_EQ(MainFormFG->gameStart, nullptr);
        closeWindow();
    }

    // In Portuguese when the window speaks it; and once the runner is there, Play starts it.
    openWindow();
    // The runner stored by the last case, the absolute path, still applies here because nothing
    // was configured after the loop.
    MainFormFG->secondlangBtnClick();
    sink.clear();
    ClickPlay();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].caption, "Não foi possível iniciar o jogo");
    EXPECT_TRUE(sink.messages()[0].text.startsWith("Este jogo precisa do programa \"" + later));
    QDir().mkpath(QFileInfo(later).path());
    // PATH still holds only bin, which suffices: the script names /bin/sh in full and uses the
    // shell's built-in commands. The window stays open, so the second press shows that the runner
    // is looked up anew.
    recordingRunner(later, dir.filePath("record"));
    ClickPlay();
    ASSERT_TRUE(WaitFor(Finished()));
    EXPECT_TRUE(ReadAll(dir.filePath("record")).startsWith("arg:" + game.toUtf8() + "\n"));
    EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(WindowsGameTest, WhatTheRunnerSaysReachesTheRunLogWhenItFailsOrWithVerbose) {
    struct Case {
        const char* name;
        QByteArray body;
        bool verbose;
        std::vector<QString> logged;
        std::vector<QString> notLogged;
    };
    // The 38 bytes in the first case are the 37 characters of the message and its line break. In
    // the last case, sleep 8 has to outlast the launcher's watch, so that no ending is logged.
    const Case cases[] = {
        {"fails at once",
         "echo 'wine: Bad EXE format for Z:\\game.exe.' >&2\nexit 3\n",
         false,
         // One log line: the output's line breaks are escaped, so it cannot forge lines.
         {"the runner ended with exit code 3 (its first 38 bytes are in " +
          shell::WindowsGameStart::RunnerOutputPath() +
          "); its output: \\nwine: Bad EXE format for Z:\\game.exe."},
         {}},
        {"killed at once", "kill -9 $$\n", false, {"the runner ended with killed by signal 9"}, {}},
        {"game output without --verbose",
         "echo 'game says hello'\n",
         false,
         {"the game ended at once, with exit code 0"},
         {"game says hello"}},
        {"game output with --verbose",
         "echo 'game says hello'\n",
         true,
         {"game says hello\n", "the game ended at once, with exit code 0"},
         {}},
        {"fails at once with --verbose",
         "echo 'no display' >&2\nexit 1\n",
         true,
         {"no display\n", "the runner ended with exit code 1 (its output is above)"},
         {}},
        {"still running when the watch ends",
         "echo 'still here'\nsleep 8\n",
         false,
         {"starts through"},
         {"still here", "the runner ended", "the game ended"}},
    };
    const QString runner = dir.filePath("runner");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log kept from an earlier case would spoil the checks: the last case forbids "the
        // runner ended", which the case before it logs.
        QFile::remove(platform::RunLogPath());
        script(runner, c.body);
        configureRunner(runner.toUtf8());
        platform::InstallRunLog(c.verbose);
        openWindow();
        ClickPlay();
        ASSERT_TRUE(WaitFor(Finished()));
        const QString log = runLog();
        for (const QString& text : c.logged)
            EXPECT_TRUE(log.contains(text)) << text.toStdString() << " not in\n"
                                            << log.toStdString();
        for (const QString& text : c.notLogged)
            EXPECT_FALSE(log.contains(text)) << text.toStdString() << " in\n" << log.toStdString();
        // The window stays hidden even when the runner failed at once; that failure is reported in
        // the log.
        EXPECT_FALSE(MainForm->isVisible());
        closeWindow();
    }
}

// The runner's output is read by the launcher while it watches the start, kept in a file of
// its own only when the runner fails at once, and afterwards dropped by a small process of its
// own: a game that keeps talking after the launcher has ended fills no file and no memory, and
// never meets a closed pipe.
TEST_F(WindowsGameTest, TheRunnersOutputIsKeptOnlyWhenItFailsAtOnce) {
    const QString runner = dir.filePath("runner");
    const QString kept = shell::WindowsGameStart::RunnerOutputPath();
    script(runner, "echo early\necho 'no such program' >&2\nexit 4\n");
    configureRunner(runner.toUtf8());
    openWindow();
    ClickPlay();
    ASSERT_TRUE(WaitFor(Finished()));
    // Standard output and error end up in one file, in the order they were written.
    EXPECT_EQ(ReadAll(kept), "early\nno such program\n");
    closeWindow();

    // Removed so that the check at the end can tell whether the talkative runner caused a new one.
    QFile::remove(kept);
    const QString count = dir.filePath("count");
    const QString pidFile = dir.filePath("pid");
    // The count is written to a second file and renamed over the first, so a reader finds a whole
    // number and not a file just emptied. The process ID is kept to inspect the runner and to end
    // it, as the loop has no end of its own.
    script(runner, "echo $$ > '" + pidFile.toUtf8() +
                       "'\ni=0\nwhile :; do\n  echo chatty\n"
                       "  i=$((i + 1))\n  echo $i > '" +
                       count.toUtf8() + ".new'\n  mv '" + count.toUtf8() + ".new' '" +
                       count.toUtf8() + "'\n  sleep 0.01\ndone\n");
    openWindow();
    ClickPlay();
    ASSERT_TRUE(WaitFor(Finished()));
    closeWindow();
    const QByteArray pid = ReadAll(pidFile).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // Its output is a pipe that something reads on, not a file.
    char target[256] = {};
    // readlink adds no terminating zero. Leaving out the last byte of the zeroed buffer keeps the
    // text terminated whatever its length.
    const ssize_t n = ::readlink(("/proc/" + pid + "/fd/1").constData(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(QByteArray(target).startsWith("pipe:")) << target;
    // It goes on talking after the launcher let go.
    const int atFinish = ReadAll(count).trimmed().toInt();
    // Writing to a pipe without a reader would normally end the script with SIGPIPE, so a count
    // that grows by more than 20 shows that something still reads.
    EXPECT_TRUE(WaitFor([&] { return ReadAll(count).trimmed().toInt() > atFinish + 20; }));
    EXPECT_FALSE(QFile::exists(kept));
    ::kill(pid.toInt(), SIGTERM);
}

TEST_F(WindowsGameTest, WithoutARunnerOrForANativeGameTheProgramStartsDirectly) {
    const QString native = dir.filePath("system/game");
    // No MZ header, so this does not count as a Windows program. It needs no execute bit, because
    // the replaced starter below runs nothing.
    testing_support::WriteAll(native, "#!/bin/sh\n");
    const QString runner = recordingRunner(dir.filePath("run-game"), dir.filePath("record"));
    struct Case {
        const char* name;
        std::optional<QByteArray> runner;
        QString configured;
        QString started;
    };
    const Case cases[] = {
        {"runner turned off", QByteArray(), "system\\game.exe", game},
        {"native game with a runner", runner.toUtf8(), "system\\game", native},
        {"native game with the default runner", std::nullopt, "system\\game", native},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configureRunner(c.runner, c.configured);
        openWindow();
        std::vector<QString> started;
        // Notes the program in place of starting it, and returns true to report success. The
        // lambda refers to the local list, so it is taken out again right after the click, before
        // the list goes away.
        platform::SetDetachedStarter(
            [&](const QString& program, const QStringList& arguments, const QString& directory) {
                EXPECT_TRUE(arguments.isEmpty());
                EXPECT_EQ(directory, platform::LauncherDirectory());
                started.push_back(program);
                return true;
            });
        ClickPlay();
        platform::SetDetachedStarter({});
        EXPECT_EQ(started, std::vector<QString>{c.started});
        // A program started directly is not watched, so no game start object is left behind.
        EXPECT_EQ(MainFormFG->gameStart, nullptr);
        EXPECT_FALSE(MainForm->isVisible());
        closeWindow();
    }
    // One check after the loop covers the cases together: the recording runner would have created
    // this file had it been called even once.
    EXPECT_FALSE(QFile::exists(dir.filePath("record")));
}

} // namespace
