// The controls of the launcher's form: positions, sizes, tags and the pictures stored with
// the form (picture resources named "<control>.<picture>").
#include "platform/HiDpiPicture.h"
#include "platform/ModuleResources.h"
#include "platform/Png.h"
#include "shell/window/MainForm.h"
#include "shell/window/StartPictures.h"

namespace shell {

namespace {

const QColor kLabelColour(212, 212, 212);

// Takes the picture decoded ahead if there is one, otherwise decodes the resource here. A missing
// resource gives a null image, which the callers pass on unchecked.
QImage FormPicture(const QString& name) {
    if (auto ahead = StartPicture(name))
        return *ahead;
    const auto data = platform::LoadModuleResource(platform::ResourceType::Picture, name);
    return data ? platform::DecodePng(*data) : QImage();
}

// The tag of 1 has two effects: a visible label with a nonzero tag becomes a drag area, and for
// lblStatus the tag is also the index of the message that ApplyLanguage shows.
QLabel* Label(TMainForm* form, const char* name, const QRect& bounds) {
    auto* label = new QLabel(form);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(bounds);
    QFont font(QStringLiteral("Trajan Pro")); // the design font; the language sets the face
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kLabelColour);
    label->setPalette(palette);
    // Qt would otherwise detect rich text by itself and render a text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    SetTag(label, 1);
    return label;
}

// Without storedPictures the button gets no pictures here and the caller must see to them:
// LanguageButton sets a flag, and ApplyLanguage fills StartBtn and FullCheckBtn from the pack.
skin::TImgBtn* Button(TMainForm* form, const char* name, const QRect& bounds,
                      bool storedPictures = true) {
    auto* button = new skin::TImgBtn(form);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(bounds);
    if (storedPictures) {
        // For "CloseBtn" the loop asks for "CloseBtn.Over", "CloseBtn.Down" and "CloseBtn.Up".
        const QString base = QLatin1String(name) + QLatin1Char('.');
        using State = skin::TImgBtn::State;
        // Each picture decoded once: it is drawn at 1x and is the 2x picture's reference.
        for (auto [state, suffix] :
             {std::pair{State::Hover, "Over"}, std::pair{State::Pressed, "Down"},
              std::pair{State::Normal, "Up"}}) {
            const QString name = base + QLatin1String(suffix);
            const QImage picture = FormPicture(name);
            if (state == State::Hover)
                button->SetOverPict(picture);
            else if (state == State::Pressed)
                button->SetDownPict(picture);
            else
                button->SetUpPict(picture);
            button->SetHiDpiPict(state, platform::LazyHiDpiPicture(name, picture));
        }
        button->SetEnabled(true); // shows the Up picture
    }
    return button;
}

// One flag picture, stored under the bare control name, serves all four states. The tag is the
// string and picture base of the language, which LanguageClick copies into languageBase.
skin::TImgBtn* LanguageButton(TMainForm* form, const char* name, const QRect& bounds, int tag) {
    auto* button = Button(form, name, bounds, false);
    const QImage flag = FormPicture(QLatin1String(name));
    button->SetOverPict(flag);
    button->SetDownPict(flag);
    button->SetUpPict(flag);
    button->SetDisPict(flag);
    SetTag(button, tag);
    // Starts disabled and hidden, so the language cannot be switched with it until other code
    // enables and shows it.
    button->SetEnabled(false);
    button->hide();
    return button;
}

skin::TALProgressBar* Bar(TMainForm* form, const char* name, const QRect& bounds) {
    auto* bar = new skin::TALProgressBar(form);
    bar->setObjectName(QLatin1String(name));
    bar->setGeometry(bounds);
    // A nonzero tag makes the bar a drag area, so the window can be dragged by it.
    SetTag(bar, 1);
    const QString base = QLatin1String(name) + QLatin1Char('.');
    bar->SetBackground(FormPicture(base + QStringLiteral("Background")));
    bar->SetBar(FormPicture(base + QStringLiteral("Bar")));
    bar->SetDecoration(FormPicture(base + QStringLiteral("Decoration")));
    bar->SetPeak(FormPicture(base + QStringLiteral("Peak")));
    bar->SetPeakX(-1);
    bar->SetMax(100);
    if (bar->size().isEmpty())
        bar->setGeometry(bounds); // a skin without pictures keeps the designed size
    return bar;
}

} // namespace

