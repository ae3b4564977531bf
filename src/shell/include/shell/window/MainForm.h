#pragma once

#include "platform/HiDpiPicture.h"
#include "platform/TaskbarProgress.h"
#include "shell/window/WindowDrag.h"
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/PngPack.h"
#include "update/run/DownloaderThread.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace shell {

class NewsView;
class SkinImage;
class WindowsGameStart;
class WindowStatusView;

// The launcher's form class. Two instances make the window: MainForm, the one frameless
// translucent top-level that paints the shadow picture, and MainFormFG, a child widget over
// all of it that carries the controls and is cut to their region. The window manager sees
// one window, which raises, minimises and closes as a whole. Where the platform asks for it
// (platform::ControlsInOwnedWindow), MainFormFG is instead a window of its own owned by
// MainForm and kept over it.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    enum class Role { Shadow, Foreground };

    // The shadow form is a top-level window; the foreground form is its child.
    TMainForm(Role role, QWidget* parent = nullptr);
    ~TMainForm() override;

    Role role() const { return role_; }

    // The controls, in the order of the form (their order in `controls`).
    SkinImage* background = nullptr;
    skin::TALProgressBar* file_progress = nullptr;
    skin::TImgBtn* CloseBtn = nullptr;
    skin::TALProgressBar* total_progress = nullptr;
    skin::TImgBtn* MinBtn = nullptr;
    skin::TImgBtn* WebsiteBtn = nullptr;
    skin::TImgBtn* ForumBtn = nullptr;
    skin::TImgBtn* FbBtn = nullptr;
    skin::TImgBtn* CpBtn = nullptr;
    QLabel* downloadStatus = nullptr;
    skin::TImgBtn* StartBtn = nullptr;
    skin::TImgBtn* FullCheckBtn = nullptr;
    QLabel* lblStatus = nullptr;
    skin::TImgBtn* engBtn = nullptr;
    skin::TImgBtn* secondlangBtn = nullptr;
    QLabel* speedStatus = nullptr;
    skin::TImgBtn* LbBtn = nullptr;
    QWidget* Panel1 = nullptr;
    std::vector<QWidget*> controls;

    std::unique_ptr<platform::TaskbarProgress> taskbarList;
    QStringList texts;
    int languageBase = 0;
    skin::TPngPack pack;
    QImage dragMask;
    NewsView* newsView = nullptr;
    // The current update run and the view it reports through.
    std::unique_ptr<update::TDownloaderThread> updater;
    std::unique_ptr<WindowStatusView> statusView;
    bool newsLoaded = false;
    // A Windows game being started through its runner (Play was pressed); null before.
    WindowsGameStart* gameStart = nullptr;

    // String-table ids, below the language base, of the texts about starting a Windows game;
    // they lie apart from the status messages, which end at the first absent id.
    static constexpr int kPreparingWineText = 40;
    static constexpr int kWineMissingText = 41;
    static constexpr int kRunnerMissingText = 42;
    static constexpr int kCannotStartCaption = 43;

    // The premultiplied skin picture the shadow window shows, and at twice its size when the
    // skin has that (loaded when first drawn).
    QImage shadowPicture;
    platform::LazyHiDpiPicture shadowPictureHiDpi;
    // The skin as decoded, kept by the shadow for the foreground: one decode for both.
    QImage skinPicture;

    // Texts and languages.
    void ApplyLanguage(const QString& carried);
    void engBtnClick();
    void secondlangBtnClick();

    // Window actions.
    void CloseBtnClick();
    void MinBtnClick();
    void StartBtnClick();
    void FullCheckBtnClick();
    void WebsiteBtnClick();
    void ForumBtnClick();
    void FbBtnClick();
    void LbBtnClick();
    void CpBtnClick();

    // The foreground's region (its mask).
    QRegion BuildRegion() const;
    // Cuts the top-level window: with a compositor to where it draws (its input region),
    // without one to the panel and the controls, so no black box shows around the panel and
    // its background still drags.
    void ApplyShape(bool composited);
    bool composited() const { return composited_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void FormCreate();
    void CreateShadow();
    void CreateForeground();
    void BuildControls();
    void LanguageClick(skin::TImgBtn* button);
    void StartThroughRunner(const QString& game, const QString& runner);

public:
    // Starts a new update run (a hashing one for a full check) in place of the last one.
    void StartUpdater(bool fullCheck);

private:
    Role role_;
    WindowDrag drag_;
    bool composited_ = true;
    // Follows a compositor that starts or stops while the launcher runs.
    QTimer compositorWatch_;
};

extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// Whether the last press on the foreground window fell on a drag area.
extern bool dragHit;

// Creates MainForm, then MainFormFG inside it, as the start-up does, and shows the window.
void CreateMainForms();
// The image pack's pictures a language starting at `base` shows on the Start and full-check
// buttons.
std::vector<std::int32_t> LanguagePackPictures(int base);

// A control that shows a picture at its own size (the window background).
class SkinImage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    // The picture at twice its size, drawn in its place where the device pixel ratio is above 1.
    void SetHiDpiPicture(const platform::LazyHiDpiPicture& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    platform::LazyHiDpiPicture hiDpi_;
};

// Draws `picture` at (0, 0), or `hiDpi` (the same at twice the size) in its place on a
// device whose pixel ratio is above 1.
void DrawSkinPicture(QPainter& painter, const QImage& picture,
                     const platform::LazyHiDpiPicture& hiDpi);

// The Tag of a control (0 when unset).
int Tag(const QWidget* control);
void SetTag(QWidget* control, int tag);

} // namespace shell
