#include "LauncherFixture.h"

#include "platform/ModuleResources.h"
#include "platform/Png.h"
#include "platform/Processes.h"
#include "platform/StringTable.h"
#include "shell/window/DragMask.h"
#include "shell/window/Fonts.h"
#include "shell/window/StartPictures.h"
#include "shell/window/WindowRegion.h"
#include "skin/PngPack.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstring>

#include "PhpServer.h"

using namespace shell;
using platform::MessageIcon;
using platform::MessageRecord;

namespace {

class MainFormTest : public LauncherFixture {};

TEST_F(MainFormTest, WithoutSettingsThreeMessagesThenExitCode1) {
    try {
        CreateMainForms();
        ADD_FAILURE() << "no exit";
    } catch (const platform::ExitRequested& e) {
        EXPECT_EQ(e.code, 1);
    }
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              (MessageRecord{"No settings. Please use Setforge.exe", "Error", MessageIcon::Error}));
    EXPECT_EQ(messages[1].text, "No resource!");
    EXPECT_EQ(messages[1].icon, MessageIcon::Error);
    EXPECT_EQ(messages[2],
              (MessageRecord{"Address is not ending with \"/\"! (Did you use Setforge?)", "Error",
                             MessageIcon::Error}));
    ASSERT_NE(MainForm, nullptr);
    EXPECT_TRUE(MainForm->shadowPicture.isNull()); // the shadow's set-up stopped
}

