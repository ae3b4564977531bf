// Texts and languages: the string table's messages of the current language and the
// language-dependent button pictures.
#include "platform/StringTable.h"
#include "shell/game/WindowsGameStart.h"
#include "shell/window/Fonts.h"
#include "shell/window/MainForm.h"
#include "update/run/DownloaderThread.h"

namespace shell {

void TMainForm::ApplyLanguage(const QString& carried) {
    texts.clear();
    for (int id = languageBase;; ++id) {
        const QString text = platform::LoadString(id);
        if (text.isEmpty())
            break;
        texts.append(text);
    }
    // A running update reads its own copy: it is handed the new one, never this list.
    if (updater)
        updater->SetTexts(texts);
    const QString face = FaceName(texts.value(0));

    const int tag = Tag(lblStatus);
    if (tag != 0) {
        lblStatus->setText(tag < 0 ? texts.at(-tag) + carried : texts.at(tag));
        for (QLabel* label : {lblStatus, downloadStatus, speedStatus}) {
            QFont font = label->font();
            font.setFamily(face);
            label->setFont(font);
        }
    }

    if (gameStart && gameStart->preparing())
        lblStatus->setText(platform::LoadString(languageBase + kPreparingWineText));

    // Per button: disabled, normal (also pressed) and hover pictures at base + 50 (full
    // check) and base + 53 (Start).
    const std::pair<skin::TImgBtn*, int> buttons[] = {{FullCheckBtn, 50}, {StartBtn, 53}};
    for (const auto& [button, first] : buttons) {
        QImage picture;
        pack.GetImage(languageBase + first, picture);
        button->SetDisPict(picture);
        pack.GetImage(languageBase + first + 1, picture);
        button->SetUpPict(picture);
        button->SetDownPict(picture);
        pack.GetImage(languageBase + first + 2, picture);
        button->SetOverPict(picture);
        button->Refresh();
    }
}

void TMainForm::LanguageClick(skin::TImgBtn* button) {
    if (Tag(button) == languageBase)
        return;
    QString carried;
    const int tag = Tag(lblStatus);
    if (tag < 0)
        carried = lblStatus->text().mid(texts.value(-tag).size());
    languageBase = Tag(button);
    ApplyLanguage(carried);
}

void TMainForm::engBtnClick() {
    LanguageClick(engBtn);
}

void TMainForm::secondlangBtnClick() {
    LanguageClick(secondlangBtn);
}

} // namespace shell
