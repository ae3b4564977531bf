// The window's small actions: start the game, a full check, the link buttons.
#include "BuildConfig.h"
#include "platform/Links.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/StringTable.h"
#include "platform/WindowsProgram.h"
#include "shell/game/RunnerSetting.h"
#include "shell/game/StartLog.h"
#include "shell/game/WindowsGameStart.h"
#include "shell/settings/Settings.h"
#include "shell/window/MainForm.h"

#include <QCoreApplication>

namespace shell {

namespace {
void Open(const char* address) {
    if (*address)
        platform::OpenUrl(QUrl(QString::fromUtf8(address)));
}
} // namespace

void TMainForm::StartBtnClick() {
    // Play was pressed already and the game is on its way.
    if (gameStart)
        return;
    const QString directory = platform::LauncherDirectory();
    const QString game = directory + platform::ToPosixPath(settings.gameExecutable);
    // A game path naming the launcher itself (or a library it runs) starts nothing. The game
    // runs in the launcher's directory: games open their files relative to the game's root.
    if (!platform::IsLoadedModule(game)) {
        const QString runner = platform::IsWindowsProgram(game) ? LauncherRunner() : QString();
        if (!runner.isEmpty()) {
            StartThroughRunner(game, runner);
            return;
        }
        platform::StartDetached(game, directory);
    }
    if (MainForm)
        MainForm->close();
}

void TMainForm::StartThroughRunner(const QString& game, const QString& runner) {
    const QString runnerPath = FindRunner(runner);
    if (runnerPath.isEmpty()) {
        qCWarning(lcStart).noquote()
            << "cannot start the Windows program" << game << "- its runner" << runner
            << (runner.startsWith(QLatin1Char('/'))
                    ? QStringLiteral("is not an executable file")
                    : QStringLiteral("is not on PATH (%1)").arg(qEnvironmentVariable("PATH")));
        const QString text =
            runner == kDefaultRunner
                ? platform::LoadString(languageBase + kWineMissingText)
                : platform::LoadString(languageBase + kRunnerMissingText).arg(runner);
        platform::ShowMessage(text, platform::LoadString(languageBase + kCannotStartCaption),
                              platform::MessageIcon::Error);
        return;
    }
    gameStart = new WindowsGameStart(runnerPath, game, platform::LauncherDirectory(), this);
    connect(gameStart, &WindowsGameStart::preparingPrefix, this, [this] {
        // The status line names no status message meanwhile; the language switch redraws it.
        SetTag(lblStatus, 0);
        lblStatus->setText(platform::LoadString(languageBase + kPreparingWineText));
        StartBtn->SetEnabled(false);
        FullCheckBtn->SetEnabled(false);
    });
    connect(gameStart, &WindowsGameStart::gameStarted, this, [] {
        if (MainForm)
            MainForm->hide();
    });
    // A hidden window's close does not end the application by itself.
    connect(gameStart, &WindowsGameStart::finished, this, [] {
        if (MainForm)
            MainForm->close();
        QCoreApplication::quit();
    });
    gameStart->Begin();
}

void TMainForm::FullCheckBtnClick() {
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    StartUpdater(true);
}

void TMainForm::WebsiteBtnClick() {
    Open(LAUNCHER_WEBSITE_URL);
}

void TMainForm::ForumBtnClick() {
    if (*LAUNCHER_WEBSITE_URL)
        platform::OpenUrl(QUrl(QStringLiteral(LAUNCHER_WEBSITE_URL "forum/")));
}

void TMainForm::FbBtnClick() {
    Open(LAUNCHER_FACEBOOK_URL);
}

void TMainForm::LbBtnClick() {
    Open(LAUNCHER_DISCORD_URL);
}

void TMainForm::CpBtnClick() {
    Open(LAUNCHER_CP_URL);
}

} // namespace shell
