// The window's small actions: start the game, a full check, the link buttons.
#include "BuildConfig.h"
#include "platform/Links.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "shell/MainForm.h"
#include "shell/Settings.h"

namespace shell {

namespace {
void Open(const char* address) {
    if (*address)
        platform::OpenUrl(QUrl(QString::fromUtf8(address)));
}
} // namespace

void TMainForm::StartBtnClick() {
    const QString game =
        platform::LauncherDirectory() + platform::ToPosixPath(settings.gameExecutable);
    // A game path naming the launcher itself (or a library it runs) starts nothing. The game
    // runs in the launcher's directory: games open their files relative to the game's root.
    if (!platform::IsLoadedModule(game))
        platform::StartDetached(game, platform::LauncherDirectory());
    if (MainForm)
        MainForm->close();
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
