#include "shell/window/MainForm.h"

#include "BuildConfig.h"
#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/FrameLimiter.h"
#include "platform/HiDpiPicture.h"
#include "platform/ImageOps.h"
#include "platform/Paths.h"
#include "platform/WindowSystem.h"
#include "shell/desktop/DesktopIntegration.h"
#include "shell/desktop/LauncherIcon.h"
#include "shell/window/DragMask.h"
#include "shell/window/Fonts.h"
#include "shell/window/LauncherStart.h"
#include "shell/window/StartPictures.h"
#if LAUNCHER_NEWS
#include "shell/window/NewsView.h"
#endif
#include "shell/settings/Settings.h"
#include "shell/window/WindowStatusView.h"
#include "update/transport/ServingMode.h"
#include "update/trust/LauncherKey.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace shell {

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool dragHit = false;

namespace {
const char* const kTagProperty = "Tag";
const QString kShortcutComment = QStringLiteral("Play Moravel Gaming");
// The name the skin picture (pack image -1) has among the pictures, for its 2x version.
const QString kSkinPictureName = QStringLiteral("background");
// The least time between two frames of the window: 40 a second, above the 30 ms of the Play
// button's animation, so that every one of its frames is still shown.
constexpr std::chrono::milliseconds kFrameInterval{25};
} // namespace

int Tag(const QWidget* control) {
    return control->property(kTagProperty).toInt();
}

void SetTag(QWidget* control, int tag) {
    control->setProperty(kTagProperty, tag);
}

void SkinImage::SetPicture(const QImage& picture) {
    picture_ = picture;
    if (!picture.isNull())
        resize(picture.size());
    update();
}

void SkinImage::SetHiDpiPicture(const platform::LazyHiDpiPicture& picture) {
    hiDpi_ = picture;
    update();
}

void SkinImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawSkinPicture(painter, picture_, hiDpi_);
}

void DrawSkinPicture(QPainter& painter, const QImage& picture,
                     const platform::LazyHiDpiPicture& hiDpi) {
    if (painter.device()->devicePixelRatioF() > 1 && !hiDpi.get().isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), picture.size()), hiDpi.get());
        return;
    }
    painter.drawImage(0, 0, picture);
}

namespace {

Qt::WindowFlags FlagsFor(TMainForm::Role role) {
    if (role == TMainForm::Role::Shadow || platform::ControlsInOwnedWindow())
        return Qt::Window | Qt::FramelessWindowHint;
    return Qt::Widget;
}

} // namespace

TMainForm::TMainForm(Role role, QWidget* parent)
    : QWidget(role == Role::Shadow ? nullptr : parent, FlagsFor(role)), role_(role) {
    // Per-pixel alpha needs a translucent surface from the window's creation on.
    if (role == Role::Shadow)
        setAttribute(Qt::WA_TranslucentBackground);
    if (isWindow()) {
        // The window itself holds the focus until Tab moves it to a button; otherwise Qt
        // would focus the first button on activation, and Enter would press it. A click never
        // moves the focus: on Wayland Qt asks to activate the window at every focus change,
        // and after a press on the minimise button that request would bring it straight back.
        setFocusPolicy(Qt::NoFocus);
        new platform::FrameLimiter(this, kFrameInterval);
    }
    setWindowTitle(QStringLiteral("Moravel Gaming"));
    if (role == Role::Shadow)
        setWindowIcon(QIcon(QPixmap::fromImage(LauncherIcon())));
    resize(800, 600);
    // The shadow keeps no controls: it only draws the skin.
    if (role == Role::Foreground)
        BuildControls();
    try {
        FormCreate();
    } catch (const platform::ExitRequested&) {
        throw;
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowUnknownException();
    }
}

TMainForm::~TMainForm() {
#if LAUNCHER_NEWS
    delete newsView;
#endif
    updater.reset();
}

void TMainForm::FormCreate() {
    if (role_ == Role::Shadow)
        CreateShadow();
    else
        CreateForeground();
}

