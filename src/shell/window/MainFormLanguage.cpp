// Texts and languages: the string table's messages of the current language and the
// language-dependent button pictures.
#include "platform/StringTable.h"
#include "shell/game/WindowsGameStart.h"
#include "shell/window/Fonts.h"
#include "shell/window/MainForm.h"
#include "shell/window/StartPictures.h"
#include "update/run/DownloaderThread.h"

namespace shell {

namespace {
// Per button: disabled, normal (also pressed) and hover pictures at base + 50 (full check) and
// base + 53 (Start).
constexpr int kFullCheckPictures = 50;
constexpr int kStartPictures = 53;
} // namespace

// Redraws everything that depends on languageBase, which the caller sets beforehand. The carried
// text is the part of the status line that follows its message and needs no translation.
void TMainForm::ApplyLanguage(const QString& carried) {
    texts.clear();
    // Messages have consecutive ids and the first empty one ends the list, so a language needs an
    // unused id before the next base. Entry 0 is the font entry.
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
        // Tag 3 shows entry 3, and tag -3 shows entry 3 followed by the carried text. The index
        // must exist in every language, since at() does not check it in release builds.
        lblStatus->setText(tag < 0 ? texts.at(-tag) + carried : texts.at(tag));
        for (QLabel* label : {lblStatus, downloadStatus, speedStatus}) {
            QFont font = label->font();
            font.setFamily(face);
            label->setFont(font);
        }
    }

    // The tag is 0 while the prefix is prepared, so the block above skipped this text.
    if (gameStart && gameStart->preparing())
        lblStatus->setText(platform::LoadString(languageBase + kPreparingWineText));

    const std::pair<skin::TImgBtn*, int> buttons[] = {{FullCheckBtn, kFullCheckPictures},
                                                      {StartBtn, kStartPictures}};
    for (const auto& [button, first] : buttons) {
        QImage picture;
        // Prefers a picture decoded ahead and falls back to the pack.
        const auto get = [&](int id) {
            if (auto ahead = StartPackPicture(id))
                picture = *ahead;
            else
                pack.GetImage(id, picture);
        };
        get(languageBase + first);
        button->SetDisPict(picture);
        get(languageBase + first + 1);
        button->SetUpPict(picture);
        button->SetDownPict(picture);
        get(languageBase + first + 2);
        button->SetOverPict(picture);
        button->Refresh();
    }
}

// Base 0 gives 50 to 55. These must stay the ids ApplyLanguage requests, or the pictures decoded
// ahead go unused.
std::vector<std::int32_t> LanguagePackPictures(int base) {
    std::vector<std::int32_t> ids;
    for (const int first : {kFullCheckPictures, kStartPictures})
        for (int state = 0; state < 3; ++state)
            ids.push_back(base + first + state);
    return ids;
}

void TMainForm::LanguageClick(skin::TImgBtn* button) {
    if (Tag(button) == languageBase)
        return;
    QString carried;
    const int tag = Tag(lblStatus);
    // Has to happen before texts is reloaded, because the old message's length marks the cut: with
    // a 9-character message, a 17-character line carries its last 8.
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