TEST_F(MainFormTest, StartUpBuildsBothWindowsFromTheSkin) {
    Configure();
    CreateMainForms();
    EXPECT_TRUE(WindowMessages().empty());
    EXPECT_EQ(settings.serverAddress, "http://127.0.0.1:1/");

    // The shadow: translucent, no controls, the premultiplied skin picture.
    EXPECT_TRUE(MainForm->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(MainForm->controls.empty());
    for (QWidget* child : MainForm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_EQ(child, MainFormFG);
    EXPECT_EQ(MainForm->size(), QSize(800, 600));
    // Fixed at the skin's size, so that tiling window managers float it.
    EXPECT_EQ(MainForm->minimumSize(), MainForm->size());
    EXPECT_EQ(MainForm->maximumSize(), MainForm->size());
    QImage skin;
    MainFormFG->pack.GetImage(-1, skin);
    skin = skin.convertToFormat(QImage::Format_ARGB32);
    for (const QPoint p : {QPoint(0, 0), QPoint(140, 70), QPoint(400, 300), QPoint(780, 470)}) {
        const QRgb s = skin.pixel(p);
        const QRgb m = MainForm->shadowPicture.pixel(p);
        const int a = qAlpha(s);
        EXPECT_EQ(qAlpha(m), a);
        EXPECT_EQ(qRed(m), (qRed(s) * a + 127) / 255) << p.x() << "," << p.y();
    }

    // The foreground: texts of the first language, buttons disabled, above the shadow.
    EXPECT_EQ(MainFormFG->texts.size(), 13);
    EXPECT_EQ(MainFormFG->texts[6], "Download complete, You may start the game");
    EXPECT_EQ(MainFormFG->lblStatus->text(), "Checking files, please wait...");
    EXPECT_EQ(MainFormFG->lblStatus->font().family(), "Linux Biolinum O");
    EXPECT_FALSE(MainFormFG->StartBtn->Enabled());
    EXPECT_FALSE(MainFormFG->FullCheckBtn->Enabled());
    EXPECT_EQ(MainFormFG->StartBtn->frames(skin::TImgBtn::Normal).size(), 60u);
    // One top-level window: the foreground is a child covering all of it.
    EXPECT_TRUE(MainForm->isWindow());
    EXPECT_FALSE(MainFormFG->isWindow());
    EXPECT_EQ(MainFormFG->parentWidget(), MainForm);
    EXPECT_EQ(MainFormFG->geometry(), MainForm->rect());
    EXPECT_TRUE(MainFormFG->isVisible());
    EXPECT_EQ(MainFormFG->newsView, nullptr); // this build has no news address
}

TEST_F(MainFormTest, PicturesDecodedAheadAreTheOnesTheWindowWouldDecode) {
    Configure();
    CreateMainForms();
    const QImage shadow = MainForm->shadowPicture;
    const QImage close = MainFormFG->CloseBtn->Picture();
    const QImage start = MainFormFG->StartBtn->Picture();
    const QImage bar = MainFormFG->file_progress->grab().toImage();
    TearDown();
    sink.clear();

    // Decoded on their own thread: the same pictures as the window's own decoding; no 2x ones.
    Configure();
    BeginStartPictures(LanguagePackPictures(0));
    const std::vector<QString> names =
        platform::ModuleResourceNames(platform::ResourceType::Picture);
    ASSERT_FALSE(names.empty());
    for (const QString& name : names) {
        const auto ahead = StartPicture(name);
        if (name.endsWith("@2x")) {
            EXPECT_FALSE(ahead) << name.toStdString();
            continue;
        }
        ASSERT_TRUE(ahead) << name.toStdString();
        EXPECT_EQ(*ahead, platform::DecodePng(
                              *platform::LoadModuleResource(platform::ResourceType::Picture, name)))
            << name.toStdString();
    }
    skin::TPngPack pack(platform::kImagePackResourceId);
    for (const std::int32_t id : LanguagePackPictures(0)) {
        QImage own;
        pack.GetImage(id, own);
        EXPECT_EQ(StartPackPicture(id), own) << id;
    }
    EXPECT_FALSE(StartPackPicture(100 + 53)); // the second language's: not asked for
    // The window takes them and is the same; what it did not take is dropped with the thread.
    CreateMainForms();
    EXPECT_TRUE(WindowMessages().empty());
    EXPECT_EQ(MainForm->shadowPicture, shadow);
    EXPECT_EQ(MainFormFG->CloseBtn->Picture(), close);
    EXPECT_EQ(MainFormFG->StartBtn->Picture(), start);
    EXPECT_EQ(MainFormFG->file_progress->grab().toImage(), bar);
    EXPECT_FALSE(StartPicture("CloseBtn.Up"));
    EXPECT_FALSE(StartPictureOfSkin());
}

TEST_F(MainFormTest, PicturesDecodedAheadGiveWayToChangedOrDamagedResources) {
    Configure();
    // Resources changed after the thread started (a test, or Setforge's seam): none is used.
    BeginStartPictures(LanguagePackPictures(0));
    SetResource(platform::ResourceType::Picture, "MinBtn.Up", QByteArray("not a picture"));
    EXPECT_FALSE(StartPictureOfSkin());
    EXPECT_FALSE(StartPicture("CloseBtn.Up"));
    EXPECT_FALSE(StartPackPicture(53));
    EndStartPictures();

    // A damaged pack or picture is left to the window, which reports it; the rest is served.
    SetResource(platform::ResourceType::RawData, platform::kImagePackResourceId,
                QByteArray("damaged pack"));
    BeginStartPictures(LanguagePackPictures(0));
    EXPECT_FALSE(StartPictureOfSkin());
    EXPECT_FALSE(StartPackPicture(53));
    EXPECT_FALSE(StartPicture("MinBtn.Up"));
    EXPECT_TRUE(StartPicture("CloseBtn.Up"));
    try {
        CreateMainForms();
        ADD_FAILURE() << "no exit";
    } catch (const platform::ExitRequested& e) {
        EXPECT_EQ(e.code, 1);
    }
    EndStartPictures();
}

TEST_F(MainFormTest, TheSkinsHiDpiPicturesAreTakenOnlyForTheirOwnPictures) {
    // The default skin carries 2x pictures of the window picture and the still buttons.
    Configure();
    CreateMainForms();
    // A 1x screen draws the window without decoding any 2x picture.
    MainForm->grab();
    EXPECT_FALSE(MainForm->shadowPictureHiDpi.loaded());
    EXPECT_EQ(MainForm->shadowPictureHiDpi.get().size(), QSize(1600, 1200));
    EXPECT_EQ(MainForm->shadowPictureHiDpi.get().format(), QImage::Format_ARGB32_Premultiplied);
    for (skin::TImgBtn* button : {MainFormFG->CloseBtn, MainFormFG->MinBtn, MainFormFG->FbBtn})
        EXPECT_EQ(button->HiDpiPicture().size(), button->size() * 2)
            << button->objectName().toStdString();
    EXPECT_TRUE(MainFormFG->StartBtn->HiDpiPicture().isNull()); // animated: 1x only
    TearDown();
    sink.clear(); // the first window's run reported its unreachable server

    // An operator replaced the close button's picture and kept the default 2x one: the close
    // button shows its own picture, scaled; the others keep theirs.
    QImage own(38, 24, QImage::Format_ARGB32);
    own.fill(QColor(200, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    own.save(&buffer, "PNG");
    SetResource(platform::ResourceType::Picture, "CloseBtn.Up", png);
    CreateMainForms();
    EXPECT_TRUE(WindowMessages().empty());
    EXPECT_EQ(MainFormFG->CloseBtn->Picture().convertToFormat(QImage::Format_ARGB32), own);
    EXPECT_TRUE(MainFormFG->CloseBtn->HiDpiPicture().isNull());
    EXPECT_FALSE(MainFormFG->MinBtn->HiDpiPicture().isNull());
}

TEST_F(MainFormTest, RegionFollowsTheControlsAndMatchesThePerPixelRule) {
    Configure();
    CreateMainForms();
    const QRegion region = MainFormFG->BuildRegion();
    std::vector<RegionControl> visible;
    for (QWidget* c : MainFormFG->controls)
        if (c != MainFormFG->background && !c->isHidden()) {
            auto* b = qobject_cast<skin::TImgBtn*>(c);
            visible.push_back({c->geometry(), b ? b->Picture() : QImage()});
        }
    EXPECT_EQ(region, BuildWindowRegionPerPixel(MainFormFG->Panel1->geometry(), visible));
    EXPECT_EQ(MainFormFG->mask(), region);
    // Panel1's visible part, the bars and a button are in; bare background is not.
    EXPECT_TRUE(region.contains(QPoint(772, 8)));
    EXPECT_TRUE(region.contains(QPoint(799, 28)));
    EXPECT_TRUE(region.contains(QPoint(300, 340)));
    EXPECT_TRUE(region.contains(QPoint(740, 100)));
    EXPECT_FALSE(region.contains(QPoint(50, 50)));
    EXPECT_FALSE(region.contains(QPoint(400, 150)));
    // The link buttons' transparent corners are cut out.
    EXPECT_FALSE(region.contains(QPoint(273, 216)));
}

TEST(WindowRegion, OverlapsAndTransparency) {
    auto picture = [](int w, int h, bool alphaChannel, std::initializer_list<QPoint> clear) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(qRgba(9, 9, 9, 255));
        for (QPoint p : clear)
            image.setPixel(p, qRgba(0, 0, 0, 0));
        if (alphaChannel)
            image.setText("transparency", "partial");
        return image;
    };
    const QRect panel(90, 0, 10, 2);
    struct Case {
        const char* name;
        std::vector<RegionControl> controls;
        std::vector<QPoint> in, out;
    };
    const Case cases[] = {
        {"opaque picture keeps its rectangle",
         {{QRect(0, 0, 4, 4), picture(4, 4, false, {{0, 0}})}},
         {{0, 0}, {3, 3}, {95, 1}},
         {{4, 4}}},
        {"partly transparent picture loses its clear pixels",
         {{QRect(0, 0, 4, 4), picture(4, 4, true, {{0, 0}, {1, 0}, {3, 3}})}},
         {{2, 0}, {0, 1}},
         {{0, 0}, {1, 0}, {3, 3}}},
        {"a later control adds its rectangle back",
         {{QRect(0, 0, 4, 4), picture(4, 4, true, {{3, 3}})}, {QRect(2, 2, 4, 4), QImage()}},
         {{3, 3}, {5, 5}},
         {{6, 6}}},
        {"a later button only removes its own clear pixels",
         {{QRect(0, 0, 4, 4), QImage()},
          {QRect(2, 2, 4, 4), picture(4, 4, true, {{0, 0}, {3, 3}})}},
         {{0, 0}, {3, 2}},
         {{2, 2}, {5, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRegion fast = BuildWindowRegion(panel, c.controls);
        EXPECT_EQ(fast, BuildWindowRegionPerPixel(panel, c.controls));
        for (QPoint p : c.in)
            EXPECT_TRUE(fast.contains(p)) << p.x() << "," << p.y();
        for (QPoint p : c.out)
            EXPECT_FALSE(fast.contains(p)) << p.x() << "," << p.y();
    }
}

// A picture written as rows of '.', fully transparent, '+', nearly transparent, 's', a shadow
// pixel at the panel's alpha limit, 'p', just above it, and '#', opaque.
QImage AlphaPicture(std::initializer_list<const char*> rows) {
    const int w = static_cast<int>(std::strlen(*rows.begin()));
    QImage image(w, static_cast<int>(rows.size()), QImage::Format_ARGB32_Premultiplied);
    int y = 0;
    for (const char* row : rows) {
        for (int x = 0; x < w; ++x) {
            const int alpha = row[x] == '.'   ? 0
                              : row[x] == '+' ? 1
                              : row[x] == 's' ? kPanelAlpha
                              : row[x] == 'p' ? kPanelAlpha + 1
                                              : 255;
            image.setPixel(x, y, qRgba(alpha / 2, alpha / 2, alpha / 2, alpha));
        }
        ++y;
    }
    return image;
}

TEST(WindowRegion, InputRegionIsDrawnPixelsPlusForeground) {
    const auto picture = AlphaPicture;
    struct Case {
        const char* name;
        QImage picture;
        QRegion foreground;
        std::vector<QPoint> in, out;
    };
    const Case cases[] = {
        {"all transparent: only the foreground",
         picture({"...", "..."}),
         QRegion(1, 1, 1, 1),
         {{1, 1}},
         {{0, 0}, {2, 1}}},
        {"a faint shadow pixel takes the pointer",
         picture({".+.", "..."}),
         QRegion(),
         {{1, 0}},
         {{0, 0}, {2, 0}, {1, 1}}},
        {"spans broken by holes, edges included",
         picture({"#.#", "+#."}),
         QRegion(),
         {{0, 0}, {2, 0}, {0, 1}, {1, 1}},
         {{1, 0}, {2, 1}}},
        {"foreground over transparent pixels",
         picture({"##..", "##.."}),
         QRegion(3, 0, 1, 2),
         {{0, 0}, {1, 1}, {3, 0}, {3, 1}},
         {{2, 0}, {2, 1}}},
        {"fully opaque picture", picture({"##", "##"}), QRegion(), {{0, 0}, {1, 1}}, {{2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRegion region = BuildInputRegion(c.picture, c.foreground);
        for (QPoint p : c.in)
            EXPECT_TRUE(region.contains(p)) << p.x() << "," << p.y();
        for (QPoint p : c.out)
            EXPECT_FALSE(region.contains(p)) << p.x() << "," << p.y();
    }
}

TEST(WindowRegion, UncompositedShapeIsThePanelPlusDrawnControls) {
    struct Case {
        const char* name;
        QImage picture;
        QRegion foreground;
        std::vector<QPoint> in, out;
    };
    const Case cases[] = {
        {"the shadow goes, the panel stays: the limit itself is shadow",
         AlphaPicture({"+sp#", "+sp#"}),
         QRegion(),
         {{2, 0}, {3, 0}, {2, 1}, {3, 1}},
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"a control over the shadow keeps its drawn pixels only",
         AlphaPicture({".s##", ".+##"}),
         QRegion(0, 0, 2, 2),
         {{1, 0}, {1, 1}, {2, 0}, {3, 1}},
         {{0, 0}, {0, 1}}},
        {"nothing drawn: no shape, whatever the foreground",
         AlphaPicture({"...", "..."}),
         QRegion(0, 0, 3, 2),
         {},
         {{0, 0}, {1, 1}, {2, 1}}},
        {"holes in the panel are cut out",
         AlphaPicture({"#.#", "#p#"}),
         QRegion(),
         {{0, 0}, {2, 0}, {1, 1}},
         {{1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRegion region = BuildUncompositedShape(c.picture, c.foreground);
        for (QPoint p : c.in)
            EXPECT_TRUE(region.contains(p)) << p.x() << "," << p.y();
        for (QPoint p : c.out)
            EXPECT_FALSE(region.contains(p)) << p.x() << "," << p.y();
    }
}

TEST_F(MainFormTest, WindowShapeFollowsTheCompositor) {
    Configure();
    CreateMainForms();
    const QRegion foreground = MainFormFG->mask();
    ASSERT_FALSE(foreground.isEmpty());

    MainForm->ApplyShape(true);
    const QRegion input = MainForm->mask();
    EXPECT_EQ(input, BuildInputRegion(MainForm->shadowPicture, foreground));
    // The skin's transparent margin lets clicks through; its shadow and frame do not.
    EXPECT_EQ(qAlpha(MainForm->shadowPicture.pixel(0, 0)), 0);
    EXPECT_FALSE(input.contains(QPoint(0, 0)));
    EXPECT_TRUE(input.contains(QPoint(400, 150)));
    EXPECT_TRUE((foreground - input).isEmpty());

    // Without a compositor the window is cut to the panel with its controls, and back again.
    MainForm->ApplyShape(false);
    const QRegion cut = MainForm->mask();
    EXPECT_EQ(cut, BuildUncompositedShape(MainForm->shadowPicture, foreground));
    EXPECT_TRUE(cut.contains(QPoint(300, 340))); // a bar
    EXPECT_TRUE(cut.contains(QPoint(440, 420))); // Play
    EXPECT_TRUE(cut.contains(QPoint(400, 150))); // the background above the links: it drags
    EXPECT_TRUE(cut.contains(QPoint(142, 270))); // the frame's edge
    EXPECT_TRUE(cut.contains(QPoint(460, 72)));  // the frame above the title
    for (QPoint shadow : {QPoint(130, 270), QPoint(460, 485), QPoint(790, 300)})
        EXPECT_FALSE(cut.contains(shadow)) << shadow.x() << "," << shadow.y();
    // The news panel's corner lies outside the frame, where nothing is drawn.
    EXPECT_TRUE(foreground.contains(QPoint(790, 10)));
    EXPECT_FALSE(cut.contains(QPoint(790, 10)));
    EXPECT_FALSE(MainForm->composited());
    MainForm->ApplyShape(true);
    EXPECT_EQ(MainForm->mask(), input);
}

TEST_F(MainFormTest, KeyboardMovesFocusAndPresses) {
    Configure();
    CreateMainForms();
    QApplication::setActiveWindow(MainForm);
    std::vector<QString> started;
    platform::SetDetachedStarter([&](const QString& program, const QStringList&, const QString&) {
        started.push_back(program);
        return true;
    });
    auto key = [](QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(target, &press);
    };
    auto focused = [] { return qobject_cast<skin::TImgBtn*>(QApplication::focusWidget()); };
    TMainForm& fg = *MainFormFG;

    // No button takes the focus when the window becomes active: Enter must not press Close.
    EXPECT_EQ(focused(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), MainForm);
    EXPECT_EQ(fg.CloseBtn->state(), skin::TImgBtn::Normal);

    // Escape and Enter while Play is disabled do nothing.
    key(MainForm, Qt::Key_Escape);
    key(MainForm, Qt::Key_Return);
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_TRUE(started.empty());

    // Tab reaches only enabled, visible buttons, each showing its hover picture while focused.
    std::vector<skin::TImgBtn*> visited;
    for (int i = 0; i < 12; ++i) {
        key(QApplication::focusWidget() ? QApplication::focusWidget() : MainForm, Qt::Key_Tab);
        skin::TImgBtn* button = focused();
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->Enabled() && button->isVisible()) << button->objectName().toStdString();
        EXPECT_EQ(button->state(), skin::TImgBtn::Hover) << button->objectName().toStdString();
        visited.push_back(button);
    }
    for (skin::TImgBtn* disabled : {fg.StartBtn, fg.FullCheckBtn, fg.CpBtn, fg.engBtn})
        EXPECT_EQ(std::count(visited.begin(), visited.end(), disabled), 0);
    EXPECT_GT(std::count(visited.begin(), visited.end(), fg.WebsiteBtn), 0);
    // Buttons left behind show their normal picture again.
    EXPECT_NE(visited[0], visited[1]);
    for (skin::TImgBtn* button : visited) {
        if (button != focused()) {
            EXPECT_EQ(button->state(), skin::TImgBtn::Normal) << button->objectName().toStdString();
        }
    }
    // Shift+Tab goes back.
    skin::TImgBtn* before = focused();
    key(before, Qt::Key_Backtab, Qt::ShiftModifier);
    key(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), before);

    // Space on a focused button presses it.
    fg.WebsiteBtn->setFocus();
    key(fg.WebsiteBtn, Qt::Key_Space);
    ASSERT_EQ(opened.size(), 1u);

    // A press on another button or on the background leaves the focus where it is: on
    // Wayland every focus change asks to activate the window, and after a press on the
    // minimise button that would bring the window straight back.
    for (QWidget* target : {static_cast<QWidget*>(fg.MinBtn), static_cast<QWidget*>(fg.FbBtn),
                            static_cast<QWidget*>(MainForm)}) {
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_EQ(QApplication::focusWidget(), fg.WebsiteBtn) << target->objectName().toStdString();
        // Released outside: no click.
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(-3, -3));
    }
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(MainForm->isVisible());

    // Once Play is enabled, Enter with nothing focused plays.
    fg.StartBtn->SetEnabled(true);
    fg.WebsiteBtn->clearFocus();
    key(MainForm, Qt::Key_Enter);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].endsWith("/system/game"));
    EXPECT_FALSE(MainForm->isVisible());
    platform::SetDetachedStarter({});
}

TEST_F(MainFormTest, DraggingWithoutAWindowManagerFollowsThePointer) {
    Configure();
    CreateMainForms();
    auto mouse = [](QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons held) {
        const QPoint global = target->mapToGlobal(local);
        QMouseEvent event(type, local, global,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    const QPoint start = MainForm->pos();
    // A click too short to move anything leaves the window where it is.
    mouse(MainForm, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    mouse(MainForm, QEvent::MouseMove, {6, 5}, Qt::LeftButton);
    mouse(MainForm, QEvent::MouseButtonRelease, {6, 5}, Qt::NoButton);
    EXPECT_EQ(MainForm->pos(), start);
    // Later motion without a held button moves nothing.
    mouse(MainForm, QEvent::MouseMove, {60, 50}, Qt::NoButton);
    EXPECT_EQ(MainForm->pos(), start);

    // The status line drags the whole window (this platform has no window manager's move).
    mouse(MainFormFG, QEvent::MouseButtonPress, {300, 326}, Qt::LeftButton);
    mouse(MainFormFG, QEvent::MouseMove, {320, 336}, Qt::LeftButton);
    EXPECT_EQ(MainForm->pos(), start + QPoint(20, 10));
    EXPECT_TRUE(dragHit);
    mouse(MainFormFG, QEvent::MouseButtonRelease, {320, 336}, Qt::NoButton);
    EXPECT_EQ(MainFormFG->pos(), QPoint(0, 0));

    // A press on a button is the button's, not a drag.
    const QPoint moved = MainForm->pos();
    skin::TImgBtn* button = MainFormFG->WebsiteBtn;
    mouse(button, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(button, QEvent::MouseMove, {50, 30}, Qt::LeftButton);
    EXPECT_EQ(MainForm->pos(), moved);
    EXPECT_TRUE(button->pressed());
    mouse(button, QEvent::MouseButtonRelease, {50, 30}, Qt::NoButton);
    EXPECT_EQ(MainForm->pos(), moved);
}

TEST_F(MainFormTest, DragMaskCoversLabelsAndBarsOnly) {
    Configure();
    CreateMainForms();
    const QImage& mask = MainFormFG->dragMask;
    EXPECT_EQ(mask.size(), QSize(800, 600));
    EXPECT_TRUE(IsDragArea(mask, {300, 326}));  // lblStatus
    EXPECT_TRUE(IsDragArea(mask, {200, 340}));  // file_progress
    EXPECT_TRUE(IsDragArea(mask, {200, 385}));  // speedStatus
    EXPECT_FALSE(IsDragArea(mask, {440, 420})); // StartBtn
    EXPECT_FALSE(IsDragArea(mask, {50, 50}));   // bare background
    EXPECT_FALSE(IsDragArea(mask, {780, 40}));  // hidden language button
    EXPECT_FALSE(IsDragArea(mask, {-1, 5}));
}

TEST_F(MainFormTest, LanguageSwitchKeepsTheCarriedPath) {
    Configure();
    CreateMainForms();
    TMainForm& fg = *MainFormFG;
    SetTag(fg.lblStatus, -4);
    fg.lblStatus->setText("Downloading data\\maps\\olá.pak");
    fg.secondlangBtnClick();
    EXPECT_EQ(fg.languageBase, 100);
    EXPECT_EQ(fg.lblStatus->text(), "Baixando data\\maps\\olá.pak");
    EXPECT_EQ(fg.texts.size(), 13);
    EXPECT_EQ(fg.texts[7], "Todos os arquivos estão atualizados");

    // The current language's button does nothing.
    fg.lblStatus->setText("Baixando x");
    fg.secondlangBtnClick();
    EXPECT_EQ(fg.lblStatus->text(), "Baixando x");

    SetTag(fg.lblStatus, 6);
    fg.engBtnClick();
    EXPECT_EQ(fg.lblStatus->text(), "Download complete, You may start the game");

    // Tag 0: the text and the fonts stay.
    SetTag(fg.lblStatus, 0);
    fg.lblStatus->setText("kept");
    fg.secondlangBtnClick();
    EXPECT_EQ(fg.lblStatus->text(), "kept");
}

TEST_F(MainFormTest, FontFailuresEndWithCode1) {
    Configure();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString resource;
        const char* step;
    };
    const Case cases[] = {
        {"missing resource", [] {}, "NoSuchFont", "FindResource"},
        {"entry without a bar", [] {}, "", "FindResource"},
        {"not a font", [this] { SetResource(platform::ResourceType::RawData, "Bad", "garbage"); },
         "Bad", "AddFontMemResourceEx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        c.prepare();
        try {
            RegisterFontResource(c.resource);
            ADD_FAILURE() << "no exit";
        } catch (const platform::ExitRequested& e) {
            EXPECT_EQ(e.code, 1);
        }
        EXPECT_EQ(sink.messages(),
                  (std::vector<MessageRecord>{{"Failure", c.step, MessageIcon::Error}}));
    }
    EXPECT_EQ(FaceName("TrajanPro|Trajan Pro"), "Trajan Pro");
    EXPECT_EQ(FaceName("Whole"), "Whole");
    EXPECT_EQ(FaceName("a|b|c"), "b|c");
}

TEST_F(MainFormTest, DamagedFontResourceFailsToLoad) {
    Configure();
    SetResource(platform::ResourceType::RawData, "Bad", QByteArray(4000, 'f'));
    QByteArray bytes = testing_support::ReadAll(launcher);
    const auto at = bytes.indexOf(QByteArray(4000, 'f'));
    ASSERT_GE(at, 0);
    bytes[at + 10] = 'g';
    testing_support::WriteAll(launcher, bytes);
    platform::SetExecutablePathForTesting(launcher);
    EXPECT_THROW(RegisterFontResource("Bad"), platform::ExitRequested);
    EXPECT_EQ(sink.messages().at(0).caption, "LoadResource");
}

bool WaitForFile(const QString& path) {
    for (int i = 0; i < 100 && !QFile::exists(path); ++i)
        QThread::msleep(50);
    return QFile::exists(path);
}

TEST_F(MainFormTest, StartRunsTheGameFromItsFullPathInTheLauncherDirectoryAndCloses) {
    // A launcher directory with a space, and a decoy named after its leading part.
    QDir(dir.path()).mkpath("my games/system");
    const QString base = dir.filePath("my games");
    ASSERT_TRUE(QFile::rename(launcher, base + "/launcher"));
    launcher = base + "/launcher";
    const QString marker = dir.filePath("started");
    // The game notes the directory it runs in.
    testing_support::WriteAll(base + "/system/game", "#!/bin/sh\npwd > '" + marker.toUtf8() +
                                                         ".tmp' && mv '" + marker.toUtf8() +
                                                         ".tmp' '" + marker.toUtf8() + "'\n");
    testing_support::WriteAll(dir.filePath("my"),
                              "#!/bin/sh\ntouch '" + marker.toUtf8() + ".decoy'\n");
    QFile::setPermissions(dir.filePath("my"), QFile::ReadOwner | QFile::ExeOwner);
    platform::SetExecutablePathForTesting(launcher);
    Configure("", "system\\game");
    CreateMainForms();
    MainFormFG->StartBtnClick();
    ASSERT_TRUE(WaitForFile(marker)); // made executable and started
    // In the launcher's directory, not the game's own folder.
    EXPECT_EQ(testing_support::ReadAll(marker).trimmed(), base.toUtf8());
    EXPECT_FALSE(QFile::exists(marker + ".decoy"));
    EXPECT_FALSE(MainForm->isVisible());
}

TEST_F(MainFormTest, StartNamingTheLauncherItselfStartsNothing) {
    Configure("", "launcher");
    CreateMainForms();
    const QDateTime before = QFileInfo(launcher).lastModified();
    MainFormFG->StartBtnClick();
    QThread::msleep(300);
    // The launcher copy would have started (and failed without a display) as a new process;
    // nothing may have been run, so nothing changed and no message appeared.
    EXPECT_EQ(QFileInfo(launcher).lastModified(), before);
    EXPECT_TRUE(WindowMessages().empty());
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_TRUE(platform::IsLoadedModule(launcher));
    EXPECT_FALSE(platform::IsLoadedModule(dir.filePath("other")));
}

TEST_F(MainFormTest, LinkButtonsOpenTheirAddresses) {
    Configure();
    CreateMainForms();
    TMainForm& fg = *MainFormFG;
    struct Case {
        const char* button;
        void (TMainForm::*click)();
        QString address; // empty: the build gives none, nothing opens
    };
    const QString website = QStringLiteral(WEBSITE_URL);
    const Case cases[] = {
        {"WebsiteBtn", &TMainForm::WebsiteBtnClick, website},
        {"ForumBtn", &TMainForm::ForumBtnClick, website.isEmpty() ? QString() : website + "forum/"},
        {"FbBtn", &TMainForm::FbBtnClick, QStringLiteral(FACEBOOK_URL)},
        {"LbBtn", &TMainForm::LbBtnClick, QStringLiteral(DISCORD_URL)},
        {"CpBtn", &TMainForm::CpBtnClick, QStringLiteral(CP_URL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        opened.clear();
        (fg.*c.click)();
        if (c.address.isEmpty()) {
            EXPECT_TRUE(opened.empty());
        } else {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], QUrl(c.address));
        }
    }
}

TEST_F(MainFormTest, CloseEndsTheProcessWithCode0) {
    Configure();
    CreateMainForms();
    try {
        MainFormFG->CloseBtnClick();
        ADD_FAILURE();
    } catch (const platform::ExitRequested& e) {
        EXPECT_EQ(e.code, 0);
    }
}

TEST_F(MainFormTest, StartUpRunsAnUpdateAgainstTheServer) {
    QTemporaryDir web;
    // The one file is present and current: the run ends with message 7.
    testing_support::WriteAll(web.filePath("files.xml"),
                              "<files>\r\n<normal path=\"maps\\a.map\" hash=\"" +
                                  QCryptographicHash::hash("map", QCryptographicHash::Md5).toHex() +
                                  "\" size=\"10\"/>\r\n</files>\r\n");
    QDir(dir.path()).mkpath("maps");
    testing_support::WriteAll(dir.filePath("maps/a.map"), "map");
    testing_support::PhpServer server(web.path());
    ASSERT_TRUE(server.started());
    Configure("", "game", "0", server.address());
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CreateMainForms();
    TMainForm& fg = *MainFormFG;
    QElapsedTimer timer;
    timer.start();
    while (!fg.StartBtn->Enabled() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(fg.StartBtn->Enabled());
    EXPECT_TRUE(fg.FullCheckBtn->Enabled());
    EXPECT_TRUE(sink.messages().empty());
    for (auto* bar : {fg.file_progress, fg.total_progress}) {
        EXPECT_EQ(bar->Position(), 1);
        EXPECT_EQ(bar->Max(), 1);
    }
    EXPECT_TRUE(fg.downloadStatus->isHidden());
    EXPECT_EQ(fg.lblStatus->text(), "All files are up to date, You may start the game");
    EXPECT_EQ(Tag(fg.lblStatus), 7);

    // The full-check button starts a new run in place of the finished one.
    fg.FullCheckBtnClick();
    EXPECT_FALSE(fg.StartBtn->Enabled());
    timer.restart();
    while (!fg.StartBtn->Enabled() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(fg.StartBtn->Enabled());
    EXPECT_TRUE(sink.messages().empty());
    QDir::setCurrent(saved);
}

TEST_F(MainFormTest, MissingPackEndsWithCode1) {
    Configure();
    platform::ResourceArchiveWriter writer;
    QString error;
    ASSERT_TRUE(writer.LoadExisting(launcher, &error));
    writer.Remove(platform::ResourceType::RawData, 1);
    ASSERT_TRUE(writer.WriteTo(launcher, launcher, &error));
    platform::SetExecutablePathForTesting(launcher);
    try {
        CreateMainForms();
        ADD_FAILURE();
    } catch (const platform::ExitRequested& e) {
        EXPECT_EQ(e.code, 1);
    }
}

} // namespace