void TMainForm::CreateShadow() {
    LoadSettings();
    if (!settings.noShortcut && !settings.shortcutName.isEmpty() &&
        !InstallDesktopIntegration(DesktopPlaces::ForUser(), QString::fromLatin1(kDesktopId),
                                   platform::ExecutablePath(), settings.shortcutName,
                                   platform::LauncherDirectory(), kShortcutComment, LauncherIcon(),
                                   QString::fromLatin1(kApplicationName)))
        qWarning("launcher: the desktop entry or its icon could not be written");
    // Registered while the skin is still being decoded on another core.
    RegisterFonts();
    QImage& skin = skinPicture;
    if (auto ahead = StartPictureOfSkin()) {
        pack.SetContents(std::move(ahead->pack));
        skin = ahead->picture;
        shadowPicture = ahead->premultiplied;
    } else {
        pack.LoadFromResource(platform::ResourceKey(platform::kImagePackResourceId));
        pack.GetImage(-1, skin);
        // A translucent window painted from the premultiplied picture; it keeps no controls.
        shadowPicture = platform::PremultiplyRounded(skin);
    }
    // Fixed at the skin's size (minimum = maximum): tiling window managers float such a window
    // instead of stretching it into a tile the panel cannot fill.
    setFixedSize(skin.size());
    shadowPictureHiDpi =
        platform::LazyHiDpiPicture(kSkinPictureName, skin, [](const QImage& hiDpi) {
            return platform::PremultiplyRounded(hiDpi);
        });
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        delete *it;
    controls.clear();
    background = nullptr;
    file_progress = total_progress = nullptr;
    CloseBtn = MinBtn = WebsiteBtn = ForumBtn = FbBtn = CpBtn = StartBtn = FullCheckBtn = nullptr;
    engBtn = secondlangBtn = LbBtn = nullptr;
    downloadStatus = lblStatus = speedStatus = nullptr;
    Panel1 = nullptr;
}

void TMainForm::CreateForeground() {
    // Over the shadow, its pack and decoded skin serve: the start decodes the skin once.
    const auto* shadow = qobject_cast<const TMainForm*>(parentWidget());
    QImage skin;
    if (shadow && !shadow->skinPicture.isNull()) {
        pack = shadow->pack;
        skin = shadow->skinPicture;
    } else {
        pack.LoadFromResource(platform::ResourceKey(platform::kImagePackResourceId));
        pack.GetImage(-1, skin);
    }
    RegisterFonts();
    ApplyLanguage(QString());

    // Over the shadow, its premultiplied picture: the same pixels, drawn without a conversion
    // at every repaint (the bars' frames repaint the background beneath them).
    background->SetPicture(shadow && !shadow->shadowPicture.isNull() ? shadow->shadowPicture
                                                                     : skin);
    // The shadow window's 2x picture where there is one: drawn over the shadow, its premultiplied
    // pixels look the same, and a HiDPI screen decodes the picture once.
    if (shadow)
        background->SetHiDpiPicture(shadow->shadowPictureHiDpi);
    else
        background->SetHiDpiPicture(platform::LazyHiDpiPicture(kSkinPictureName, skin));
    setMask(BuildRegion());

    taskbarList = platform::TaskbarProgress::Create(QString::fromLatin1(kDesktopId) +
                                                    QStringLiteral(".desktop"));
    if (taskbarList)
        taskbarList->SetProgressState(platform::TaskbarProgress::State::NoProgress);

    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);

    std::vector<QRect> dragAreas;
    for (QWidget* control : controls)
        if (!control->isHidden() && Tag(control) != 0 && !qobject_cast<skin::TImgBtn*>(control))
            dragAreas.push_back(control->geometry());
    dragMask = BuildDragMask(size(), dragAreas);

    newsLoaded = false;
#if LAUNCHER_NEWS
    newsView = NewsView::Create(this, Panel1->geometry());
#endif
    StartUpdater(false);
}

void TMainForm::StartUpdater(bool fullCheck) {
    if (!statusView)
        statusView = std::make_unique<WindowStatusView>(*this);
    update::DownloadSettings run;
    run.serverAddress = settings.serverAddress;
    run.gameExecutable = settings.gameExecutable;
    run.fullCheck = fullCheck;
    run.view = statusView.get();
    run.texts = &texts;
    run.publicKey = update::LauncherPublicKey();
    run.staticHost = update::LauncherServesStatically();
    // The previous run has ended (its button was disabled until then); replacing it waits.
    updater.reset();
    updater = std::make_unique<update::TDownloaderThread>(run, &settings.lastTimestamp);
    updater->start();
}

void CreateMainForms() {
    MainForm = new TMainForm(TMainForm::Role::Shadow);
    MainFormFG = new TMainForm(TMainForm::Role::Foreground, MainForm);
    MainFormFG->setGeometry(MainForm->rect());
    MainForm->ApplyShape(platform::IsCompositing());
    if (const QScreen* screen = MainForm->screen())
        MainForm->move(screen->availableGeometry().center() - MainForm->rect().center());
    MainForm->setFocus();
    MainForm->show();
    if (MainFormFG->isWindow()) {
        // Its own window, owned by the shadow: placed over it, and the one that takes the keys.
        MainFormFG->move(MainForm->pos());
        MainFormFG->setFocus();
        MainFormFG->show();
    }
    // The window is built: pictures decoded ahead and not asked for are dropped.
    EndStartPictures();
}

} // namespace shell