// Creates the controls as children of the form, lists them and connects the buttons. It has to run
// before FormCreate, whose foreground path uses the labels, buttons and background without null
// checks.
void TMainForm::BuildControls() {
    // Created first because Qt stacks later siblings above earlier ones; created last, it would
    // cover the other controls. It gets no tag, so Tag returns 0 and it stays out of the drag
    // mask, which it would otherwise fill completely.
    background = new SkinImage(this);
    background->setObjectName(QStringLiteral("background"));
    background->setGeometry(0, 0, 800, 600);
    file_progress = Bar(this, "file_progress", {166, 334, 495, 23});
    CloseBtn = Button(this, "CloseBtn", {722, 89, 38, 24});
    total_progress = Bar(this, "total_progress", {166, 359, 495, 23});
    MinBtn = Button(this, "MinBtn", {679, 89, 38, 24});
    WebsiteBtn = Button(this, "WebsiteBtn", {273, 216, 54, 64});
    ForumBtn = Button(this, "ForumBtn", {370, 216, 47, 64});
    FbBtn = Button(this, "FbBtn", {548, 216, 66, 64});
    CpBtn = Button(this, "CpBtn", {457, 8, 61, 64});
    // Connected like the other buttons, but a user cannot click it until something enables and
    // shows it.
    CpBtn->SetEnabled(false);
    CpBtn->hide();
    downloadStatus = Label(this, "downloadStatus", {461, 380, 200, 15});
    // The right edge is 461 + 200 = 661, the same as the bars' 166 + 495, so the text ends flush
    // with them.
    downloadStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StartBtn = Button(this, "StartBtn", {340, 406, 201, 40}, false);
    // 60 frames at 30 ms each take 1.8 seconds. The window's 25 ms frame limit stays below this
    // interval so that no frame is skipped; a shorter interval here would need a lower limit
    // there.
    StartBtn->SetFramesCount(60);
    StartBtn->SetInterval(30);
    StartBtn->SetEnabled(false);
    FullCheckBtn = Button(this, "FullCheckBtn", {682, 323, 63, 74}, false);
    FullCheckBtn->SetEnabled(false);
    lblStatus = Label(this, "lblStatus", {242, 322, 419, 15});
    // A placeholder: the label's tag is 1, so the first ApplyLanguage replaces it with entry 1 of
    // texts.
    lblStatus->setText(QStringLiteral("Loading..."));
    engBtn = LanguageButton(this, "engBtn", {772, 53, 19, 12}, 0);
    // Base 100 moves the strings to ids from 100 on and the button pictures to 150 through 155.
    secondlangBtn = LanguageButton(this, "secondlangBtn", {772, 35, 19, 12}, 100);
    speedStatus = Label(this, "speedStatus", {166, 380, 75, 15});
    LbBtn = Button(this, "LbBtn", {456, 216, 60, 64});
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The panel stays hidden and serves as a rectangle: in builds with news its geometry is handed
    // to the news view.
    Panel1->setGeometry(772, 8, 752, 21);
    Panel1->hide();
    // Same order as creation, so the list runs from the bottom control to the top one.
    // CreateForeground walks it to collect the drag areas, so a new control missing here could not
    // become one.
    controls = {background, file_progress, CloseBtn,      total_progress, MinBtn,   WebsiteBtn,
                ForumBtn,   FbBtn,         CpBtn,         downloadStatus, StartBtn, FullCheckBtn,
                lblStatus,  engBtn,        secondlangBtn, speedStatus,    LbBtn,    Panel1};

    connect(CloseBtn, &skin::TImgBtn::clicked, this, &TMainForm::CloseBtnClick);
    connect(MinBtn, &skin::TImgBtn::clicked, this, &TMainForm::MinBtnClick);
    connect(WebsiteBtn, &skin::TImgBtn::clicked, this, &TMainForm::WebsiteBtnClick);
    connect(ForumBtn, &skin::TImgBtn::clicked, this, &TMainForm::ForumBtnClick);
    connect(FbBtn, &skin::TImgBtn::clicked, this, &TMainForm::FbBtnClick);
    connect(LbBtn, &skin::TImgBtn::clicked, this, &TMainForm::LbBtnClick);
    connect(CpBtn, &skin::TImgBtn::clicked, this, &TMainForm::CpBtnClick);
    connect(StartBtn, &skin::TImgBtn::clicked, this, &TMainForm::StartBtnClick);
    connect(FullCheckBtn, &skin::TImgBtn::clicked, this, &TMainForm::FullCheckBtnClick);
    connect(engBtn, &skin::TImgBtn::clicked, this, &TMainForm::engBtnClick);
    connect(secondlangBtn, &skin::TImgBtn::clicked, this, &TMainForm::secondlangBtnClick);
}

} // namespace shell
